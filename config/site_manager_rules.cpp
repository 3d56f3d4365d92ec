/*
 * Decides what can be done with an entry in the profile tree and carries out creating, deleting
 * and moving entries. The decisions are kept apart from the changes: create_entry asks
 * place_for_new, delete_entry asks next_after_delete and drop_entry asks may_drop before the tree
 * is touched. The other functions parse the port and host fields, check an entry before connecting
 * and look for passwords a save would leave out.
 */
#include "config/site_manager_rules.h"

#include <arpa/inet.h>

#include <climits>
#include <memory>

#include "config/vxlang.h"

site_commands commands_for(const ftp_profile* current, const ftp_profile* top) {
    site_commands c;
    if (!current) return c;
    const ftp_profile* parent = ftp_profile_tree::parent_of(current);
    c.remove = c.save = c.undo = current != top;
    // Allowed under the current entry or beside it, the two places place_for_new tries. On a site
    // inside a group, a new site goes beside it and a new bookmark under it.
    c.new_group = c.new_site = current->kind == PROFILE_GROUP || (parent && parent->kind == PROFILE_GROUP);
    c.new_bookmark = current->kind == PROFILE_SITE || (parent && parent->kind == PROFILE_SITE);
    c.connect = current->kind == PROFILE_SITE || current->kind == PROFILE_BOOKMARK;
    return c;
}

new_entry_place place_for_new(ftp_profile* current, int kind) {
    if (!current) return {};
    // Holding the kind itself wins over the parent, so a new group made on a group becomes its
    // child, not its sibling.
    if (may_hold(current, kind)) return {current, nullptr};
    ftp_profile* parent = ftp_profile_tree::parent_of(current);
    if (may_hold(parent, kind)) return {parent, current};
    return {};
}

ftp_profile* create_entry(ftp_profile_tree& tree, ftp_profile* current, int kind, const vxlang* phrases) {
    // The place is settled before a record is allocated, so a refused kind leaves the tree
    // unchanged.
    const new_entry_place place = place_for_new(current, kind);
    if (!place.parent) return nullptr;
    auto record = std::make_unique<ftp_profile>();
    record->kind = static_cast<int16_t>(kind);
    const int label = kind == PROFILE_GROUP ? 217 : kind == PROFILE_SITE ? 218 : 219;
    const char* text = phrases ? phrases->phrase(label) : nullptr;
    record->label.assign(text ? text : "");
    // Ownership of the record moves into the call; from here on only the returned pointer may be
    // used, and it is checked for null.
    ftp_profile* made = add_profile(tree, std::move(record), place.parent, place.after);
    if (made) connection_source(made);
    return made;
}

ftp_profile* next_after_delete(const ftp_profile* entry, ftp_profile* top) {
    if (!entry) return top;
    if (ftp_profile* n = ftp_profile_tree::next_of(entry)) return n;
    if (ftp_profile* p = ftp_profile_tree::prev_of(entry)) return p;
    if (ftp_profile* up = ftp_profile_tree::parent_of(entry)) return up;
    return top;
}

ftp_profile* delete_entry(ftp_profile_tree& tree, ftp_profile* entry) {
    if (!entry || entry == tree.root) return entry;
    // Must be worked out before the removal, because it reads the links of the entry that is about
    // to go.
    ftp_profile* next = next_after_delete(entry, tree.root);
    tree.remove(entry);
    return next;
}

// Limits the number to 32 bits but not to valid ports: "70000" stays 70000, and connect_check
// refuses it later through port_is_valid.
int32_t port_from_text(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) {
            // A negative number may be one larger before its sign is applied, so "-3000000000"
            // ends at -2147483648 and "3000000000" at 2147483647.
            value = negative ? int64_t{INT32_MAX} + 1 : INT32_MAX;
            break;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

std::string normalised_port_text(std::string_view text) {
    // An empty field becomes "0", and "+021x" becomes "21".
    return std::to_string(port_from_text(text));
}

namespace {

bool blank(const vxval& value) {
    vxval copy(value);
    for (char c : copy.view())
        if (c != ' ' && c != '\t') return false;
    return true;
}

}  // namespace

int connect_check(const ftp_profile& entry) {
    if (blank(entry.host)) return PHRASE_NEED_HOST;
    if (!port_is_valid(entry.host_port)) return PHRASE_NEED_PORT;
    if (blank(entry.user_name)) return PHRASE_NEED_USER;
    vxval password(entry.password);
    // Only an empty password fails; one made of blanks passes, unlike a host or user name.
    if (password.view().empty()) return PHRASE_NEED_PASSWORD;
    return 0;
}

void apply_anonymous_box(ftp_profile& site, bool checked, const vxlang* phrases) {
    site.anonymous_login = checked ? 1 : 0;
    if (checked) apply_anonymous(site, phrases);
}

bool passwords_left_out(const ftp_profile_tree& tree, const vxval& key) {
    vxval key_text(key);
    // With a key nothing is left out, so the tree need not be walked.
    if (!key_text.view().empty()) return false;
    for (const ftp_profile* p = tree.root; p; p = ftp_profile_tree::next_preorder(p)) {
        // Skips groups and bookmarks, sites that do not ask for their password to be saved, and
        // anonymous sites.
        if (p->kind != PROFILE_SITE || !p->save_password || p->anonymous_login) continue;
        vxval password(p->password);
        if (!password.view().empty()) return true;
    }
    return false;
}

int label_problem(std::string_view label) {
    // Counts bytes, not characters: 1024 bytes pass and 1025 fail, so a label with multi-byte
    // characters reaches the limit with fewer of them.
    return label.size() > static_cast<size_t>(max_label_bytes) ? PHRASE_LABEL_TOO_LONG : 0;
}

bool may_drop(const ftp_profile* dragged, const ftp_profile* target) {
    if (!dragged || !target || dragged == target) return false;
    if (ftp_profile_tree::parent_of(dragged) == target) return false;
    // Hanging an entry below one of its own descendants would cut that branch off from the root
    // and close it into a loop.
    if (is_within(target, dragged)) return false;
    return may_hold(target, dragged->kind);
}

bool drop_entry(ftp_profile_tree& tree, ftp_profile* dragged, ftp_profile* target) {
    // Checked before unlinking, so a refused drop never leaves the entry detached.
    if (!may_drop(dragged, target)) return false;
    tree.unlink(dragged);
    tree.insert_first_child(dragged, target);
    return true;
}

std::string host_from_field(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // The size test leaves "[]" as it is, since there is nothing between the brackets.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        // inet_pton needs a terminated string, which a string_view does not promise.
        const std::string inside(text.substr(1, text.size() - 2));
        in6_addr a{};
        // Brackets go only around a valid IPv6 address: " [::1] " gives "::1", while "[example]"
        // keeps them.
        if (inet_pton(AF_INET6, inside.c_str(), &a) == 1) return inside;
    }
    return std::string(text);
}
