// vxlang: the phrase tables of every language, read from the language file "vexo.bin".
//
// The file is protected in three layers around an XML document of languages and numbered
// phrases: chained RSA blocks (public-key side here), Triple-DES in CBC mode, raw deflate.
// Every user-visible text is a phrase number; phrase(n) gives its text in the current language.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vxarr.h"
#include "foundation/vxval.h"

// Results of vxlang::load besides 0 (success) and zlib's own (negative) codes.
enum vxlang_result : int {
    LANG_CANT_OPEN = 1,         // the file cannot be opened, or a DES key is weak
    LANG_XML_ERROR = 2,         // the content does not parse as XML
    LANG_EMPTY_LANGS = 100,     // "langs" has no children
    LANG_NO_SHORT_NAME = 101,
    LANG_NO_FULL_NAME = 102,
    LANG_BAD_PHRASE_ID = 103,   // phrase numbers not rising (or not representable)
    LANG_NO_LANGUAGES = 104,
    LANG_NO_PHRASES = 105,
    LANG_BAD_BLOCK = 106,       // no RSA key, file too short, or a block that does not decipher
    LANG_BAD_DATA = 108,        // decompression failure, or bad Triple-DES padding
};

// How a failure to open a help page is shown (the interface shows a message box with the
// caption and the error icon). Called on the calling thread.
using vxlang_message_hook = void (*)(void* context, const vxval& caption, const vxval& text);

class vxlang : public vxarr {  // the full names of the languages, in file order
public:
    static constexpr int rsa_block_bytes = 256;   // 2048-bit modulus
    static constexpr int rsa_max_payload = 245;   // 256 minus the PKCS#1 type-1 overhead
    static constexpr int modulus_base64_length = 344;
    // The inflated document is never allowed to grow beyond this (the parser's own input limit).
    static constexpr int64_t max_document_bytes = 16777216;

    vxlang();
    ~vxlang() override;
    vxlang(const vxlang&) = delete;
    vxlang& operator=(const vxlang&) = delete;

    // The text of phrase n in the current language; nullptr when there is no language, n is
    // outside 0..phrase_count-1, or the current language does not define it.
    const char* phrase(int n) const noexcept;
    // Reads the language file at the first phrase asked for instead of now: a run that shows
    // no text never deciphers the table (most of a command-line run's start-up). A file that
    // fails to load leaves the tables empty, so every phrase is nullptr. For users that only
    // ask for phrases: the counts and names are filled when the first phrase is asked for.
    // Safe to ask from several threads at once. Once per table: the file is read at most once.
    void load_when_needed(const vxval& path);
    // Makes language i current when 0 <= i < language_count; otherwise nothing changes.
    void select(int i) noexcept;
    // Reads the language file: 0, or a vxlang_result, or a zlib code. On failure the tables are
    // left as they were.
    int load(const vxval& path);
    // Opens "<program_folder>help/<page>" with the desktop's default handler; when it does not
    // exist or cannot be opened, reports phrase 64 followed by the path through the message hook
    // (caption phrase 12). False on failure.
    bool show_help(const char* page);

    // The text of a load result ("Unknown lang error" for codes without one of their own).
    static const char* error_text(int code) noexcept;
    // error_text, and for code 2 the parser's description of the error after it.
    void describe_error(int code, vxval& out) const;

    // Key material, set before load. The vector is copied at every load, so a table can be
    // loaded again with the same keys.
    void set_key_material(const unsigned char des_key_1[8], const unsigned char des_key_2[8],
                          const unsigned char des_key_3[8], const unsigned char initial_vector[8],
                          const char* modulus_base64);
    void clear_key_material() noexcept;

    vxarr short_names;       // in file order
    int current = 0;
    int language_count = 0;
    int phrase_count = 0;

    vxval program_folder;    // ends in "/"; the program's folder by default
    vxlang_message_hook message_hook = nullptr;
    void* message_context = nullptr;

private:
    // One language: its phrases by rising number, each text NUL-terminated.
    using phrase_row = std::vector<std::pair<int, vxchar>>;
    struct loaded;

    int read_file(const vxval& path, loaded& into);
    void report(const vxval& text);

    void load_deferred() const noexcept;

    std::vector<phrase_row> rows_;
    vxval parser_error_;     // the parser's text of the last code 2
    // The file load_when_needed named; read once, by the first phrase asked for.
    vxval deferred_path_;
    std::atomic<bool> deferred_{false};
    mutable std::once_flag deferred_once_;

    unsigned char des_keys_[3][8]{};
    unsigned char initial_vector_[8]{};
    vxval modulus_base64_;
};
