// The password cipher: Triple-DES (EDE, three keys, CBC) under a pass phrase.
//
// Enciphered record: 4 bytes plain-text length (little-endian), 4 random bytes, then the plain
// text padded with k bytes of value k (k = 1..8) and enciphered with the 8 header bytes as the
// initial vector. Nothing in the record verifies the key: a wrong pass phrase deciphers to bytes
// of the stated length that are not the password.
#pragma once

#include <openssl/des.h>

#include "foundation/vxval.h"

// Three DES key schedules; wiped when destroyed.
class des_key_schedules {
public:
    des_key_schedules() noexcept;
    ~des_key_schedules();
    des_key_schedules(const des_key_schedules&) = delete;
    des_key_schedules& operator=(const des_key_schedules&) = delete;

    DES_key_schedule first;
    DES_key_schedule second;
    DES_key_schedule third;
};

// MD5 of the first 14 bytes gives the first and second key; the third is the first when the
// phrase has at most 14 bytes, else the first 8 bytes of the MD5 of the rest. 0 on success,
// 1 when a key is a DES weak or semi-weak key (the schedules are then left as they were).
int derive_keys(const vxval& pass_phrase, des_key_schedules& keys);

// Sets odd parity on copies of the three keys, rejects weak and semi-weak keys (1) and builds the
// schedules (0).
int set_des_keys(const unsigned char first[8], const unsigned char second[8], const unsigned char third[8],
                 des_key_schedules& keys);

// Triple-DES EDE in CBC mode over length bytes (a multiple of 8; false otherwise, nothing done).
// iv is updated in place, so consecutive calls continue one chain. in and out may be the same.
bool des_cbc(const void* in, void* out, int length, const des_key_schedules& keys, unsigned char iv[8],
             bool encrypt);
bool des_cbc(const vxval& in, vxval& out, const des_key_schedules& keys, unsigned char iv[8], bool encrypt);

// Both return false and leave out unchanged when the input or the pass phrase is empty.
// decipher also refuses (false, out unchanged) a record that is not a header followed by whole
// blocks, or whose stated length exceeds what the blocks hold.
bool encipher(const vxval& plain, vxval& out, const vxval& pass_phrase);
bool decipher(const vxval& record, vxval& out, const vxval& pass_phrase);
