/*
 * Builds two tables of transfer rules from a parsed XML document, one keyed by extension and one
 * by whole file name, and answers lookups from them. Loading fills local tables first and then
 * swaps both into the resolver under its mutex, which lookups and counts take as well, so a lookup
 * meets either the old pair or the new one. A file that can't be opened or parsed returns before
 * the swap.
 */
#include "config/auto_transfer_resolver.h"

#include "ftp/listing_modes.h"

void transfer_hash::set(std::string_view key, transfer_rule rule) {
    auto found = entries_.find(key);
    if (found != entries_.end()) found->second = rule;
    else entries_.emplace(std::string(key), rule);
}

// The pointer leads into the map, so it holds only while that entry stays there; resolve_transfer
// copies the rule before its lock is released.
const transfer_rule* transfer_hash::find(std::string_view key) const {
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
}

namespace {

// Only the first two characters of the name count: "_1" and "_12" pass, "_a" and "1" don't. A
// start tag with a separate end tag is refused.
bool is_rule_element(const xml_node* node) {
    if (node->kind != SGML_EMPTY_TAG) return false;
    const std::string_view name = node->name.text().view();
    return name.size() >= 2 && name[0] == '_' && name[1] >= '0' && name[1] <= '9';
}

bool is_ascii_text(const vxval& value) {
    vxval lower(value);
    lower.convert(VX_STRING);
    lower.to_lower();
    return lower.text() == "ascii";
}

// Every rule element of the section in document order; a name given again replaces its rule.
void read_section(const xml_node* section, transfer_hash& rules) {
    for (const xml_node* node = xml_tree::first_child_of(section); node; node = xml_tree::next_of(node)) {
        if (!is_rule_element(node)) continue;
        const vxval* name = node->attributes.find(std::string_view("name"));
        const vxval* transfer = node->attributes.find(std::string_view("transfer"));
        const vxval* chmod = node->attributes.find(std::string_view("chmod"));
        if (!name || (!transfer && !chmod)) continue;
        // Starts from the defaults for each element, so a repeated name replaces the whole rule: a
        // later one with only transfer puts chmod back to 0.
        transfer_rule rule;
        if (transfer && is_ascii_text(*transfer)) rule.transfer = TRANSFER_ASCII;
        if (chmod) rule.chmod = octal_to_mode(chmod->text().view()) & 07777u;
        rules.set(name->text().view(), rule);
    }
}

}  // namespace

int auto_transfer_resolver::load_rules(const xml_tree& document) {
    transfer_hash extensions;
    transfer_hash names;
    int result = RULES_LOADED;
    if (const xml_node* section = find_path(document, "ext/extensions")) {
        read_section(section, extensions);
        if (const xml_node* names_section = find_path(document, "ext/names")) read_section(names_section, names);
        else result = RULES_MISSING_SECTION;
    } else {
        // The names aren't looked for in this case, so both tables end up empty.
        result = RULES_MISSING_SECTION;
    }
    // The lock covers just the two swaps. The guard is destroyed before the local tables, so the
    // old rules are freed after lookups can run again.
    std::lock_guard<std::mutex> guard(lock);
    extension_rules.swap(extensions);
    name_rules.swap(names);
    return result;
}

int auto_transfer_resolver::load_rules(vxval& path, vxval* error) {
    xml_tree document;
    vxval message("");
    const int parsed = read_xml_file(path, document, nullptr, nullptr, message);
    if (parsed != 0) {
        if (error) *error = message;
        return parsed == 1 ? RULES_CANT_OPEN : RULES_NOT_WELL_FORMED;
    }
    const int result = load_rules(document);
    if (error) {
        if (result == RULES_MISSING_SECTION) {
            error->assign(find_path(document, "ext/extensions") ? "No ext/names section in " : "No ext/extensions section in ");
            error->append(path);
        } else {
            error->assign("");
        }
    }
    return result;
}

transfer_rule auto_transfer_resolver::resolve_transfer(std::string_view name) const {
    std::string extension;
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        // Keeps the dot: "a.tar.GZ" gives ".gz" and "README." gives ".". Extension keys are
        // compared as stored, so one matches only in lower case.
        extension.assign(name.substr(dot));
        for (char& c : extension)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    std::lock_guard<std::mutex> guard(lock);
    if (const transfer_rule* rule = name_rules.find(name)) return *rule;
    if (dot != std::string_view::npos)
        if (const transfer_rule* rule = extension_rules.find(extension)) return *rule;
    return default_rule;
}

size_t auto_transfer_resolver::extension_count() const {
    std::lock_guard<std::mutex> guard(lock);
    return extension_rules.count();
}

size_t auto_transfer_resolver::name_count() const {
    std::lock_guard<std::mutex> guard(lock);
    return name_rules.count();
}
