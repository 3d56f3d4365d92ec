/*
 * Turns the queue's items into a line-based text and back, and matches items to site manager
 * entries. Saving builds the whole text and hands it to the atomic file writer; loading reads the
 * whole file, parses it strictly and moves a file that fails out of the way. One bad line refuses
 * the entire file, so a caller gets either all items or none. Writer and parser must agree on the
 * header and the field order, so the two change together. Site keys are built from labels by one
 * function and found again by rebuilding and comparing them.
 */
#include "queue/queue_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "foundation/files.h"

namespace {

constexpr std::string_view header = "kqv-queue 1";
constexpr int field_count = 16;

std::string text_of(const vxval& value) {
    vxval copy(value);
    return copy.str();
}

// A field on one line: tab, line ends and the backslash escaped.
void put_field(std::string& out, std::string_view s) {
    out.push_back('\t');
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
}

// Undoes put_field: a backslash and a t become one tab. A lone backslash at the end, or an unknown
// letter after one, gives false with out left half filled.
bool unescape(std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out.push_back(in[i]);
            continue;
        }
        if (++i == in.size()) return false;
        switch (in[i]) {
            case '\\': out.push_back('\\'); break;
            case 't': out.push_back('\t'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            default: return false;
        }
    }
    return true;
}

// The whole field must be a number of type T: an empty field, 12x, +5 or 3000000000 for an int32_t
// all fail, and out is then untouched.
template <typename T>
bool number(std::string_view s, T& out, T low, T high) {
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < low || v > high) return false;
    out = v;
    return true;
}

bool ends_with_slash(const std::string& s) { return !s.empty() && s.back() == '/'; }

bool file_exists(const std::string& path) {
    // lstat does not follow links, so a dangling symbolic link counts as existing; a failure of
    // any kind reads as no file.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool same_host(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string queue_store_text(const std::vector<queue_store_item>& items) {
    std::string out(header);
    out.push_back('\n');
    for (const queue_store_item& i : items) {
        out += "item";
        // The order of both lists is the file format: parse_queue_store takes the numbers from
        // fields 1 to 8 and the texts from 9 to 15 by position.
        for (int64_t n : {static_cast<int64_t>(i.direction), static_cast<int64_t>(i.is_folder),
                          static_cast<int64_t>(i.is_link), i.size, static_cast<int64_t>(i.modified),
                          static_cast<int64_t>(i.transfer_type), static_cast<int64_t>(i.overwrite_mode),
                          static_cast<int64_t>(i.failed)})
            put_field(out, std::to_string(n));
        for (const std::string* s : {&i.name, &i.local_folder, &i.remote_folder, &i.root_local, &i.root_remote,
                                     &i.site_key, &i.reason})
            put_field(out, *s);
        out.push_back('\n');
    }
    return out;
}

bool parse_queue_store(std::string_view text, std::vector<queue_store_item>& items, std::string& reason) {
    std::vector<queue_store_item> out;
    size_t line_no = 0;
    bool seen_header = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // The writer ends each line with a newline, so a tail without one means a file cut short.
        if (end == std::string_view::npos) {
            reason = "the file ends in the middle of a line";
            return false;
        }
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        ++line_no;
        const std::string where = "line " + std::to_string(line_no) + ": ";
        if (!seen_header) {
            if (line != header) {
                reason = where + "not a queue file of this program";
                return false;
            }
            seen_header = true;
            continue;
        }
        std::vector<std::string_view> parts;
        for (size_t start = 0;;) {
            const size_t tab = line.find('\t', start);
            // Empty pieces are kept, because an empty reason or site key is written as nothing
            // after its tab. The pieces are views into the caller's text.
            parts.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        if (parts.size() != field_count || parts[0] != "item") {
            reason = where + "not an item";
            return false;
        }
        queue_store_item i;
        const int32_t max32 = std::numeric_limits<int32_t>::max(), min32 = std::numeric_limits<int32_t>::min();
        const bool numbers_ok =
            number<int32_t>(parts[1], i.direction, 0, 1) && number<int32_t>(parts[2], i.is_folder, 0, 1) &&
            number<int32_t>(parts[3], i.is_link, 0, 1) &&
            number<int64_t>(parts[4], i.size, -1, std::numeric_limits<int64_t>::max()) &&
            number<int32_t>(parts[5], i.modified, min32, max32) &&
            number<int32_t>(parts[6], i.transfer_type, 0, max32) &&
            number<int32_t>(parts[7], i.overwrite_mode, 0, 9) && number<int32_t>(parts[8], i.failed, 0, 1);
        if (!numbers_ok) {
            reason = where + "a number is out of range";
            return false;
        }
        std::string* texts[] = {&i.name, &i.local_folder, &i.remote_folder, &i.root_local, &i.root_remote,
                                &i.site_key, &i.reason};
        for (int f = 0; f < 7; ++f)
            if (!unescape(parts[static_cast<size_t>(9 + f)], *texts[f])) {
                reason = where + "a broken escape";
                return false;
            }
        // The same shape the queue gives its own items: a plain name in two folders, or a
        // mirror's two roots.
        const bool roots = !i.root_local.empty() || !i.root_remote.empty();
        // Tested on the unescaped name, which must be a single path component: a/b, .. and a name
        // with a NUL byte are refused.
        const bool plain_name = !i.name.empty() && i.name != "." && i.name != ".." &&
                                i.name.find('/') == std::string::npos && i.name.find('\0') == std::string::npos;
        // ends_with_slash comes before front() because it also rules out an empty folder. Roots
        // come as a pair and only with a folder item.
        if (!plain_name || !ends_with_slash(i.local_folder) || !ends_with_slash(i.remote_folder) ||
            i.local_folder.front() != '/' ||
            (roots && (i.root_local.empty() || i.root_remote.empty() || !i.is_folder))) {
            reason = where + "not a usable transfer";
            return false;
        }
        out.push_back(std::move(i));
    }
    // Reached only for a text without a single line; a header alone is valid and gives no items.
    if (!seen_header) {
        reason = "the file is empty";
        return false;
    }
    // The caller's list is replaced only after the last line passed.
    items = std::move(out);
    return true;
}

