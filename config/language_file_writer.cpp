/*
 * Turns phrase source texts into an enciphered language file and makes the keys for it.
 * parse_phrase_source checks one source, build_language_xml joins the parsed languages into one
 * document, and encode_language_file deflates it, pads it, enciphers it with Triple-DES in CBC
 * mode and wraps the result in a chain of RSA private-key blocks. That last step needs the private
 * key, while the modulus and the public exponent are enough to undo it. The steps that can fail
 * return false or null, and their outputs may then be partly filled.
 */
#include "config/language_file_writer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

struct pkey_free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct pkey_ctx_free {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct cipher_ctx_free {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct bn_free {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct bio_free {
    void operator()(BIO* p) const { BIO_free(p); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

pkey_ptr read_private_key(std::string_view pem) {
    // The 64 KB cap also keeps the cast to int exact; unreadable PEM text gives null just as an
    // empty one does.
    if (pem.empty() || pem.size() > 65536) return nullptr;
    std::unique_ptr<BIO, bio_free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    return pkey_ptr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

bool modulus_of(EVP_PKEY* key, std::string& out) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw) != 1) return false;
    std::unique_ptr<BIGNUM, bn_free> n(raw);
    if (BN_num_bytes(n.get()) != language_rsa_block) return false;
    unsigned char bytes[language_rsa_block];
    if (BN_bn2binpad(n.get(), bytes, language_rsa_block) != language_rsa_block) return false;
    unsigned char text[4 * ((language_rsa_block + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(text, bytes, language_rsa_block);
    out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    return true;
}

pkey_ptr generate_rsa_key() {
    std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    std::unique_ptr<BIGNUM, bn_free> e(BN_new());
    // The public exponent is 3. modulus_of does not export it, so a reader given only the modulus
    // has to know it.
    if (!ctx || !e || !BN_set_word(e.get(), 3)) return nullptr;
    if (EVP_PKEY_keygen_init(ctx.get()) <= 0) return nullptr;
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), language_rsa_block * 8) <= 0) return nullptr;
    if (EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0) return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) <= 0) return nullptr;
    return pkey_ptr(key);
}

bool private_pem_of(EVP_PKEY* key, std::string& out) {
    std::unique_ptr<BIO, bio_free> bio(BIO_new(BIO_s_mem()));
    // No cipher is passed, so the PEM text holds the private key unencrypted and callers must keep
    // it secret. The data pointer fetched below belongs to bio, hence the copy into out.
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) return false;
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || !data) return false;
    out.assign(data, static_cast<size_t>(length));
    return true;
}

}  // namespace

// DES ignores the lowest bit of each key byte; here it is chosen so that the byte has an odd
// number of one bits. 0xFF is cut to 0xFE, which has seven ones and stays so; 0x06 has two and
// becomes 0x07.
void set_des_odd_parity(unsigned char key[8]) {
    for (int i = 0; i < 8; ++i) {
        const unsigned char high = key[i] & 0xFE;
        key[i] = static_cast<unsigned char>(high | (__builtin_popcount(high) % 2 == 0 ? 1 : 0));
    }
}

