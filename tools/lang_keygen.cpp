// kqv-lang-keygen: makes the key material of the language file once per build folder.
//
//   kqv-lang-keygen <output folder>
//
// Writes <folder>/language_key.pem (the RSA private key, owner-only) and
// <folder>/language_keys_data.h (what the program needs: the public modulus as Base64,
// the three DES keys and the initial vector). When both files exist it keeps them, so the
// language file and the program keep matching across rebuilds.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// 2048 bits make 256 bytes; modulus_base64 sizes its buffers from these and also expects a fixed
// text length of 344, which has to change with them.
constexpr int modulus_bits = 2048;
constexpr int modulus_bytes = modulus_bits / 8;

// This and the three deleters below let unique_ptr release OpenSSL objects on every early return.
struct pkey_free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct pkey_ctx_free {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct bn_free {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct bio_free {
    void operator()(BIO* p) const { BIO_free(p); }
};

// Follows symbolic links and accepts regular files only, so a directory of that name counts as
// absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The low bit of each DES key byte is parity. It is cleared, the other seven bits are counted, and
// it is set again only if that count is even: 0x06 has two ones and becomes 0x07, while 0x03
// becomes 0x02, whose single one is already odd.
void set_odd_parity(unsigned char key[8]) {
    for (int i = 0; i < 8; ++i) {
        unsigned char b = key[i] & 0xFE;
        int ones = __builtin_popcount(b);
        key[i] = static_cast<unsigned char>(b | ((ones % 2 == 0) ? 1 : 0));
    }
}

// The four weak and twelve semi-weak DES keys (odd parity), which the reader refuses.
bool is_weak_key(const unsigned char key[8]) {
    // The rows carry odd parity and are compared byte for byte, so a key must go through
    // set_odd_parity before it is tested here.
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
    for (const auto& w : weak)
        if (std::memcmp(w, key, 8) == 0) return true;
    return false;
}

bool random_bytes(unsigned char* out, int n) { return RAND_bytes(out, n) == 1; }

// Three distinct keys that are neither weak nor semi-weak (equal keys would reduce
// Triple-DES to single DES).
bool make_des_keys(unsigned char keys[3][8]) {
    for (int k = 0; k < 3; ++k) {
        for (int attempt = 0;; ++attempt) {
            // Gives up after 1001 draws (attempts 0 to 1000) or as soon as the random generator
            // fails, rather than looping forever.
            if (attempt > 1000 || !random_bytes(keys[k], 8)) return false;
            set_odd_parity(keys[k]);
            bool repeated = false;
            // Compared after the parity step, because two draws that differ only in parity bits
            // become the same key. The first key has no predecessors, so the loop body does not
            // run for it.
            for (int j = 0; j < k; ++j) repeated = repeated || std::memcmp(keys[j], keys[k], 8) == 0;
            if (!repeated && !is_weak_key(keys[k])) break;
        }
    }
    return true;
}

// Returns null when any step fails. The public exponent is 3, and the set1 call copies it, so e is
// still released here.
std::unique_ptr<EVP_PKEY, pkey_free> make_rsa_key() {
    std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    std::unique_ptr<BIGNUM, bn_free> e(BN_new());
    if (!ctx || !e || !BN_set_word(e.get(), 3)) return nullptr;
    if (EVP_PKEY_keygen_init(ctx.get()) <= 0) return nullptr;
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), modulus_bits) <= 0) return nullptr;
    if (EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0) return nullptr;
    // Has to start as null: EVP_PKEY_generate then allocates the key, which passes to the returned
    // unique_ptr.
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) <= 0) return nullptr;
    return std::unique_ptr<EVP_PKEY, pkey_free>(key);
}

bool modulus_base64(EVP_PKEY* key, std::string& out) {
    // Null asks OpenSSL to allocate the number; n takes ownership of it right after the call.
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw)) return false;
    std::unique_ptr<BIGNUM, bn_free> n(raw);
    unsigned char bytes[modulus_bytes];
    // Pads with leading zeros to exactly 256 bytes, so the encoded length does not depend on the
    // value.
    if (BN_bn2binpad(n.get(), bytes, modulus_bytes) != modulus_bytes) return false;
    // Base64 turns each started group of 3 bytes into 4 characters: (256 + 2) / 3 = 86 groups, 344
    // characters, plus one for the terminating null that EVP_EncodeBlock writes.
    char text[4 * ((modulus_bytes + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), bytes, modulus_bytes);
    out.assign(text, static_cast<size_t>(length));
    return length == 344;
}

