// The site manager's rules without the window: which commands the current entry allows, where a
// new entry goes, which entry follows a deleted one, the port field as typed, the checks before
// a connection, the anonymous box, the time-difference box and moving entries by drag and drop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/ftp_profile.h"

class vxlang;

// Phrase numbers of the site manager's messages.
constexpr int PHRASE_MISSING_INFORMATION = 239;  // caption of the connect checks
constexpr int PHRASE_NEED_HOST = 240;
constexpr int PHRASE_NEED_PORT = 241;
constexpr int PHRASE_NEED_USER = 242;
constexpr int PHRASE_NEED_PASSWORD = 479;
constexpr int PHRASE_LABEL_TOO_LONG = 690;
constexpr int PHRASE_ENTRIES_TOO_DEEP = 692;  // followed by their count

struct site_commands {
    bool new_group = false;
    bool new_site = false;
    bool new_bookmark = false;
    bool remove = false;
    bool save = false;
    bool undo = false;
    bool connect = false;
};

// What the current entry allows; the top group can be neither deleted, saved nor undone. No
// current entry allows nothing.
site_commands commands_for(const ftp_profile* current, const ftp_profile* top);

// Where a new entry of a kind goes: appended under the current entry when it may hold the kind,
// else right after it among its siblings when its parent may; parent null when neither.
struct new_entry_place {
    ftp_profile* parent = nullptr;
    ftp_profile* after = nullptr;  // null: last child of parent
};
new_entry_place place_for_new(ftp_profile* current, int kind);

// A new record of a kind with the defaults and its label (phrases 217, 218, 219), linked where
// place_for_new says; a new bookmark takes over its site's connection fields. Null when the
// kind has no place there.
ftp_profile* create_entry(ftp_profile_tree& tree, ftp_profile* current, int kind, const vxlang* phrases);

// The entry that becomes current after entry is deleted: its next sibling, else its previous
// one, else its parent, else the top group.
ftp_profile* next_after_delete(const ftp_profile* entry, ftp_profile* top);

// Deletes entry with its subtree unless it is the top group (or null); returns next_after_delete
// (entry itself, untouched, when refused).
ftp_profile* delete_entry(ftp_profile_tree& tree, ftp_profile* entry);

// ---- the port field
// The integer a port text starts with: leading blanks and one sign accepted, 0 when no digit
// follows; saturates at the 32-bit range.
int32_t port_from_text(std::string_view text);
// The field's text after a change: the decimal form of port_from_text.
std::string normalised_port_text(std::string_view text);
// A port a connection can use.
constexpr bool port_is_valid(int32_t port) { return port > 0 && port <= 65535; }

// The Host field's text as stored: blanks around it dropped, and an IPv6 address written in
// brackets (as in a URL) without them.
std::string host_from_field(std::string_view text);

// ---- connecting
// The phrase of the first failed check before connecting (host, port, user, password, in this
// order), 0 when all pass. Blanks alone count as empty.
int connect_check(const ftp_profile& entry);

// ---- check boxes
// The anonymous box changes a site: checked sets the flag and the anonymous user and password
// (phrases 235, 236); unchecked only clears the flag.
void apply_anonymous_box(ftp_profile& site, bool checked, const vxlang* phrases);
// Whether the login fields (user, password, save password, time-difference detection) are
// editable for a site with this anonymous state.
constexpr bool login_fields_enabled(bool anonymous) { return !anonymous; }

// The time-difference box: shown checked unless detection is off (4); unchecked stores 4,
// checked keeps what this run found (1 detected, 2 failed) and otherwise asks for detection
// (0). A user who ticks the box again asks again (asked).
constexpr bool time_difference_box(int32_t time_difference_set) {
    return time_difference_set != TIME_DIFFERENCE_NEVER;
}
constexpr int32_t time_difference_from_box(bool checked, int32_t before, bool asked = false) {
    if (!checked) return TIME_DIFFERENCE_NEVER;
    if (asked) return TIME_DIFFERENCE_DETECT;
    return before == TIME_DIFFERENCE_DETECTED || before == TIME_DIFFERENCE_FAILED ? before : TIME_DIFFERENCE_DETECT;
}

// ---- saving
constexpr int PHRASE_PASSWORDS_NOT_STORED = 691;
// True when a save under this key leaves a password out: a site asks for its password to be
// stored, but there is no key to encipher it with (it never goes into the file in the clear).
bool passwords_left_out(const ftp_profile_tree& tree, const vxval& key);

// ---- labels
// Labels are stored as XML attribute values, which keep every character a line edit can hold
// ("<", "&", quotes included); only the length is limited, so that one label cannot make the
// file unreadable. 0 when the label may be stored, else the phrase saying why not.
constexpr int max_label_bytes = 1024;
int label_problem(std::string_view label);

// ---- drag and drop
// Whether dragged may be dropped onto target: a different entry, not already dragged's parent,
// not inside dragged's own subtree, and able to hold dragged's kind.
bool may_drop(const ftp_profile* dragged, const ftp_profile* target);
// Moves dragged with its subtree to become target's first child; false (nothing moved) when
// may_drop refuses.
bool drop_entry(ftp_profile_tree& tree, ftp_profile* dragged, ftp_profile* target);