// Compares a copy with normalized parity, so a key counts as weak whatever its parity bits are,
// and the caller's key is not changed. Eight bytes of 0xFF become 0xFE each and match the second
// entry.
bool des_key_is_weak(const unsigned char key[8]) {
    static const unsigned char weak[16][8] = {
        {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
        {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
        {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
        {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
        {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
        {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
        {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
        {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
    };
    unsigned char normalized[8];
    std::memcpy(normalized, key, 8);
    set_des_odd_parity(normalized);
    for (const auto& w : weak)
        if (std::memcmp(w, normalized, 8) == 0) return true;
    return false;
}

// Fills keys step by step, so after a false result it may mix new and old parts and must not be
// used.
bool generate_language_file_keys(language_file_keys& keys) {
    pkey_ptr key = generate_rsa_key();
    if (!key || !modulus_of(key.get(), keys.modulus_base64) || !private_pem_of(key.get(), keys.private_key_pem))
        return false;
    // Distinct keys: equal ones would reduce Triple-DES to single DES.
    for (int k = 0; k < 3; ++k) {
        for (int attempt = 0;; ++attempt) {
            // At most 1000 draws are made per key, so a random source that keeps repeating itself
            // ends in failure rather than an endless loop. Parity is set before the comparison, so
            // that keys differing only in ignored bits count as equal.
            if (attempt == 1000 || RAND_bytes(keys.des_keys[k], 8) != 1) return false;
            set_des_odd_parity(keys.des_keys[k]);
            bool repeated = false;
            for (int j = 0; j < k; ++j) repeated = repeated || std::memcmp(keys.des_keys[j], keys.des_keys[k], 8) == 0;
            if (!repeated && !des_key_is_weak(keys.des_keys[k])) break;
        }
    }
    return RAND_bytes(keys.initial_vector, 8) == 1;
}

bool modulus_of_private_key(std::string_view pem, std::string& modulus_base64) {
    pkey_ptr key = read_private_key(pem);
    return key && modulus_of(key.get(), modulus_base64);
}

bool deflate_raw(std::string_view in, std::string& out) {
    z_stream zs{};
    // Window bits of -15 select a raw deflate stream without zlib header and checksum, so a reader
    // must inflate it with negative window bits too.
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // deflateBound gives an upper limit for the output, so a single call with Z_FINISH can
    // complete the stream; any result but Z_STREAM_END is a failure.
    out.assign(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return result == Z_STREAM_END;
}

void append_des_padding(std::string& data) {
    // k runs from 1 to 8, never 0, so the last byte always tells how much to remove: 13 bytes get
    // three bytes of value 3, and 16 bytes get eight bytes of value 8.
    const int k = 8 - static_cast<int>(data.size() % 8);
    data.append(static_cast<size_t>(k), static_cast<char>(k));
}

bool des_ede3_cbc_encipher(std::string_view in, const language_file_keys& keys, std::string& out) {
    if (in.size() % 8 != 0 || in.size() > 0x7FFFFFF0) return false;
    std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_free> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    unsigned char key[24];
    for (int k = 0; k < 3; ++k) std::memcpy(key + 8 * k, keys.des_keys[k], 8);
    // The input already carries its padding from append_des_padding, so OpenSSL's own is turned
    // off; it would add another 8 bytes.
    const bool ready = EVP_EncryptInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key, keys.initial_vector) == 1 &&
                       EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1;
    // Wiped before ready is tested, so that both outcomes clear the joined key.
    OPENSSL_cleanse(key, sizeof key);
    if (!ready) return false;
    out.assign(in.size() + 8, '\0');
    int length = 0;
    int tail = 0;
    auto* target = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptUpdate(ctx.get(), target, &length, reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), target + length, &tail) != 1)
        return false;
    out.resize(static_cast<size_t>(length + tail));
    return true;
}

// The output is one random block and then one block per piece. Each piece is XORed with the
// leading bytes of the block before it and then put through the RSA private-key operation. 250
// bytes at a piece size of 100 split into 100, 100 and 50 and so give 4 blocks; empty input gives
// just the random block.
bool rsa_chain_wrap(std::string_view in, std::string_view private_key_pem, std::string& out, int piece_size) {
    if (piece_size < 1 || piece_size > language_rsa_payload) return false;
    pkey_ptr key = read_private_key(private_key_pem);
    if (!key || EVP_PKEY_get_size(key.get()) != language_rsa_block) return false;
    std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return false;

    out.assign(language_rsa_block, '\0');
    // PKCS #1 signature padding is not random, so this block makes the wrapped output differ even
    // for equal input. It stands in clear at the front because a reader needs it to undo the first
    // XOR.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), language_rsa_block) != 1) return false;
    unsigned char piece[language_rsa_payload];
    for (size_t at = 0; at < in.size(); at += static_cast<size_t>(piece_size)) {
        const size_t n = std::min(in.size() - at, static_cast<size_t>(piece_size));
        // Fetched anew in each pass, since the append below may move the string's buffer.
        const auto* previous = reinterpret_cast<const unsigned char*>(out.data()) + out.size() - language_rsa_block;
        for (size_t i = 0; i < n; ++i) piece[i] = static_cast<unsigned char>(in[at + i]) ^ previous[i];
        unsigned char block[language_rsa_block];
        // Goes in as the buffer size and comes back as the signature length, so it is set again
        // for each piece. No digest is configured, so the piece itself is signed rather than a
        // hash, and a reader can recover it.
        size_t block_length = sizeof block;
        if (EVP_PKEY_sign(ctx.get(), block, &block_length, piece, n) <= 0 || block_length != sizeof block)
            return false;
        out.append(reinterpret_cast<const char*>(block), sizeof block);
    }
    return true;
}

bool encode_language_file(std::string_view xml, const language_file_keys& keys, std::string& out) {
    std::string compressed;
    std::string enciphered;
    // Deflating comes first because enciphered bytes hardly compress; the padding then brings the
    // length to the multiple of 8 that the cipher step insists on.
    if (!deflate_raw(xml, compressed)) return false;
    append_des_padding(compressed);
    return des_ede3_cbc_encipher(compressed, keys, enciphered) &&
           rsa_chain_wrap(enciphered, keys.private_key_pem, out);
}

bool write_language_file(const std::string& path, std::string_view xml, const language_file_keys& keys) {
    std::string bytes;
    if (!encode_language_file(xml, keys, bytes)) return false;
    // Beside the target, so that rename stays within one directory and replaces the old file in
    // one step.
    const std::string temporary = path + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered bytes may fail to be written only then.
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// ---- phrase sources ----

namespace {

// Both characters of an escape are consumed together, so a doubled backslash followed by n gives a
// backslash and the letter n, not a line feed. The reason carries no line number;
// parse_phrase_source adds it.
bool unescape_phrase(std::string_view raw, std::string& out, std::string& reason) {
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\0') {
            reason = "NUL byte in text";
            return false;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 == raw.size()) {
            reason = "backslash at the end of the line";
            return false;
        }
        switch (raw[++i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            default:
                reason = std::string("unknown escape \\") + raw[i];
                return false;
        }
    }
    return true;
}

bool is_blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t') return false;
    return true;
}

}  // namespace

bool parse_phrase_source(std::string_view text, phrase_source& out, std::string& error) {
    out = phrase_source{};
    bool have_header = false;
    int line_number = 0;
    // Captures line_number by reference, so the message names the line being read; blank and
    // comment lines are counted too.
    auto fail = [&](const std::string& reason) {
        error = "line " + std::to_string(line_number) + ": " + reason;
        return false;
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // tolerate CR LF sources
        if (line.empty() || line[0] == '#' || is_blank(line)) continue;

        if (!have_header) {
            constexpr std::string_view tag = "@language ";
            if (line.substr(0, tag.size()) != tag) return fail("expected \"@language <short> <full name>\"");
            std::string_view rest = line.substr(tag.size());
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            // Splits at the first space only: "@language en English (US)" gives the short name en
            // and the full name English (US).
            const size_t space = rest.find(' ');
            if (space == 0 || space == std::string_view::npos) return fail("the language needs a short and a full name");
            out.short_name.assign(rest.substr(0, space));
            std::string_view full = rest.substr(space);
            while (!full.empty() && full.front() == ' ') full.remove_prefix(1);
            while (!full.empty() && full.back() == ' ') full.remove_suffix(1);
            if (full.empty()) return fail("the language needs a full name");
            out.full_name.assign(full);
            have_header = true;
            continue;
        }

        const size_t tab = line.find('\t');
        // Only the first tab separates; later ones belong to the text, which may also be empty.
        if (tab == std::string_view::npos || tab == 0) return fail("expected NUMBER<TAB>text");
        long long number = 0;
        for (char c : line.substr(0, tab)) {
            if (c < '0' || c > '9') return fail("the phrase number is not a decimal number");
            number = number * 10 + (c - '0');
            // Tested after each digit, so the number cannot overflow however many digits follow.
            // Leading zeros are accepted: 007 is 7.
            if (number > 999999) return fail("the phrase number is too large");
        }
        // This refuses duplicates as well, so the element names build_language_xml makes from a
        // parsed source are unique within its language.
        if (!out.phrases.empty() && number <= out.phrases.back().first)
            return fail("phrase numbers must rise strictly (" + std::to_string(number) + " after " +
                        std::to_string(out.phrases.back().first) + ")");
        std::string value;
        std::string reason;
        if (!unescape_phrase(line.substr(tab + 1), value, reason)) return fail(reason);
        out.phrases.emplace_back(static_cast<int>(number), std::move(value));
    }
    if (!have_header) {
        error = "no \"@language\" line";
        return false;
    }
    return true;
}

void append_xml_escaped(std::string_view text, std::string& out, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // An XML parser turns a literal CR into a line feed, so it is written as a character
            // reference to survive.
            case '\r': out += "&#13;"; break;
            case '"':
                // A quote would end an attribute value early; in element text it falls through and
                // is copied.
                if (attribute) {
                    out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default: out += c;
        }
    }
}

std::string build_language_xml(const std::vector<phrase_source>& languages) {
    std::string xml = "<langs>\n";
    for (const phrase_source& language : languages) {
        xml += "<lang short=\"";
        append_xml_escaped(language.short_name, xml, true);
        xml += "\" full=\"";
        append_xml_escaped(language.full_name, xml, true);
        xml += "\">\n";
        for (const auto& [number, text] : language.phrases) {
            // XML names may not begin with a digit, hence the underscore: phrase 28 becomes _28.
            const std::string name = "_" + std::to_string(number);
            xml += "<" + name + ">";
            append_xml_escaped(text, xml, false);
            xml += "</" + name + ">\n";
        }
        xml += "</lang>\n";
    }
    xml += "</langs>\n";
    return xml;
}
