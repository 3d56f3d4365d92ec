// Regular expressions (POSIX extended, from the C library), file masks, splitting and
// the %name% / entity substitution engine.
#pragma once

#include "foundation/vxarr.h"
#include "foundation/vxhash.h"
#include "foundation/vxval.h"

// Compilation flags of the regular-expression library, used by name.
enum regex_flags : int {
    VX_RE_EXTENDED = 1,  // always added by the helpers below
    VX_RE_ICASE = 2,
    VX_RE_NOSUB = 4,
};

// The library is linked in; these report whether it is usable (start-up checks them).
bool load_regex_library();
void release_regex_library();

// 0 when text matches, else the library's non-zero code. With out, it holds the whole match
// and then every group (a group that did not take part is an empty string).
int match(const char* pattern, int flags, const char* text, vxarr* out = nullptr);
int match(const vxval& pattern, int flags, vxval& text, vxarr* out = nullptr);

void split_at_pattern(const char* pattern, int flags, const vxval& text, int limit, vxarr& out);
void split(const char* separator, const vxval& text, vxarr& out, int limit = 0);
void join(const vxarr& array, const char* separator, vxval& out);
void trim(vxval& value);

// Returns the replacement length and sets *replacement, or -1 when the name has none.
using substitute_lookup = int (*)(const char* name, int length, bool ignore_case, const vxhash* table,
                                  vxchar& replacement);

void substitute(vxval& text, bool ignore_case, substitute_lookup lookup, const vxhash* table,
                const char* pattern, int strip_front, int strip_back, const char* default_text);
void decode_named_entities(vxval& text, const vxhash* table, bool ignore_case);
void decode_character_references(vxval& text);
void expand_variables(vxval& text, const vxhash* table, bool ignore_case);

// Turns a file mask with * and ? into an anchored pattern.
void mask_to_pattern(vxval& value);
