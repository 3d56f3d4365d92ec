// The registry stand-in: a small file-backed store under one root folder.
//
// A key is a folder: root key "HKEY_LOCAL_MACHINE" with subkey "Software\VEXO\KQV" is the folder
// <root>/HKEY_LOCAL_MACHINE/Software/VEXO/KQV. Its values live in the key/value element file
// ".values" inside that folder, one element per value, named by the value name. The element text
// keeps the value's type as a prefix:
//
//   sz:<text>        string of printable ASCII (0x20..0x7E) not ending in a space
//   sz_hex:<HEX>     any other string, its bytes in hexadecimal
//   dword:<8 HEX>    32-bit number
//   hex:<HEX>        binary
//   none:            no type, no data
//
// Another tag is a value of another type (read as the empty string); text without a tag cannot
// be read. Value names are element names: a letter or '_' first, then letters, digits, '_', '-'
// or '.'. Subkey parts are separated by '\'; a part must not be empty, start with '.', or hold
// '/'. The install step creates keys with create_registry_key (folders 0700, values file 0600);
// writing opens an existing key and never creates one.
#pragma once

#include <string>
#include <string_view>

#include "foundation/vxhash.h"

inline constexpr std::string_view HKEY_LOCAL_MACHINE_NAME = "HKEY_LOCAL_MACHINE";

// The root folder of the store; "registry" (relative to the current folder, the program folder
// at run time) until set.
void set_registry_folder(const std::string& folder);
std::string registry_folder();

// The key's folder; false when the root key or subkey is not a valid name.
bool registry_key_folder(std::string_view root_key, std::string_view subkey, std::string& folder);

// Creates the key's folders (mode 0700) and an empty values file (mode 0600) where missing.
bool create_registry_key(std::string_view root_key, std::string_view subkey);

// For every name in values: a string value becomes a string of its bytes, a 32-bit number an
// integer, another type the empty string; a name that cannot be read is removed.
// False when the key does not exist or its values file cannot be read.
bool read_registry_values(std::string_view root_key, std::string_view subkey, vxhash& values);

// Stores every name and value, keeping the key's other values: a string as a string, a boolean or
// integer as a 32-bit number, a real as 8 bytes of binary, any other kind as a value of no type.
// False, and nothing written, when the key does not exist, its values file cannot be read, or a
// name is not a valid value name.
bool write_registry_values(std::string_view root_key, std::string_view subkey, vxhash& values);

// Removes one value; true when the key exists afterwards without it.
bool delete_registry_value(std::string_view root_key, std::string_view subkey, std::string_view name);
