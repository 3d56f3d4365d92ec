/*
 * Turns the rules of an XML document into two maps, by whole name and by extension, and picks from
 * them an image position and type text for a node. Loading numbers each distinct icon file after
 * the built-in images, so the set size depends on the rules; remote_icon_of adds an offset within
 * a set to the base of the plain, link or executable set. The result is kept in the node, so after
 * another load icon_ready must be cleared before new positions show.
 */
#include "browsers/remote_icons.h"

#include "config/vxlang.h"
#include "text/vxxml.h"

namespace {

// Only the first two characters count: "_1" and "_25x" are both rules, "_x1" is not.
bool is_rule_element(const xml_node* node) {
    if (node->kind != SGML_EMPTY_TAG) return false;
    const std::string_view name = node->name.text().view();
    return name.size() >= 2 && name[0] == '_' && name[1] >= '0' && name[1] <= '9';
}

std::string phrase_text(const vxlang* phrases, int n) {
    const char* p = phrases ? phrases->phrase(n) : nullptr;
    return p ? p : "";
}

// Cuts at the last dot and keeps it: "Backup.TAR.GZ" gives ".gz", ".profile" gives ".profile".
// Only ASCII letters are lowered, other bytes stay as listed. Rule keys are stored as written, so
// a key needs its dot and lower case to match the result.
std::string lower_extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string out(name.substr(dot));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

}  // namespace

// Everything old is cleared first. Extensions are read before names, so when the names section is
// missing the extension rules are already in force.
int remote_icon_rules::load(const xml_tree& document, const std::function<bool(const std::string&)>& icon_exists) {
    names_.clear();
    extensions_.clear();
    icon_files_.clear();
    std::map<std::string, int, std::less<>> image_of;  // an icon file used twice is one image
    auto read = [&](const xml_node* section, std::map<std::string, remote_icon_rule, std::less<>>& rules) {
        for (const xml_node* node = xml_tree::first_child_of(section); node; node = xml_tree::next_of(node)) {
            if (!is_rule_element(node)) continue;
            const vxval* name = node->attributes.find(std::string_view("name"));
            const vxval* icon = node->attributes.find(std::string_view("icon"));
            if (!name || !icon) continue;
            const std::string file(icon->text().view());
            // Only a plain file name of the icons folder: a rule never reaches elsewhere.
            if (file.empty() || file.find('/') != std::string::npos || file == "." || file == ".." ||
                !icon_exists(file))
                continue;
            // The number is taken before the file is appended: the first file gets 12, the second
            // 13, and a repeat of the first gets 12 again without a new image.
            auto [at, added] = image_of.try_emplace(file, remote_builtin_images + static_cast<int>(icon_files_.size()));
            if (added) icon_files_.push_back(file);
            const vxval* type = node->attributes.find(std::string_view("type"));
            remote_icon_rule rule{at->second, type ? std::string(type->text().view()) : std::string()};
            // A later rule with the same key replaces the earlier one, whose icon file keeps its
            // place in the list so that other positions don't shift.
            rules.insert_or_assign(std::string(name->text().view()), std::move(rule));
        }
    };
    const xml_node* extensions = find_path(document, "ext/extensions");
    if (!extensions) return ICON_RULES_NO_EXTENSIONS;
    read(extensions, extensions_);
    const xml_node* names = find_path(document, "ext/names");
    if (!names) return ICON_RULES_NO_NAMES;
    read(names, names_);
    return ICON_RULES_LOADED;
}

