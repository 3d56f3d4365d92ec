// The DES_* calls are deprecated in OpenSSL 3 but remain the interface that exposes key
// schedules, parity and the weak-key table; the record format depends on exactly these.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "foundation/password_cipher.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <openssl/crypto.h>

#include "foundation/secure_buffer.h"
#include "foundation/vxmd5.h"

namespace {

// The header is exactly one DES block because all 8 bytes also serve as the CBC initial vector.
constexpr int header_bytes = 8;
constexpr int first_part_bytes = 14;

// The bytes of a value; a non-string's text form goes through scratch (wiped by the caller).
std::string_view bytes_of(const vxval& value, vxval& scratch) {
    // The view points into value itself or into scratch, so both must stay alive and unchanged
    // while it is in use; for a string, scratch stays empty.
    if (value.is_string()) return value.text().view();
    scratch = value;
    return scratch.view();
}

// Keys of a pass phrase; the weak-key test is optional because encipher does without it.
int derive(std::string_view phrase, des_key_schedules& keys, bool reject_weak) {
    unsigned char digest1[MD5_DIGEST_BYTES];
    unsigned char digest2[MD5_DIGEST_BYTES];
    DES_cblock k[3];
    md5_context ctx;

    // A phrase of 20 bytes is cut into bytes 0 to 13 for digest1 and 14 to 19 for digest2; one of
    // 14 bytes or fewer leaves digest2 unused.
    const size_t head = phrase.size() < first_part_bytes ? phrase.size() : first_part_bytes;
    md5_init(ctx);
    md5_update(ctx, phrase.data(), head);
    md5_final(ctx, digest1);
    std::memcpy(k[0], digest1, 8);
    std::memcpy(k[1], digest1 + 8, 8);
    if (phrase.size() <= first_part_bytes) {
        std::memcpy(k[2], digest1, 8);
    } else {
        md5_init(ctx);
        md5_update(ctx, phrase.data() + first_part_bytes, phrase.size() - first_part_bytes);
        md5_final(ctx, digest2);
        std::memcpy(k[2], digest2, 8);
    }
    int result = 0;
    for (auto& key : k) {
        // Parity comes first because DES_is_weak_key compares with a table of odd-parity keys, and
        // raw MD5 bytes seldom have that parity.
        DES_set_odd_parity(&key);
        if (reject_weak && DES_is_weak_key(&key)) result = 1;
    }
    // The schedules are built only after all three keys have passed, so a refusal cannot leave a
    // mix of old and new ones. With reject_weak false the result stays 0, which is why encipher
    // and decipher can ignore it.
    if (result == 0) {
        DES_set_key_unchecked(&k[0], &keys.first);
        DES_set_key_unchecked(&k[1], &keys.second);
        DES_set_key_unchecked(&k[2], &keys.third);
    }
    // OPENSSL_cleanse rather than memset: a compiler may drop a memset on memory that is not read
    // again.
    OPENSSL_cleanse(digest1, sizeof digest1);
    OPENSSL_cleanse(digest2, sizeof digest2);
    OPENSSL_cleanse(k, sizeof k);
    OPENSSL_cleanse(&ctx, sizeof ctx);
    return result;
}

}  // namespace

des_key_schedules::des_key_schedules() noexcept {
    std::memset(&first, 0, sizeof first);
    std::memset(&second, 0, sizeof second);
    std::memset(&third, 0, sizeof third);
}

des_key_schedules::~des_key_schedules() {
    OPENSSL_cleanse(&first, sizeof first);
    OPENSSL_cleanse(&second, sizeof second);
    OPENSSL_cleanse(&third, sizeof third);
}

int derive_keys(const vxval& pass_phrase, des_key_schedules& keys) {
    vxval scratch;
    const int result = derive(bytes_of(pass_phrase, scratch), keys, true);
    wipe_value(scratch);
    return result;
}

int set_des_keys(const unsigned char first[8], const unsigned char second[8], const unsigned char third[8],
                 des_key_schedules& keys) {
    DES_cblock k[3];
    std::memcpy(k[0], first, 8);
    std::memcpy(k[1], second, 8);
    std::memcpy(k[2], third, 8);
    int result = 0;
    for (auto& key : k) {
        DES_set_odd_parity(&key);
        if (DES_is_weak_key(&key)) result = 1;
    }
    if (result == 0) {
        DES_set_key_unchecked(&k[0], &keys.first);
        DES_set_key_unchecked(&k[1], &keys.second);
        DES_set_key_unchecked(&k[2], &keys.third);
    }
    OPENSSL_cleanse(k, sizeof k);
    return result;
}

bool des_cbc(const void* in, void* out, int length, const des_key_schedules& keys, unsigned char iv[8],
             bool encrypt) {
    // The negative test is needed because -8 % 8 is 0. A partial block is refused since OpenSSL
    // would fill it with zeros and write a whole 8 bytes, past the end of out.
    if (length < 0 || length % 8 != 0 || (length > 0 && (!in || !out))) return false;
    if (length == 0) return true;
    // OpenSSL takes non-const schedules but only reads them.
    auto& k = const_cast<des_key_schedules&>(keys);
    DES_ede3_cbc_encrypt(static_cast<const unsigned char*>(in), static_cast<unsigned char*>(out), length, &k.first,
                         &k.second, &k.third, reinterpret_cast<DES_cblock*>(iv), encrypt ? DES_ENCRYPT : DES_DECRYPT);
    return true;
}

