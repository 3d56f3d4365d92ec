// The key material of this build's language file, generated once per build folder by
// kqv-lang-keygen (see tools/CMakeLists.txt). Nothing of it is kept in the source tree.
#pragma once

#include "config/language_file_writer.h"

class vxlang;

// The DES keys, the initial vector and the public modulus (no private key).
void get_language_keys(language_file_keys& out);
// Gives the phrase table the key material it needs before load.
void set_language_keys(vxlang& lang);