int remote_icon_rules::load_file(const std::string& path, const std::function<bool(const std::string&)>& icon_exists,
                                 const vxlang* phrases, std::string& message) {
    xml_tree document;
    vxval error("");
    vxval file{std::string_view(path)};
    // A failure here returns before load, so the rules of an earlier load stay; a missing section
    // is found only after load has cleared them.
    const int parsed = read_xml_file(file, document, nullptr, nullptr, error);
    if (parsed != 0) {
        if (parsed == 1) {
            message = phrase_text(phrases, 64) + path;
            return ICON_RULES_CANT_OPEN;
        }
        message = phrase_text(phrases, 65) + error.str();
        return ICON_RULES_NOT_WELL_FORMED;
    }
    const int r = load(document, icon_exists);
    if (r == ICON_RULES_NO_EXTENSIONS) message = phrase_text(phrases, 66);
    else if (r == ICON_RULES_NO_NAMES) message = phrase_text(phrases, 67);
    else message.clear();
    return r;
}

const remote_icon_rule* remote_icon_rules::by_name(std::string_view name) const {
    const auto found = names_.find(name);
    return found == names_.end() ? nullptr : &found->second;
}

const remote_icon_rule* remote_icon_rules::by_extension(std::string_view extension) const {
    if (extension.empty()) return nullptr;
    const auto found = extensions_.find(extension);
    return found == extensions_.end() ? nullptr : &found->second;
}

// With 5 icon files a set has 17 images: a link to a folder gets 17 + 3 = 20, an executable file
// without a rule 34 + 4 = 38. The -1 is not stored, so the node is worked out at the first call
// after login.
int remote_icon_of(vxfile_node* node, vxfile_tree& tree, const remote_icon_rules& rules, const vxlang* phrases,
                   bool logged_in) {
    if (!logged_in || !node) return -1;
    if (node->icon_ready) return node->icon_index;
    std::string type;
    int base = 0;
    vxfile_node* target = nullptr;
    if (node->is_link()) {
        type = phrase_text(phrases, 70) + std::string(node->link_target.text().view());
        target = tree.resolve_link(node);
        if (!target) {
            // A followed link without a target node goes by its own is_dir; an unfollowed one
            // takes its picture from the plain set. Both are cached, so following the link later
            // needs icon_ready cleared.
            node->icon_index = node->link_followed ? rules.link_images() + (node->is_dir ? ICON_FOLDER : ICON_FILE)
                                                   : ICON_UNRESOLVED_LINK;
            node->type_text.assign(type.c_str());
            node->icon_ready = 1;
            return node->icon_index;
        }
        base = rules.link_images();
    } else if (!node->is_dir && (node->attributes & 0111u) != 0) {
        // One execute bit of owner, group or others is enough. Folders are left out, since there
        // the bit means search permission.
        base = rules.exec_images();
    }
    int offset = -1;
    const bool folder = target ? target->is_dir != 0 : node->is_dir != 0;
    if (folder) {
        offset = ICON_FOLDER;
        if (type.empty()) type = phrase_text(phrases, 22);
    } else {
        const std::string name(node->name.text().view());
        // The link's own name and extension go before the target's: a link "notes.txt" to
        // "data.bin" takes a ".txt" rule if there is one.
        const remote_icon_rule* rule = rules.by_name(name);
        if (!rule) rule = rules.by_extension(lower_extension(name));
        std::string target_name;
        if (target) target_name = std::string(target->name.text().view());
        if (!rule && target) rule = rules.by_name(target_name);
        if (!rule && target) rule = rules.by_extension(lower_extension(target_name));
        if (rule) {
            offset = rule->offset;
            // A link already has its text, built from its target, and keeps it; the rule gives
            // only the picture.
            if (type.empty()) type = rule->type_text;
        } else if ((!name.empty() && name.front() == '.') || (!target_name.empty() && target_name.front() == '.')) {
            offset = ICON_DOT_FILE;
            if (type.empty()) type = phrase_text(phrases, 71);
        } else {
            // A link's target without a rule of its own and not a dot-file shows the plain
            // file picture too; working it out again through the target could loop.
            offset = ICON_FILE;
        }
    }
    node->icon_index = base + offset;
    // Empty for a plain file that matched no rule and has no leading dot.
    node->type_text.assign(type.c_str());
    node->icon_ready = 1;
    return node->icon_index;
}
