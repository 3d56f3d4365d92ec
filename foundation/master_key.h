// The master key: the pass phrase of the password cipher, either typed at every start or
// generated once and kept recoverable. A generated key is enciphered with the private half of an
// RSA key into the settings' user_data; the public modulus is kept in the registry value
// "install_string", and the private half is discarded.
#pragma once

#include <string_view>

#include "foundation/vxval.h"

constexpr int MASTER_KEY_OK = 0;
constexpr int MASTER_KEY_NO_MEMORY = 1;          // allocation failed while deciphering the stored key
constexpr int MASTER_KEY_NOT_STORED = 6101;      // no stored key, or storing a new one failed
constexpr int MASTER_KEY_BAD_STORED = 6102;      // the stored key does not decipher with the public key
constexpr int MASTER_KEY_RSA_FAILED = 6103;      // key generation failed
constexpr int MASTER_KEY_ENCRYPT_FAILED = 6104;  // enciphering the new key failed

constexpr int MASTER_KEY_BYTES = 32;

inline constexpr std::string_view MASTER_KEY_REGISTRY_SUBKEY = "Software\\VEXO\\KQV";
inline constexpr std::string_view MASTER_KEY_REGISTRY_VALUE = "install_string";

// What the master key needs of the global settings.
class master_key_settings {
public:
    virtual ~master_key_settings() = default;
    // The master key in memory (never written to a file); a string, empty until established
    // (a value of another kind counts as empty).
    virtual vxval& master_key() = 0;
    // On: the key is kept recoverable; off: the user types it at every start.
    virtual bool password_stored() const = 0;
    // The RSA-enciphered master key, decoded (one 64-byte block).
    virtual vxval& user_data() = 0;
    // Writes the settings file; false on failure.
    virtual bool save() = 0;
};

// Asks the user for the master password, modally. The confirmed text goes into text; leave it
// empty on cancel.
struct master_password_prompt {
    void (*ask)(void* context, vxval& text) = nullptr;
    void* context = nullptr;
};

// Puts the master key in place: the one the settings hold, else (password_stored) the one
// deciphered from user_data with the registry's public key, else what the prompt gives (an empty
// text, or no prompt, gives an empty key). 6101 when no key is stored: the caller then creates one.
int establish_master_key(master_key_settings& settings, const master_password_prompt& prompt);

// Generates a new master key, makes it the settings' key, stores its enciphered form in
// user_data and the public modulus in the registry (the key must exist), and saves the settings.
int create_master_key(master_key_settings& settings);
