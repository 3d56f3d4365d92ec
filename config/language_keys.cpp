/*
 * Hands the key constants generated into the build folder either to a plain key struct or to the
 * phrase table.
 */
#include "config/language_keys.h"

#include <cstring>

#include "config/vxlang.h"
#include "language_keys_data.h"  // generated into the build folder

void get_language_keys(language_file_keys& out) {
    std::memcpy(out.des_keys[0], language_keys_data::des_key_1, 8);
    std::memcpy(out.des_keys[1], language_keys_data::des_key_2, 8);
    std::memcpy(out.des_keys[2], language_keys_data::des_key_3, 8);
    std::memcpy(out.initial_vector, language_keys_data::initial_vector, 8);
    // private_key_pem stays as the caller passed it, because only the public modulus is filled in
    // here.
    out.modulus_base64 = language_keys_data::modulus_base64;
}

void set_language_keys(vxlang& lang) {
    lang.set_key_material(language_keys_data::des_key_1, language_keys_data::des_key_2, language_keys_data::des_key_3,
                          language_keys_data::initial_vector, language_keys_data::modulus_base64);
}
