/*
 * Obtains the master key that the settings hold in memory, and creates new ones. Creation draws
 * random bytes, seals them with the private half of a fresh RSA pair, puts the sealed block in the
 * settings' user_data and the public modulus in the registry, then drops the private half.
 * Establishing takes the key already in memory, the prompted password, or the sealed block opened
 * with the registry's modulus. The block and the modulus belong together: replacing one without
 * the other makes the key unrecoverable.
 */
#include "foundation/master_key.h"

#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "foundation/encoders.h"
#include "foundation/password_cipher.h"
#include "foundation/secure_buffer.h"
#include "foundation/vxhash.h"
#include "platform/registry.h"

namespace {

constexpr int rsa_bits = 512;
// 512 / 8 = 64 bytes, the length of both the modulus and a sealed block. Type-1 padding takes at
// least 11 of them, so at most 53 bytes can be sealed.
constexpr int rsa_bytes = rsa_bits / 8;
constexpr unsigned long rsa_exponent = 3;
// Enough for any draw to pass the weak-key test; a generator that keeps failing is broken.
constexpr int max_draws = 64;

// These deleters let the early returns below release whatever OpenSSL objects exist by then.
struct pkey_free {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct pkey_ctx_free {
    void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
};
struct bn_free {
    // Overwrites the number before releasing it, unlike plain BN_free.
    void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
};
struct param_bld_free {
    void operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
};
struct params_free {
    void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;
using pkey_ctx_ptr = std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free>;
using bn_ptr = std::unique_ptr<BIGNUM, bn_free>;

// The public key (modulus, exponent 3); result 0, 1 on allocation failure, 6102 when refused.
int public_key(const vxval& modulus, pkey_ptr& key) {
    // Read as big-endian, the order in which modulus_text writes it.
    bn_ptr n(BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.text().data()), modulus.text().length(), nullptr));
    bn_ptr e(BN_new());
    if (!n || !e || !BN_set_word(e.get(), rsa_exponent)) return MASTER_KEY_NO_MEMORY;
    // The builder refers to n and e until the parameters are made from it, so both must stay alive
    // up to that call.
    std::unique_ptr<OSSL_PARAM_BLD, param_bld_free> build(OSSL_PARAM_BLD_new());
    if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return MASTER_KEY_NO_MEMORY;
    std::unique_ptr<OSSL_PARAM, params_free> params(OSSL_PARAM_BLD_to_param(build.get()));
    pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !ctx) return MASTER_KEY_NO_MEMORY;
    // A failure from here on is blamed on the stored modulus, not on memory, because the numbers
    // themselves are being turned into a key.
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return MASTER_KEY_BAD_STORED;
    key.reset(made);
    return MASTER_KEY_OK;
}

// Deciphers user_data with the registry's public key into the settings' master key.
int recover_master_key(master_key_settings& settings, const vxval& modulus) {
    const vxval& sealed = settings.user_data();
    // One block of the modulus' size at most; anything longer cannot come from this key.
    if (sealed.text().length() > modulus.text().length()) return MASTER_KEY_BAD_STORED;
    pkey_ptr key;
    const int made = public_key(modulus, key);
    if (made != MASTER_KEY_OK) return made;
    pkey_ctx_ptr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx) return MASTER_KEY_NO_MEMORY;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.text().data());
    const auto in_length = static_cast<size_t>(sealed.text().length());
    size_t out_length = 0;
    // Recovering undoes the private-key operation of seal and strips the padding. The first call,
    // without a buffer, yields the room needed, 64 bytes for a 64-byte modulus; the second sets
    // out_length to the bytes really recovered, which are fewer.
    if (EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_verify_recover(ctx.get(), nullptr, &out_length, in, in_length) <= 0 || out_length == 0)
        return MASTER_KEY_BAD_STORED;
    secure_buffer plain(out_length);
    if (!plain.ok(out_length)) return MASTER_KEY_NO_MEMORY;
    // An empty result (OpenSSL gives one for a zero modulus) is no key either.
    if (EVP_PKEY_verify_recover(ctx.get(), plain.data(), &out_length, in, in_length) <= 0 || out_length == 0)
        return MASTER_KEY_BAD_STORED;
    // A longer result is cut to MASTER_KEY_BYTES, a shorter one is kept at its own length.
    const size_t kept = out_length < MASTER_KEY_BYTES ? out_length : MASTER_KEY_BYTES;
    vxval& master = settings.master_key();
    // Wiped explicitly, as the assignment is not relied on to erase the previous key.
    wipe_value(master);
    master.assign_bytes(plain.data(), static_cast<int>(kept));
    return MASTER_KEY_OK;
}

// A new key pair of 512 bits with public exponent 3.
int generate_key(pkey_ptr& key) {
    pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    bn_ptr e(BN_new());
    if (!ctx || !e || !BN_set_word(e.get(), rsa_exponent)) return MASTER_KEY_RSA_FAILED;
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), rsa_bits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0 || EVP_PKEY_generate(ctx.get(), &made) <= 0)
        return MASTER_KEY_RSA_FAILED;
    key.reset(made);
    return MASTER_KEY_OK;
}