// Writes through a temporary file and a rename, so an interrupted run leaves no half file.
bool write_file(const std::string& path, const std::string& bytes, mode_t mode) {
    // Lies beside the target, so the rename stays within one directory and replaces the old file
    // in a single step.
    const std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    FILE* f = nullptr;
    {
        // With this mask the file is created readable and writable by the owner alone, so the
        // private key is not exposed to others before chmod sets the final mode. The old mask is
        // put back straight after the open.
        const mode_t old_mask = ::umask(0077);
        f = std::fopen(temporary.c_str(), "wb");
        ::umask(old_mask);
    }
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closed whether or not the write succeeded. The result counts because buffered bytes may
    // reach the disk only now, for example when it is full.
    const bool closed = std::fclose(f) == 0;
    // The mode is set before the rename, so the final name never appears with a different one.
    if (!written || !closed || ::chmod(temporary.c_str(), mode) != 0 ||
        std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Gives a C initializer: the bytes 10 and 255 become "{0x0A, 0xFF}". The longest item, ", 0xFF",
// takes 7 bytes with its null and fits the buffer.
std::string byte_list(const unsigned char* bytes, int n) {
    std::string out = "{";
    char item[8];
    for (int i = 0; i < n; ++i) {
        std::snprintf(item, sizeof item, "%s0x%02X", i ? ", " : "", bytes[i]);
        out += item;
    }
    return out + "}";
}

// No cipher or passphrase is passed, so the PEM text is unencrypted and its protection rests on
// the file mode that main gives it.
bool private_pem(EVP_PKEY* key, std::string& out) {
    std::unique_ptr<BIO, bio_free> bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) return false;
    char* data = nullptr;
    // data points into memory owned by the BIO, so it is copied out before bio is released.
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || !data) return false;
    out.assign(data, static_cast<size_t>(length));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kqv-lang-keygen <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string pem_path = folder + "/language_key.pem";
    const std::string header_path = folder + "/language_keys_data.h";
    // If just one of the two is there, both are made anew, since a key and a header from different
    // runs would not match.
    if (exists(pem_path) && exists(header_path)) return 0;

    ::mkdir(folder.c_str(), 0755);
    auto key = make_rsa_key();
    unsigned char des_keys[3][8];
    unsigned char vector[8];
    std::string modulus;
    std::string pem;
    // The order counts: the null test on key comes first, as the next two calls use it.
    if (!key || !modulus_base64(key.get(), modulus) || !private_pem(key.get(), pem) || !make_des_keys(des_keys) ||
        !random_bytes(vector, 8)) {
        std::fprintf(stderr, "kqv-lang-keygen: key generation failed\n");
        return 1;
    }

    std::string header;
    header += "// Generated by kqv-lang-keygen for this build folder. Do not copy into the source tree.\n";
    header += "#pragma once\n\n";
    header += "namespace language_keys_data {\n";
    header += "inline constexpr char modulus_base64[] =\n    \"" + modulus + "\";\n";
    // Numbers the constants from 1, giving des_key_1 to des_key_3.
    for (int k = 0; k < 3; ++k)
        header += "inline constexpr unsigned char des_key_" + std::to_string(k + 1) + "[8] = " +
                  byte_list(des_keys[k], 8) + ";\n";
    header += "inline constexpr unsigned char initial_vector[8] = " + byte_list(vector, 8) + ";\n";
    header += "}  // namespace language_keys_data\n";

    // The private key first: a header without its private key would make files nobody can build.
    if (!write_file(pem_path, pem, 0600) || !write_file(header_path, header, 0644)) {
        std::fprintf(stderr, "kqv-lang-keygen: cannot write into %s\n", folder.c_str());
        return 1;
    }
    // OPENSSL_cleanse instead of memset, which the compiler may drop for memory that is not read
    // again.
    OPENSSL_cleanse(des_keys, sizeof des_keys);
    OPENSSL_cleanse(pem.data(), pem.size());
    return 0;
}
