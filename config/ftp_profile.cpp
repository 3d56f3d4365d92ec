/*
 * Places profile records in the site tree and carries their settings over to a connection. Adding
 * and moving check the placement rules before they touch any link, so a refusal leaves the tree as
 * it was. An entry can also be copied out of the tree together with its site; the functions that
 * look up a bookmark's site work on such a copy as on a tree node, because they follow only the
 * parent link.
 */
#include "config/ftp_profile.h"

#include "config/vxlang.h"
#include "ftp/ftp_control.h"
#include "ftp/ftp_proxy_collection.h"

ftp_profile* reset_profiles(ftp_profile_tree& tree, const vxlang* phrases) {
    tree.clear();
    auto top = std::make_unique<ftp_profile>();
    top->kind = PROFILE_GROUP;
    const char* label = phrases ? phrases->phrase(PHRASE_SITES_ROOT) : nullptr;
    top->label.assign(label ? label : "");
    tree.append_top(top.get());
    return top.release();
}

// A null parent is refused, which keeps add_profile and move_profile from placing a record beside
// the top group.
bool may_hold(const ftp_profile* parent, int kind) noexcept {
    if (!parent) return false;
    switch (kind) {
        case PROFILE_GROUP:
        case PROFILE_SITE: return parent->kind == PROFILE_GROUP;
        case PROFILE_BOOKMARK: return parent->kind == PROFILE_SITE;
        default: return false;
    }
}

bool is_within(const ftp_profile* node, const ftp_profile* ancestor) noexcept {
    for (const vxnode* n = node; n; n = n->parent)
        if (n == ancestor) return true;
    return false;
}

namespace {

bool may_link(ftp_profile* record, ftp_profile* parent, ftp_profile* after) {
    if (!record || !may_hold(parent, record->kind)) return false;
    // A record can't be its own after: move_profile unlinks it first, and would then insert it
    // behind a node no longer in the tree.
    return !after || (after != record && after->parent == parent);
}

void link(ftp_profile_tree& tree, ftp_profile* record, ftp_profile* parent, ftp_profile* after) {
    if (after) tree.insert_after(record, after);
    else tree.append_child(record, parent);
}

}  // namespace

ftp_profile* add_profile(ftp_profile_tree& tree, std::unique_ptr<ftp_profile> record, ftp_profile* parent,
                         ftp_profile* after) {
    if (!may_link(record.get(), parent, after)) return nullptr;
    record->parent = record->next = record->prev = nullptr;
    link(tree, record.get(), parent, after);
    return record.release();
}

bool move_profile(ftp_profile_tree& tree, ftp_profile* record, ftp_profile* parent, ftp_profile* after) {
    // Without the is_within test, moving group A into its own subgroup B would make each the
    // other's ancestor and cut both off from the root. All tests come before unlink, as nothing
    // here could restore the old place.
    if (!may_link(record, parent, after) || is_within(parent, record)) return false;
    tree.unlink(record);
    link(tree, record, parent, after);
    return true;
}

void apply_to_connection(const ftp_profile& profile, ftp_control& connection) {
    connection.host = profile.host;
    connection.port = static_cast<uint16_t>(profile.host_port);
    connection.user_name = profile.user_name;
    connection.password = profile.password;
    connection.start_directory = profile.directory;
    connection.list_params = profile.list_params;
    connection.time_difference = profile.time_difference;
    connection.post_login_commands = profile.custom_commands;
    connection.encryption = profile.encryption >= 0 && profile.encryption <= 3 ? static_cast<tls_mode>(profile.encryption)
                                                                                : tls_mode::plain;
    connection.list_mode = profile.list_mode >= LIST_MODE_AUTO && profile.list_mode <= LIST_MODE_MLSD ? profile.list_mode
                                                                                                     : LIST_MODE_AUTO;
    connection.charset_name = vxval(profile.charset).str();
}

void apply_with_proxy(const ftp_profile& profile, ftp_control& connection, const ftp_proxy_collection& proxies) {
    apply_to_connection(profile, connection);
    switch (proxies.default_proxy_type) {
        case PROXY_USE_DEFAULT: connection.proxy = proxies.default_proxy(); break;
        case PROXY_USE_SITE: connection.proxy = proxies.find(profile.proxy_key); break;
        // Clears the proxy, so that a connection used before doesn't keep an earlier one.
        default: connection.proxy = nullptr; break;
    }
}

void apply_anonymous(ftp_profile& profile, const vxlang* phrases) {
    if (profile.kind != PROFILE_SITE || !profile.anonymous_login || !phrases) return;
    if (const char* user = phrases->phrase(PHRASE_ANONYMOUS_USER)) profile.user_name.assign(user);
    if (const char* password = phrases->phrase(PHRASE_ANONYMOUS_PASSWORD)) profile.password.assign(password);
}

// A bookmark without a site above it comes back as itself, so the result is null only for a null
// entry.
ftp_profile* site_of_entry(ftp_profile* entry) noexcept {
    if (!entry || entry->kind != PROFILE_BOOKMARK) return entry;
    ftp_profile* parent = ftp_profile_tree::parent_of(entry);
    return parent && parent->kind == PROFILE_SITE ? parent : entry;
}

std::shared_ptr<detached_profile> detach_profile(const ftp_profile& entry) {
    auto copy = std::make_shared<detached_profile>();
    const ftp_profile* site = site_of_entry(const_cast<ftp_profile*>(&entry));
    copy->site = *site;
    // The assignment copied the tree links too; clearing them keeps the copy from pointing into
    // the site tree.
    static_cast<vxnode&>(copy->site) = vxnode{};
    if (site != &entry) {
        copy->bookmark = entry;
        static_cast<vxnode&>(copy->bookmark) = vxnode{};
        // Points into the same object, so the link is good only while this detached_profile stays
        // where it is; copying the struct would leave the copy's bookmark on the old site.
        copy->bookmark.parent = &copy->site;
        copy->is_bookmark = true;
    }
    return copy;
}

// Compares addresses and never reads through record, which is why a pointer to a deleted record
// may be passed.
bool profile_in_tree(const ftp_profile_tree& tree, const ftp_profile* record) noexcept {
    if (!record) return false;
    for (ftp_profile* p = tree.root; p; p = ftp_profile_tree::next_preorder(p))
        if (p == record) return true;
    return false;
}

ftp_profile* connection_source(ftp_profile* profile) {
    if (!profile || profile->kind != PROFILE_BOOKMARK) return profile;
    ftp_profile* site = ftp_profile_tree::parent_of(profile);
    if (!site || site->kind != PROFILE_SITE) return profile;
    // Overwrites the bookmark's own fields in place; directory and local_dir aren't touched, so
    // the bookmark keeps its folders.
    profile->host = site->host;
    profile->host_port = site->host_port;
    profile->anonymous_login = site->anonymous_login;
    profile->user_name = site->user_name;
    profile->save_password = site->save_password;
    profile->password = site->password;
    profile->list_params = site->list_params;
    profile->time_difference = site->time_difference;
    profile->time_difference_set = site->time_difference_set;
    profile->encryption = site->encryption;
    profile->list_mode = site->list_mode;
    profile->charset = site->charset;
    return site;
}
