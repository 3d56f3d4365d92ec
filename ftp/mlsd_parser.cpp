/*
 * Turns one line of a machine listing into a file node. parse_mlsd_line splits the line at its
 * first space, reads the facts in front of it into an mlsd_facts, and builds a node from these and
 * the name, which it hands to place_listed_node. An entry without a usable type is given up before
 * a node exists, while an unreadable size or mode is merely passed over.
 */
#include "ftp/mlsd_parser.h"

#include <ctime>
#include <memory>
#include <new>

#include "browsers/file_node.h"
#include "ftp/ftp_reply.h"

namespace {

// Folds A-Z alone, whatever the locale, so bytes from 0x80 up must match exactly.
bool same_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool starts_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && same_nocase(text.substr(0, prefix.size()), prefix);
}

// Empty text does not count as digits, which also refuses a time that ends in a bare ".".
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void read_type(std::string_view value, mlsd_facts& out) {
    // Set before the cases and taken back at the end for an unknown type, so a later type fact of
    // the same line can still be read.
    out.has_type = true;
    if (same_nocase(value, "file")) return;
    if (same_nocase(value, "dir")) {
        out.is_dir = true;
        return;
    }
    if (same_nocase(value, "cdir") || same_nocase(value, "pdir")) {
        out.is_dir = true;
        out.is_listing_self = true;
        return;
    }
    // Links: "OS.unix=slink:target", "OS.unix=symlink", "OS.unix=slink".
    if (starts_nocase(value, "OS.unix=slink") || starts_nocase(value, "OS.unix=symlink")) {
        out.is_link = true;
        // A link without a colon is still a link, with an empty target.
        const size_t colon = value.find(':');
        if (colon != std::string_view::npos) out.link_target.assign(value.substr(colon + 1));
        return;
    }
    // Devices, sockets and types of other systems are nothing this client can transfer.
    out.has_type = false;
}

}  // namespace

bool parse_mlsd_time(std::string_view text, int32_t& out) {
    // With nine digits of fraction the text has 14 + 1 + 9 = 24 characters, the longest form let
    // through. Texts of up to 14 characters are left to parse_utc_stamp to judge.
    if (text.size() > 14) {
        // A fraction of a second: "." and one to nine digits, nothing else.
        if (text[14] != '.' || text.size() > 24 || !all_digits(text.substr(15))) return false;
    }
    return parse_utc_stamp(text, out);
}

bool split_mlsd_entry(std::string_view line, std::string_view& facts, std::string_view& name) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Later spaces belong to the name: "type=file; a b" names "a b". A line that starts with a
    // space gives empty facts, which parse_mlsd_facts rejects for want of a type.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    facts = line.substr(0, space);
    name = line.substr(space + 1);
    return true;
}

bool parse_mlsd_facts(std::string_view text, mlsd_facts& out) {
    out = mlsd_facts();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view fact = text.substr(at, end - at);
        // After a last fact without ";" this lies one past the size, which ends the loop.
        at = end + 1;
        // The first "=" divides, so the value of "type=OS.unix=slink:x" keeps its own "=".
        const size_t eq = fact.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        const std::string_view name = fact.substr(0, eq);
        const std::string_view value = fact.substr(eq + 1);
        if (same_nocase(name, "type")) {
            // The first type counts: a second one cannot change what the entry is.
            if (!out.has_type) read_type(value, out);
        } else if (same_nocase(name, "size") || same_nocase(name, "sizd")) {
            // Nineteen digits fit in 64 unsigned bits, so std::stoull cannot throw out_of_range.
            // parse_mlsd_line is noexcept and catches bad_alloc alone, so such a throw would end
            // the program.
            if (value.size() <= 19 && all_digits(value)) {
                out.size = std::stoull(std::string(value));
                out.has_size = true;
            }
        } else if (same_nocase(name, "modify")) {
            out.has_modify = parse_mlsd_time(value, out.modify);
        } else if (same_nocase(name, "UNIX.mode")) {
            // Some servers write the octal number the way their language prints it ("0o644").
            std::string_view digits = value;
            if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O')) digits.remove_prefix(2);
            // Six octal digits leave room for file type bits: "100644" becomes 0644 after the
            // mask. The limit also keeps std::stoul within its range.
            if (digits.size() <= 6 && digits.find_first_not_of("01234567") == std::string_view::npos && !digits.empty()) {
                out.mode = static_cast<uint32_t>(std::stoul(std::string(digits), nullptr, 8)) & 07777;
                out.has_mode = true;
            }
        } else if (same_nocase(name, "unique")) {
            // The cut bounds what one line can make the entry store.
            out.unique.assign(value.substr(0, 256));
        } else if (same_nocase(name, "perm")) {
            out.perm.assign(value.substr(0, 32));
        }
    }
    return out.has_type;
}

int parse_mlsd_line(std::string_view line, listing_state& state) noexcept {
    if (!state.tree || !state.folder || !state.holder) return 0;
    try {
        std::string_view fact_text, name;
        if (!split_mlsd_entry(line, fact_text, name)) return 0;
        mlsd_facts facts;
        if (!parse_mlsd_facts(fact_text, facts)) return 0;
        // The folder itself and its parent are no entries of it.
        if (facts.is_listing_self) return LISTING_MLSD;
        // Some servers send the whole path: the entry is its last part, and a name with a "/"
        // in it is refused like any other.
        if (listing_name_dropped(name)) return refuse_listed_name(state, name, LISTING_MLSD);

        // Owned here until it is moved into place_listed_node, so an exception before that frees
        // it.
        std::unique_ptr<vxfile_node> node(new vxfile_node);
        node->name.assign_bytes(name.data(), static_cast<int>(name.size()));
        check_text(node->name, name.size());
        if (facts.is_link) {
            node->link_target.assign_bytes(facts.link_target.data(), static_cast<int>(facts.link_target.size()));
            check_text(node->link_target, facts.link_target.size());
        }
        node->set_extension_from_name();
        node->is_dir = facts.is_dir ? 1 : 0;
        node->size = facts.size;  // folders too: LIST shows their size as well
        node->attributes = (facts.has_mode ? facts.mode : 0u) | (facts.is_link ? static_cast<uint32_t>(REMOTE_ATTR_LINK) : 0u);
        if (facts.has_modify) {
            node->modified = facts.modify;
            node->time_exact = 1;
        }
        place_listed_node(state, std::move(node));
        return LISTING_MLSD | (facts.has_mode ? LISTING_UNIX : 0);
    } catch (const std::bad_alloc&) {
        // The result is 0 here as for a line that is no entry, so out_of_memory is what tells the
        // two apart.
        state.out_of_memory = true;
    }
    return 0;
}