// The result is built in its own buffer and handed to out last, so in and out may be the same
// value and a failed call leaves out unchanged. An empty input succeeds and gives an empty string.
bool des_cbc(const vxval& in, vxval& out, const des_key_schedules& keys, unsigned char iv[8], bool encrypt) {
    vxval scratch;
    const std::string_view bytes = bytes_of(in, scratch);
    const int length = static_cast<int>(bytes.size());
    if (length % 8 != 0) return false;
    vxchar result;
    const bool ok = (length == 0 || result.resize(length)) && des_cbc(bytes.data(), result.data(), length, keys, iv, encrypt);
    wipe_value(scratch);
    if (ok) out.take_text(result);
    return ok;
}

bool encipher(const vxval& plain, vxval& out, const vxval& pass_phrase) {
    vxval plain_scratch;
    vxval phrase_scratch;
    const std::string_view text = bytes_of(plain, plain_scratch);
    const std::string_view phrase = bytes_of(pass_phrase, phrase_scratch);
    bool ok = false;
    // Padding adds at most 8 bytes and the header another 8, so this limit keeps header_bytes +
    // padded within an int.
    if (!text.empty() && !phrase.empty() && text.size() <= static_cast<size_t>(INT_MAX - 2 * header_bytes)) {
        const int n = static_cast<int>(text.size());
        // A text of 5 bytes grows to 8 with three bytes of value 3; one of 8 bytes grows to 16
        // with eight bytes of value 8.
        const int padded = n + (8 - n % 8);
        secure_buffer block(static_cast<size_t>(padded));
        vxchar record;
        des_key_schedules keys;
        if (block.ok(static_cast<size_t>(padded)) && record.resize(header_bytes + padded)) {
            derive(phrase, keys, false);
            std::memcpy(block.data(), text.data(), text.size());
            std::memset(block.data() + n, padded - n, static_cast<size_t>(padded - n));
            auto* r = reinterpret_cast<unsigned char*>(record.data());
            const auto length = static_cast<uint32_t>(n);
            // Shifting fixes the byte order whatever the machine: a length of 300 (0x12C) is
            // stored as 2C 01 00 00.
            for (int i = 0; i < 4; ++i) r[i] = static_cast<unsigned char>(length >> (8 * i));
            for (int i = 4; i < header_bytes; ++i) r[i] = static_cast<unsigned char>(vx_rand() & 0xff);
            unsigned char iv[8];
            // des_cbc overwrites iv as it goes; working on a copy keeps the header in the record
            // intact, which decipher needs as its starting vector.
            std::memcpy(iv, r, 8);
            ok = des_cbc(block.data(), r + header_bytes, padded, keys, iv, true);
            if (ok) out.take_text(record);
        }
    }
    wipe_value(plain_scratch);
    wipe_value(phrase_scratch);
    return ok;
}

bool decipher(const vxval& record, vxval& out, const vxval& pass_phrase) {
    vxval record_scratch;
    vxval phrase_scratch;
    const std::string_view bytes = bytes_of(record, record_scratch);
    const std::string_view phrase = bytes_of(pass_phrase, phrase_scratch);
    bool ok = false;
    // A header and at least one whole block; the stated length must fit in the blocks.
    const size_t body = bytes.size() > header_bytes ? bytes.size() - header_bytes : 0;
    if (!phrase.empty() && body > 0 && body % 8 == 0 && body <= static_cast<size_t>(INT_MAX)) {
        const auto* r = reinterpret_cast<const unsigned char*>(bytes.data());
        const uint32_t stated = static_cast<uint32_t>(r[0]) | static_cast<uint32_t>(r[1]) << 8 |
                                static_cast<uint32_t>(r[2]) << 16 | static_cast<uint32_t>(r[3]) << 24;
        secure_buffer plain(body);
        des_key_schedules keys;
        // Without this bound the memcpy below could read past plain. The padding bytes are not
        // examined; the stated length alone cuts them off, so 16 deciphered bytes with a stated
        // length of 13 give the first 13.
        if (stated <= body && plain.ok(body)) {
            derive(phrase, keys, false);
            unsigned char iv[8];
            std::memcpy(iv, r, 8);
            if (des_cbc(r + header_bytes, plain.data(), static_cast<int>(body), keys, iv, false)) {
                vxchar result;
                // A stated length of 0 gives an empty string and true; result then has no buffer
                // to copy into.
                if (stated == 0 || result.resize(static_cast<int>(stated))) {
                    if (stated > 0) std::memcpy(result.data(), plain.data(), stated);
                    out.take_text(result);
                    ok = true;
                }
            }
        }
    }
    wipe_value(record_scratch);
    wipe_value(phrase_scratch);
    return ok;
}
