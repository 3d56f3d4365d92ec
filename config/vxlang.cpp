#include "config/vxlang.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "foundation/encoders.h"
#include "foundation/files.h"
#include "foundation/password_cipher.h"
#include "text/splitter.h"
#include "text/vxcompressor.h"
#include "text/vxxml.h"

extern char** environ;

namespace {

constexpr int des_piece_bytes = 128;
constexpr int phrase_not_found_text = 64;
constexpr int error_caption = 12;

struct pkey_free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct pkey_ctx_free {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct bn_free {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct param_bld_free {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct param_free {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

struct file_closer {
    vx_file handle;
    ~file_closer() {
        if (handle != VX_INVALID_FILE) close_file(handle);
    }
};

// The public key (modulus from Base64, exponent 3) ready for the PKCS#1 type-1 public operation;
// null when the modulus is not a 2048-bit number.
std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> public_key_context(const vxval& modulus_base64) {
    if (modulus_base64.text().length() != vxlang::modulus_base64_length) return nullptr;
    vxval modulus;
    base64_decode(modulus_base64, modulus);
    if (modulus.text().length() != vxlang::rsa_block_bytes || modulus.text().at(0) == 0) return nullptr;

    std::unique_ptr<BIGNUM, bn_free> n(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.text().data()), vxlang::rsa_block_bytes, nullptr));
    std::unique_ptr<BIGNUM, bn_free> e(BN_new());
    std::unique_ptr<OSSL_PARAM_BLD, param_bld_free> build(OSSL_PARAM_BLD_new());
    if (!n || !e || !build || !BN_set_word(e.get(), 3) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return nullptr;
    std::unique_ptr<OSSL_PARAM, param_free> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> from(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !from || EVP_PKEY_fromdata_init(from.get()) <= 0 ||
        EVP_PKEY_fromdata(from.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return nullptr;
    std::unique_ptr<EVP_PKEY, pkey_free> key(raw);
    std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return nullptr;
    return ctx;  // holds its own reference to the key
}

// Reads exactly n bytes unless the file ends first; the count read, or -1 on a read error.
int read_exactly(vx_file handle, unsigned char* out, int n) {
    int have = 0;
    vxval chunk;
    while (have < n) {
        const int got = read_file(chunk, n - have, handle);
        if (got < 0) return -1;
        if (got == 0) break;
        const int take = std::min(got, std::min(n - have, chunk.text().length()));
        std::memcpy(out + have, chunk.text().data(), static_cast<size_t>(take));
        have += take;
    }
    return have;
}

// The phrase number of an element named "_" followed by decimal digits (what follows the digits
// does not matter): 1 with the number, 0 when the name is no phrase name, -1 when the number is
// too large for the table.
int phrase_number(const vxchar& name, int& number) {
    if (name.length() < 2 || name.at(0) != '_' || name.at(1) < '0' || name.at(1) > '9') return 0;
    int64_t n = 0;
    for (int i = 1; i < name.length() && name.at(i) >= '0' && name.at(i) <= '9'; ++i) {
        n = n * 10 + (name.at(i) - '0');
        if (n >= INT_MAX) return -1;  // the count of phrases must stay representable
    }
    number = static_cast<int>(n);
    return 1;
}

bool is_element(const xml_node* node) { return node && (node->kind == 1 || node->kind == 3); }

}  // namespace

// What one load builds; it replaces the tables only when the whole file has been read.
struct vxlang::loaded {
    vxarr full_names;
    vxarr short_names;
    std::vector<phrase_row> rows;
    int phrase_count = 0;
};

vxlang::vxlang() {
    program_folder.program_path();
}

vxlang::~vxlang() { clear_key_material(); }

const char* vxlang::phrase(int n) const noexcept {
    if (deferred_.load(std::memory_order_acquire)) load_deferred();
    if (language_count < 1 || n < 0 || n >= phrase_count) return nullptr;
    if (current < 0 || current >= static_cast<int>(rows_.size())) return nullptr;
    const phrase_row& row = rows_[static_cast<size_t>(current)];
    auto it = std::lower_bound(row.begin(), row.end(), n,
                               [](const std::pair<int, vxchar>& cell, int wanted) { return cell.first < wanted; });
    if (it == row.end() || it->first != n) return nullptr;
    return it->second.data();
}

void vxlang::load_when_needed(const vxval& path) {
    deferred_path_ = path;
    deferred_.store(true, std::memory_order_release);
}

void vxlang::load_deferred() const noexcept {
    std::call_once(deferred_once_, [this] {
        // The tables are filled once, before any caller reads them; call_once orders that
        // with every later phrase.
        auto* self = const_cast<vxlang*>(this);
        try {
            (void)self->load(deferred_path_);
        } catch (...) {
            // Out of memory while reading: the texts fall back as for a missing file.
        }
    });
}

void vxlang::select(int i) noexcept {
    if (i >= 0 && i < language_count) current = i;
}

void vxlang::set_key_material(const unsigned char des_key_1[8], const unsigned char des_key_2[8],
                              const unsigned char des_key_3[8], const unsigned char initial_vector[8],
                              const char* modulus_base64) {
    std::memcpy(des_keys_[0], des_key_1, 8);
    std::memcpy(des_keys_[1], des_key_2, 8);
    std::memcpy(des_keys_[2], des_key_3, 8);
    std::memcpy(initial_vector_, initial_vector, 8);
    modulus_base64_.assign(modulus_base64 ? modulus_base64 : "");
}

void vxlang::clear_key_material() noexcept {
    OPENSSL_cleanse(des_keys_, sizeof des_keys_);
    OPENSSL_cleanse(initial_vector_, sizeof initial_vector_);
    modulus_base64_.text().release();
}

const char* vxlang::error_text(int code) noexcept {
    switch (code) {
        case 0: return "";
        case LANG_CANT_OPEN: return "Can't find language file";
        case LANG_XML_ERROR: return "Lang file error:";
        case LANG_NO_SHORT_NAME: return "No short language description";
        case LANG_NO_FULL_NAME: return "No full language description";
        case LANG_BAD_PHRASE_ID: return "Phrase ID is wrong";
        case LANG_NO_LANGUAGES: return "No languages found";
        case LANG_NO_PHRASES: return "No phrases found";
        default: return "Unknown lang error";
    }
}

void vxlang::describe_error(int code, vxval& out) const {
    out.assign(error_text(code));
    if (code == LANG_XML_ERROR) out.append(parser_error_);
}

int vxlang::load(const vxval& path) {
    loaded result;
    const int code = read_file(path, result);
    if (code != 0) return code;

    vxarr::take_over(result.full_names);
    short_names.take_over(result.short_names);
    rows_ = std::move(result.rows);
    language_count = static_cast<int>(rows_.size());
    phrase_count = result.phrase_count;
    if (current >= language_count) current = 0;
    return 0;
}

int vxlang::read_file(const vxval& path, loaded& into) {
    parser_error_.assign("");

    // Layer set-up: the file, the Triple-DES keys, the decompressor.
    vxval file_path(path);
    // Read shared: a second instance (or anything else reading the table) must not make
    // this start fail.
    file_closer file{open_file(file_path, "r+")};
    if (file.handle == VX_INVALID_FILE) return LANG_CANT_OPEN;
    des_key_schedules schedules;
    if (set_des_keys(des_keys_[0], des_keys_[1], des_keys_[2], schedules) != 0) return LANG_CANT_OPEN;
    unsigned char vector[8];
    std::memcpy(vector, initial_vector_, 8);
    struct wipe_on_exit {
        unsigned char* bytes;
        ~wipe_on_exit() { OPENSSL_cleanse(bytes, 8); }
    } wipe_vector{vector};
    vxcompressor inflater(false);
    const int started = inflater.start();
    if (started != 0) return started;

    // The first block only chains into the second; it is never deciphered.
    unsigned char previous[rsa_block_bytes];
    unsigned char block[rsa_block_bytes];
    auto rsa = public_key_context(modulus_base64_);
    if (read_exactly(file.handle, previous, rsa_block_bytes) != rsa_block_bytes || !rsa) return LANG_BAD_BLOCK;

    splitter pieces;
    pieces.block_size = des_piece_bytes;
    vxxml parser;
    vxval held;  // the newest deciphered piece: it may be the last, whose padding is cut off
    bool have_held = false;
    int64_t document_bytes = 0;

    // Hands the inflated chunks to the XML parser: 0, or the load result.
    auto feed_parser = [&]() -> int {
        vxval chunk;
        while (inflater.output.pop(chunk)) {
            document_bytes += chunk.text().length();
            if (document_bytes > max_document_bytes) return LANG_BAD_DATA;
            parser.push(chunk);
            const int parsed = parser.run();
            if (parsed != VX_NEED_INPUT) {
                if (parsed != VX_FINISHED) parser.error_text(parsed, parser_error_);
                return LANG_XML_ERROR;
            }
        }
        return 0;
    };
    // Deciphers one piece of the DES layer and passes the piece before it on to the decompressor.
    auto take_piece = [&](vxval& piece) -> int {
        const int length = piece.text().length();
        if (length == 0 || length % 8 != 0) return LANG_BAD_DATA;
        if (!des_cbc(piece.text().data(), piece.text().data(), length, schedules, vector, false)) return LANG_BAD_DATA;
        if (have_held) {
            inflater.push(held);
            const int inflated = inflater.run();
            inflater.discard_read();
            if (inflated != VX_NEED_INPUT) return LANG_BAD_DATA;
            if (const int fed = feed_parser()) return fed;
        }
        held.move_from(piece);
        have_held = true;
        return 0;
    };

    for (;;) {
        const int got = read_exactly(file.handle, block, rsa_block_bytes);
        if (got < 0) return LANG_BAD_BLOCK;
        if (got == 0) {
            pieces.at_end = 1;
        } else {
            if (got != rsa_block_bytes) return LANG_BAD_BLOCK;
            unsigned char plain[rsa_block_bytes];
            size_t plain_length = sizeof plain;
            const int recovered = EVP_PKEY_verify_recover(rsa.get(), plain, &plain_length, block, rsa_block_bytes);
            ERR_clear_error();
            if (recovered <= 0 || plain_length > static_cast<size_t>(rsa_max_payload)) return LANG_BAD_BLOCK;
            for (size_t i = 0; i < plain_length; ++i) plain[i] ^= previous[i];
            std::memcpy(previous, block, rsa_block_bytes);
            vxval bytes;
            bytes.assign_bytes(plain, static_cast<int>(plain_length));
            OPENSSL_cleanse(plain, sizeof plain);
            pieces.push(bytes);
        }
        const int split = pieces.run();
        pieces.discard_read();
        vxval piece;
        while (pieces.output.pop(piece))
            if (const int taken = take_piece(piece)) return taken;
        if (split == VX_FINISHED) break;
        if (split != VX_NEED_INPUT) return LANG_BAD_DATA;
    }

    // The last piece ends in its padding: k bytes, the last of which holds k (1 to 8).
    if (!have_held) return LANG_BAD_DATA;
    const int padded = held.text().length();
    const int padding = held.text().at(padded - 1);
    if (padding < 1 || padding > 8 || padding > padded) return LANG_BAD_DATA;
    held.text().set_length(padded - padding);
    inflater.push(held);
    inflater.at_end = 1;
    const int inflated = inflater.run();
    if (inflated != VX_FINISHED) return inflated == VX_NEED_INPUT ? LANG_BAD_DATA : inflated;
    if (const int fed = feed_parser()) return fed;
    parser.at_end = 1;
    const int parsed = parser.run();
    if (parsed != VX_FINISHED) {
        parser.error_text(parsed, parser_error_);
        return LANG_XML_ERROR;
    }

    // The languages: the first closed element "langs", in document order.
    xml_node* langs = parser.tree.root;
    while (langs && !(is_element(langs) && langs->closed && langs->name.text() == "langs"))
        langs = vxe_tree<xml_node>::next_preorder(langs);
    if (!langs) return LANG_NO_LANGUAGES;
    if (!langs->first_child) return LANG_EMPTY_LANGS;

    // Counting pass: names, and the checks of every phrase number.
    for (xml_node* lang = vxe_tree<xml_node>::first_child_of(langs); lang; lang = vxe_tree<xml_node>::next_of(lang)) {
        if (!is_element(lang) || lang->name.text() != "lang") continue;
        vxval* short_name = lang->attributes.find(std::string_view("short"));
        if (!short_name) return LANG_NO_SHORT_NAME;
        vxval* full_name = lang->attributes.find(std::string_view("full"));
        if (!full_name) return LANG_NO_FULL_NAME;
        into.short_names.push_copy(*short_name);
        into.full_names.push_copy(*full_name);

        int last = -1;
        for (xml_node* item = vxe_tree<xml_node>::first_child_of(lang); item; item = vxe_tree<xml_node>::next_of(item)) {
            int number = 0;
            const int kind = is_element(item) ? phrase_number(item->name.text(), number) : 0;
            if (kind == 0) continue;
            if (kind < 0 || number <= last) return LANG_BAD_PHRASE_ID;
            last = number;
        }
        into.phrase_count = std::max(into.phrase_count, last + 1);
    }
    if (into.full_names.empty()) return LANG_NO_LANGUAGES;
    if (into.phrase_count == 0) return LANG_NO_PHRASES;

    // Filling pass: every non-empty first child text goes into its cell, taken over from the tree.
    into.rows.resize(static_cast<size_t>(into.full_names.count()));
    size_t row = 0;
    for (xml_node* lang = vxe_tree<xml_node>::first_child_of(langs); lang; lang = vxe_tree<xml_node>::next_of(lang)) {
        if (!is_element(lang) || lang->name.text() != "lang") continue;
        phrase_row& cells = into.rows[row++];
        for (xml_node* item = vxe_tree<xml_node>::first_child_of(lang); item; item = vxe_tree<xml_node>::next_of(item)) {
            int number = 0;
            if (!is_element(item) || phrase_number(item->name.text(), number) != 1) continue;
            xml_node* text = vxe_tree<xml_node>::first_child_of(item);
            if (!text || text->kind != 18) continue;
            text->value.convert(VX_STRING);
            if (text->value.text().empty()) continue;
            vxchar taken;
            taken.move_from(text->value.text());
            taken.c_str();
            cells.emplace_back(number, std::move(taken));
        }
    }
    return 0;
}

void vxlang::report(const vxval& text) {
    if (!message_hook) return;
    const char* caption = phrase(error_caption);
    message_hook(message_context, vxval(caption ? caption : ""), text);
}

bool vxlang::show_help(const char* page) {
    vxval path(program_folder);
    path.append("help/");
    path.append(page ? page : "");
    const std::string name = path.str();

    struct stat st {};
    bool opened = ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (opened) {
        // The path is one argument of the handler; no shell ever sees it.
        char program[] = "xdg-open";
        std::string argument = name;
        char* argv[] = {program, argument.data(), nullptr};
        pid_t child = -1;
        opened = ::posix_spawnp(&child, program, nullptr, nullptr, argv, environ) == 0;
        if (opened) {
            // The handler may stay until the viewer closes; reap it without blocking the caller.
            try {
                std::thread([child] {
                    int status = 0;
                    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
                    }
                }).detach();
            } catch (const std::system_error&) {
                // No thread to spare: the finished handler stays a zombie until the program ends.
            }
        }
    }
    if (!opened) {
        const char* text = phrase(phrase_not_found_text);
        vxval message(text ? text : "");
        message.append(path);
        report(message);
    }
    return opened;
}
