// Writing the language file: the phrase sources, the XML document and the three protecting
// layers (raw deflate, Triple-DES CBC, chained RSA blocks) that vxlang::load peels off.
//
// This file uses only the standard library, OpenSSL and zlib, so that the build-time tools can
// compile it without the rest of the core. Tests use the layer functions one by one to make
// malformed files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Size of an RSA block of the file (a 2048-bit modulus) and the most a block carries.
constexpr int language_rsa_block = 256;
constexpr int language_rsa_payload = language_rsa_block - 11;

struct language_file_keys {
    unsigned char des_keys[3][8]{};
    unsigned char initial_vector[8]{};
    std::string modulus_base64;   // the public modulus, 344 characters of Base64
    std::string private_key_pem;  // the RSA private key (public exponent 3)
};

// Sets the low bit of every byte so that each byte has an odd number of ones.
void set_des_odd_parity(unsigned char key[8]);
// True for the four weak and twelve semi-weak DES keys (compared after setting odd parity).
bool des_key_is_weak(const unsigned char key[8]);
// A fresh RSA key pair (2048 bits, exponent 3), three distinct DES keys that are not weak and a
// random initial vector. False when OpenSSL fails.
bool generate_language_file_keys(language_file_keys& keys);
// The modulus of a PEM private key as 344 characters of Base64; false for anything else.
bool modulus_of_private_key(std::string_view pem, std::string& modulus_base64);

// ---- the layers, innermost first ----

// Raw deflate (no header), level 9, window bits -15.
bool deflate_raw(std::string_view in, std::string& out);
// Appends k bytes of value k, k = 8 - (size mod 8), so 1 to 8 bytes.
void append_des_padding(std::string& data);
// Triple-DES EDE (keys 1, 2, 3) in CBC mode from the keys' initial vector; the input length must
// be a multiple of 8.
bool des_ede3_cbc_encipher(std::string_view in, const language_file_keys& keys, std::string& out);
// A random 256-byte chaining block, then for every piece of up to piece_size (1..245) bytes:
// the piece XOR the previous 256-byte block of the output, encrypted with the private key and
// PKCS#1 type-1 padding into the next 256-byte block.
bool rsa_chain_wrap(std::string_view in, std::string_view private_key_pem, std::string& out,
                    int piece_size = language_rsa_payload);
// All three layers around an XML document.
bool encode_language_file(std::string_view xml, const language_file_keys& keys, std::string& out);
// encode_language_file into a file (replaced through a temporary file and a rename).
bool write_language_file(const std::string& path, std::string_view xml, const language_file_keys& keys);

// ---- phrase sources ----

// One language of a phrase source file:
//   # comment lines and blank lines are ignored
//   @language <short> <full name>
//   NUMBER<TAB>text           (escapes \n, \t and \\; numbers strictly rising)
struct phrase_source {
    std::string short_name;
    std::string full_name;
    std::vector<std::pair<int, std::string>> phrases;
};

// False with "line N: reason" in error for malformed input.
bool parse_phrase_source(std::string_view text, phrase_source& out, std::string& error);
// Escapes text so that the language reader gives it back exactly: &, <, > (and " in attribute
// values) as named entities, CR as a character reference (the reader turns raw CR into LF).
void append_xml_escaped(std::string_view text, std::string& out, bool attribute);
// <langs><lang short=".." full=".."><_N>text</_N>...</lang>...</langs>
std::string build_language_xml(const std::vector<phrase_source>& languages);