// The master key enciphered with the private key, PKCS#1 type-1 padding, one block.
int seal(EVP_PKEY* key, const vxval& master, vxval& out) {
    pkey_ctx_ptr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx) return MASTER_KEY_ENCRYPT_FAILED;
    const auto* in = reinterpret_cast<const unsigned char*>(master.text().data());
    const auto in_length = static_cast<size_t>(master.text().length());
    size_t length = 0;
    // No digest is set, so the key's bytes go under the padding as they are and recovery can give
    // them back. The size is asked for first and must be exactly 64, because the block below is a
    // fixed array.
    if (EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, in, in_length) <= 0 || length != static_cast<size_t>(rsa_bytes))
        return MASTER_KEY_ENCRYPT_FAILED;
    unsigned char block[rsa_bytes];
    if (EVP_PKEY_sign(ctx.get(), block, &length, in, in_length) <= 0 || length != static_cast<size_t>(rsa_bytes))
        return MASTER_KEY_ENCRYPT_FAILED;
    out.assign_bytes(block, rsa_bytes);
    return MASTER_KEY_OK;
}

// The public modulus as its 64 big-endian bytes in Base64 without line breaks.
bool modulus_text(EVP_PKEY* key, vxval& out) {
    // Must start as null: the call then allocates the number, which n takes over and frees.
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw) <= 0) return false;
    bn_ptr n(raw);
    unsigned char bytes[rsa_bytes];
    // Gives exactly 64 bytes, zero-filled in front if needed, and fails when the modulus does not
    // fit.
    if (BN_bn2binpad(n.get(), bytes, rsa_bytes) != rsa_bytes) return false;
    base64_encode(bytes, rsa_bytes, out, false);
    return true;
}

}  // namespace

int establish_master_key(master_key_settings& settings, const master_password_prompt& prompt) {
    // A key already in memory ends the call, so repeated calls neither prompt again nor read the
    // registry.
    if (settings.master_key().is_string() && !settings.master_key().text().empty()) return MASTER_KEY_OK;

    // The typed text itself becomes the master key. Without a prompt function, or with nothing
    // typed, the key is empty and the result is still MASTER_KEY_OK; a later call then gets past
    // the test above and can ask again.
    if (!settings.password_stored()) {
        vxval typed;
        typed.assign("");
        if (prompt.ask) prompt.ask(prompt.context, typed);
        typed.convert(VX_STRING);
        vxval& master = settings.master_key();
        wipe_value(master);
        master.assign_bytes(typed.text().data(), typed.text().length());
        wipe_value(typed);
        return MASTER_KEY_OK;
    }

    vxhash wanted;
    // The entry names the value to look up. If it is still empty after the read, it counts as not
    // stored.
    wanted.set(vxval(MASTER_KEY_REGISTRY_VALUE), vxval(""));
    if (!read_registry_values(HKEY_LOCAL_MACHINE_NAME, MASTER_KEY_REGISTRY_SUBKEY, wanted))
        return MASTER_KEY_NOT_STORED;
    vxval* stored = wanted.find(MASTER_KEY_REGISTRY_VALUE);
    if (!stored || !stored->is_string() || stored->text().empty()) return MASTER_KEY_NOT_STORED;
    // Without user_data there is nothing to decipher: the key is as lost as a missing modulus.
    if (settings.user_data().text().empty()) return MASTER_KEY_NOT_STORED;
    vxval modulus;
    base64_decode(*stored, modulus);
    // Text that is present but decodes to nothing is a bad value, not an absent one, hence the
    // different code.
    if (modulus.text().empty()) return MASTER_KEY_BAD_STORED;
    return recover_master_key(settings, modulus);
}

int create_master_key(master_key_settings& settings) {
    // The key comes from the operating system's generator: one seeded with the time could be
    // recomputed from the install date.
    secure_buffer drawn(MASTER_KEY_BYTES);
    if (!drawn.ok(MASTER_KEY_BYTES)) return MASTER_KEY_RSA_FAILED;
    vxval candidate;
    bool accepted = false;
    // The derivation serves as the test for weak keys: 0 accepts the draw, and the schedules
    // themselves are dropped. A failing generator ends the loop at once instead of using up the
    // draws.
    for (int draw = 0; draw < max_draws && !accepted; ++draw) {
        if (RAND_bytes(drawn.data(), MASTER_KEY_BYTES) != 1) break;
        wipe_value(candidate);
        candidate.assign_bytes(drawn.data(), MASTER_KEY_BYTES);
        des_key_schedules keys;
        accepted = derive_keys(candidate, keys) == 0;
    }
    // Reached after a generator failure or after 64 refused draws; the settings have not been
    // changed yet.
    if (!accepted) {
        wipe_value(candidate);
        return MASTER_KEY_RSA_FAILED;
    }
    vxval& master = settings.master_key();
    wipe_value(master);
    // The loop stops at the first accepted draw, so the buffer still holds that one.
    master.assign_bytes(drawn.data(), MASTER_KEY_BYTES);
    wipe_value(candidate);

    pkey_ptr key;  // freeing it clears the private numbers
    if (generate_key(key) != MASTER_KEY_OK) return MASTER_KEY_RSA_FAILED;
    vxval sealed;
    // seal reads the key from the settings, so it has to be in place before this step.
    if (seal(key.get(), master, sealed) != MASTER_KEY_OK) return MASTER_KEY_ENCRYPT_FAILED;
    settings.user_data() = sealed;

    vxval modulus;
    if (!modulus_text(key.get(), modulus)) return MASTER_KEY_NOT_STORED;
    // With the modulus taken, the private half has no further use; another master key gets a new
    // pair.
    key.reset();
    vxhash values;
    values.set(vxval(MASTER_KEY_REGISTRY_VALUE), modulus);
    // The registry comes before the save, so when it refuses the modulus, save is not called with
    // a block that the registry's modulus cannot open.
    if (!write_registry_values(HKEY_LOCAL_MACHINE_NAME, MASTER_KEY_REGISTRY_SUBKEY, values)) return MASTER_KEY_NOT_STORED;
    if (!settings.save()) return MASTER_KEY_NOT_STORED;
    return MASTER_KEY_OK;
}
