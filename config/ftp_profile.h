// ftp_profile: one entry of the site manager's tree - a group, a site (everything needed to open
// an FTP connection) or a bookmark (a folder pair under a site) - and what a connection takes
// from it. Reading and writing "site_profiles.xml" is in config/ftp_profile_store.h.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/vxe_tree.h"
#include "foundation/vxval.h"

class vxlang;
class ftp_control;
class ftp_proxy_collection;

enum ftp_profile_kind : int16_t {
    PROFILE_GROUP = 1,
    PROFILE_SITE = 2,
    PROFILE_BOOKMARK = 3,
};

// time_difference_set values.
constexpr int32_t TIME_DIFFERENCE_DETECT = 0;    // detect on the first listing
constexpr int32_t TIME_DIFFERENCE_DETECTED = 1;  // detected during this run (never stored)
constexpr int32_t TIME_DIFFERENCE_FAILED = 2;    // could not be detected during this run (never stored)
constexpr int32_t TIME_DIFFERENCE_NEVER = 4;     // never detect

// Phrase numbers used here.
constexpr int PHRASE_SITES_ROOT = 200;
constexpr int PHRASE_ANONYMOUS_USER = 235;
constexpr int PHRASE_ANONYMOUS_PASSWORD = 236;

struct ftp_profile : vxnode {
    int16_t kind = PROFILE_SITE;
    vxval label{""};
    vxval host{""};
    int32_t host_port = 21;
    vxval user_name{""};
    vxval password{""};          // clear text in memory; enciphered in the file
    uint8_t anonymous_login = 0;
    uint8_t save_password = 1;
    vxval directory{""};         // remote folder after login, or the bookmark's remote folder
    vxval local_dir{""};
    vxval list_params{"-al"};
    int32_t time_difference = 0;  // server clock minus local clock, seconds; not stored
    int32_t time_difference_set = TIME_DIFFERENCE_DETECT;
    vxval proxy_key{""};         // key bytes of the site's proxy (proxy mode 2)
    vxval custom_commands{""};   // raw command lines (CR LF separated) sent after login
    int32_t encryption = 0;      // a tls_mode; records without it are plain FTP
    int32_t list_mode = 0;       // LIST_MODE_* (ftp/ftp_control.h); records without it: automatic
    vxval charset{""};           // the server's character set for names; "" automatic
};

using ftp_profile_tree = vxe_tree<ftp_profile>;

// Makes the tree hold only the top group, labelled with phrase 200 (empty without a phrase
// table); returns that group.
ftp_profile* reset_profiles(ftp_profile_tree& tree, const vxlang* phrases);

// ---- placement
// Groups and sites stand in groups, bookmarks only in sites. Nothing stands beside the top group:
// the file keeps only what is below it.
bool may_hold(const ftp_profile* parent, int kind) noexcept;
// True when node is ancestor itself or lies in its subtree.
bool is_within(const ftp_profile* node, const ftp_profile* ancestor) noexcept;
// Links a new record under parent, right after `after` (a child of parent), or as the last
// child when after is null. Null (the record is freed) when the placement rules refuse it.
ftp_profile* add_profile(ftp_profile_tree& tree, std::unique_ptr<ftp_profile> record, ftp_profile* parent,
                         ftp_profile* after = nullptr);
// Moves a record of the tree, with its subtree, the same way. False (nothing changed) when the
// rules refuse it, when parent lies inside the record's own subtree, or when after is not a child
// of parent.
bool move_profile(ftp_profile_tree& tree, ftp_profile* record, ftp_profile* parent, ftp_profile* after = nullptr);

// ---- connections
// host, port, user, password, start folder, LIST parameters, time difference, the commands
// after login and the encryption choice; the proxy choice is left as it is.
void apply_to_connection(const ftp_profile& profile, ftp_control& connection);
// apply_to_connection, then the proxy the collection's mode chooses: none (0), the default
// proxy (1), or the proxy whose key is the profile's proxy_key (2); none found: direct.
void apply_with_proxy(const ftp_profile& profile, ftp_control& connection, const ftp_proxy_collection& proxies);
// The site tree belongs to the UI thread: a connection runs on a detached copy of the entry
// (a bookmark hangs under a copy of its site, so that it is still recognised as one).
struct detached_profile {
    ftp_profile site;
    ftp_profile bookmark;
    bool is_bookmark = false;
    ftp_profile& entry() { return is_bookmark ? bookmark : site; }
};
std::shared_ptr<detached_profile> detach_profile(const ftp_profile& entry);
// The site an entry connects to: a bookmark's parent site, else the entry itself.
ftp_profile* site_of_entry(ftp_profile* entry) noexcept;
// True while record is a node of tree (it may have been deleted since it was remembered).
bool profile_in_tree(const ftp_profile_tree& tree, const ftp_profile* record) noexcept;
// For a site logging in anonymously: user name phrase 235, password phrase 236 (a phrase the
// table lacks leaves its field alone).
void apply_anonymous(ftp_profile& profile, const vxlang* phrases);
// A bookmark under a site takes over the site's connection fields and the site is returned;
// any other record returns itself.
ftp_profile* connection_source(ftp_profile* profile);