bool save_queue_store(const std::string& path, const std::vector<queue_store_item>& items) {
    // ENOENT counts as success: the file went away between the check and the unlink, which is the
    // state wanted.
    if (items.empty()) return !file_exists(path) || (::unlink(path.c_str()) == 0 || errno == ENOENT);
    vxval where(path.c_str());
    const std::string text = queue_store_text(items);
    vxval bytes;
    bytes.assign_bytes(text.data(), static_cast<int>(text.size()));
    return replace_file_atomically(where, bytes, 0600);
}

queue_store_result load_queue_store(const std::string& path, std::vector<queue_store_item>& items,
                                    std::string& reason, std::string& aside_path) {
    // Cleared up front, so QUEUE_STORE_NONE and QUEUE_STORE_DAMAGED both come back with no items;
    // parse_queue_store leaves the list alone when it fails.
    items.clear();
    reason.clear();
    aside_path.clear();
    if (!file_exists(path)) return QUEUE_STORE_NONE;
    vxval where(path.c_str());
    vxval bytes;
    bool read = read_whole_file(where, bytes);
    if (!read) reason = "the file cannot be read";
    else if (parse_queue_store(bytes.view(), items, reason)) return QUEUE_STORE_LOADED;
    // Set aside, never overwritten: the next free ".damaged" name.
    for (int n = 1; n < 1000; ++n) {
        const std::string candidate = path + ".damaged" + (n == 1 ? std::string() : "-" + std::to_string(n));
        // rename replaces an existing target, so taken names are skipped. Only one rename is
        // tried: if it fails, or all 999 names are taken, aside_path stays empty and the file
        // stays where it is.
        if (file_exists(candidate)) continue;
        if (::rename(path.c_str(), candidate.c_str()) == 0) aside_path = candidate;
        break;
    }
    return QUEUE_STORE_DAMAGED;
}

std::string queue_site_key(const ftp_profile_tree& tree, const ftp_profile* entry) {
    std::vector<const ftp_profile*> chain;
    // Collected from the entry upwards, then joined in reverse: a site web in the group work gives
    // work/web. The top node itself is left out, and a null entry gives an empty key.
    for (const ftp_profile* n = entry; n && n != tree.root; n = static_cast<const ftp_profile*>(n->parent))
        chain.push_back(n);
    std::string key;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!key.empty()) key.push_back('/');
        key += text_of((*it)->label);
    }
    return key;
}

ftp_profile* queue_site_for_key(ftp_profile_tree& tree, std::string_view key) {
    if (key.empty() || !tree.root) return nullptr;
    // Comparing rebuilt keys, not splitting the given one, lets a label that contains a slash
    // still match. When two sites share a key, the first in preorder wins.
    for (ftp_profile* n = ftp_profile_tree::next_preorder(tree.root); n; n = ftp_profile_tree::next_preorder(n))
        if (n->kind == PROFILE_SITE && queue_site_key(tree, n) == key) return n;
    return nullptr;
}

std::string queue_site_key_for(ftp_profile_tree& tree, const ftp_site& site) {
    if (!tree.root) return {};
    for (ftp_profile* n = ftp_profile_tree::next_preorder(tree.root); n; n = ftp_profile_tree::next_preorder(n)) {
        if (n->kind != PROFILE_SITE || n->host_port != site.port || !same_host(text_of(n->host), site.host)) continue;
        const std::string user = text_of(n->user_name);
        // The user name must be equal exactly, but an anonymous entry also matches a site whose
        // user is "anonymous", whatever name the entry stores.
        if (user == site.user_name || (n->anonymous_login && (user.empty() || site.user_name == "anonymous")))
            return queue_site_key(tree, n);
    }
    return {};
}
