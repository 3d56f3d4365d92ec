// The site file "site_profiles.xml": the profile tree as XML, one tag per line, indented with
// TAB characters by depth, stored passwords enciphered under the caller's key text in Base64.
//
//   <sites>
//   	<group label="...">
//   		<site label="..." host="..." host_port="21" user_name="..." anonymous_login="0" ...>
//   			<bookmark label="..." directory="..." local_dir="..." />
//   		</site>
//   	</group>
//   </sites>
//
// Past 64 levels the indent stops growing, so that a very deep tree does not make a file that
// grows with the square of its depth.
#pragma once

#include <string_view>

#include "config/ftp_profile.h"
#include "foundation/vxval.h"
#include "text/vxxml.h"

// Results of load_profiles.
constexpr int PROFILES_LOADED = 0;
constexpr int PROFILES_CANT_OPEN = 1;        // missing or unreadable: the tree holds the top group only
constexpr int PROFILES_NOT_WELL_FORMED = 2;  // corrupt or cut short (also: bytes without any
                                             // element): the tree is left as it was

// Results of save_profiles.
constexpr int PROFILES_SAVED = 0;
constexpr int PROFILES_NOT_SAVED = 1;        // the previous file is left whole

// Reads the site file into tree: the top group (phrase 200) with every stored record below it.
// Passwords are deciphered with key (the same text that saved them; a different one gives
// garbage, not an error). error, when given, gets the reason of a failure.
int load_profiles(vxval& path, const vxval& key, const vxlang* phrases, ftp_profile_tree& tree,
                  vxval* error = nullptr);
// The same from a document already parsed (the tree is rebuilt; always PROFILES_LOADED).
int build_profiles(const xml_tree& document, const vxval& key, const vxlang* phrases, ftp_profile_tree& tree);

// Writes everything below the top group; a tree without any record gives an empty file. The file
// is replaced atomically and is readable by its owner only. Passwords are enciphered anew, so the
// text changes from save to save; with an empty key they cannot be and are left out.
int save_profiles(const ftp_profile_tree& tree, vxval& path, const vxval& key);
// The file's bytes for a tree; false (out empty) when they do not fit in memory.
bool profiles_document(const ftp_profile_tree& tree, const vxval& key, vxval& out);
