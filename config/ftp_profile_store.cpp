/*
 * Converts the site tree to XML and back. Reading parses the document, walks its elements without
 * recursion, makes a record for each element the placement rules admit and replaces the caller's
 * tree only when the walk is done. Writing walks the records in the same order, lays the tags out
 * through line_builder, joins the serialized chunks into one byte string and hands that to an
 * atomic file replacement. Passwords pass through the cipher and base64 in both directions, so
 * loading needs the key that saving used. Text nodes that writing adds for layout are skipped on
 * reading.
 */
#include "config/ftp_profile_store.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/encoders.h"
#include "foundation/files.h"
#include "foundation/password_cipher.h"
#include "foundation/secure_buffer.h"

namespace {

// ---- reading

const vxval* attribute(const xml_node* element, std::string_view name) {
    return element->attributes.find(name);
}

// Decimal text with an optional sign; stops at the first other character, saturates at the
// 32-bit limits.
int32_t decimal(const vxval& value) {
    const std::string_view text = value.text().view();
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t number = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        number = number * 10 + (text[i] - '0');
        // The bound is one above INT32_MAX, so number can't overflow however many digits follow.
        // That extra one lets "-2147483648" through whole, while "2147483648" is brought down to
        // 2147483647 below.
        if (number > static_cast<int64_t>(INT32_MAX) + 1) break;
    }
    if (negative) number = -number;
    if (number > INT32_MAX) return INT32_MAX;
    if (number < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(number);
}

// An absent attribute leaves the field at the default the record was made with. The conversion
// gives the field string type whatever type the attribute value had.
void read_text(const xml_node* element, std::string_view name, vxval& field) {
    if (const vxval* value = attribute(element, name)) {
        field = *value;
        field.convert(VX_STRING);
    }
}

template <class Number>
void read_number(const xml_node* element, std::string_view name, Number& field) {
    if (const vxval* value = attribute(element, name)) field = static_cast<Number>(decimal(*value));
}

void read_flag(const xml_node* element, std::string_view name, uint8_t& field) {
    // Text that doesn't begin with a number counts as 0, so "yes" clears the flag; "2" and "-1"
    // both set it to 1.
    if (const vxval* value = attribute(element, name)) field = decimal(*value) != 0 ? 1 : 0;
}

// The stored form back to the clear password; empty when it does not decipher.
void read_password(const vxval& stored, const vxval& key, vxval& out) {
    vxval record;
    base64_decode(stored, record);
    vxval plain("");
    // Whatever a failed decipher leaves in plain is dropped, so the record gets a whole password
    // or an empty one.
    if (!decipher(record, plain, key)) plain.assign("");
    out = std::move(plain);
    wipe_value(record);
}

// Returns 0 for text, end tags and unknown names, and build_profiles then passes over the node
// with its subtree. An empty-element tag is as good as a start tag here, so a site without
// children may be written either way.
int kind_of(const xml_node* element) {
    if (element->kind != SGML_START_TAG && element->kind != SGML_EMPTY_TAG) return 0;
    const vxchar& name = element->name.text();
    if (name == "group") return PROFILE_GROUP;
    if (name == "site") return PROFILE_SITE;
    if (name == "bookmark") return PROFILE_BOOKMARK;
    return 0;
}

std::unique_ptr<ftp_profile> make_record(const xml_node* element, int kind, const vxval& key,
                                         const vxlang* phrases) {
    auto record = std::make_unique<ftp_profile>();
    record->kind = static_cast<int16_t>(kind);
    read_text(element, "label", record->label);
    if (kind == PROFILE_SITE) {
        read_text(element, "host", record->host);
        read_number(element, "host_port", record->host_port);
        read_text(element, "user_name", record->user_name);
        if (const vxval* stored = attribute(element, "password")) read_password(*stored, key, record->password);
        read_flag(element, "anonymous_login", record->anonymous_login);
        read_flag(element, "save_password", record->save_password);
        read_text(element, "list_params", record->list_params);
        read_number(element, "time_difference_set", record->time_difference_set);
        read_text(element, "proxy_key", record->proxy_key);
        read_text(element, "custom_commands", record->custom_commands);
        read_number(element, "encryption", record->encryption);
        if (record->encryption < 0 || record->encryption > 3) record->encryption = 0;
        read_number(element, "list_mode", record->list_mode);
        if (record->list_mode < 0 || record->list_mode > 2) record->list_mode = 0;
        read_text(element, "charset", record->charset);
        // Runs after the login fields are read: it needs anonymous_login, and it replaces the
        // stored user name and password with the phrases.
        apply_anonymous(*record, phrases);
    }
    if (kind == PROFILE_SITE || kind == PROFILE_BOOKMARK) {
        read_text(element, "directory", record->directory);
        read_text(element, "local_dir", record->local_dir);
    }
    return record;
}

// The first element of the document (a declaration or text before it is passed over).
const xml_node* top_element(const xml_tree& document) {
    for (const xml_node* node = document.root; node; node = xml_tree::next_of(node))
        if (node->kind == SGML_START_TAG || node->kind == SGML_EMPTY_TAG) return node;
    return nullptr;
}

// ---- writing

// Builds the document line by line: each tag on its own line, indented with one TAB per level.
// The line break and indent before a tag are one text node placed just before it; the level
// keeps its last node, so appending never walks a sibling chain.
class line_builder {
public:
    explicit line_builder(xml_tree& tree) : tree_(tree) {}

    void open(std::unique_ptr<xml_node> tag) {
        xml_node* placed = line(std::move(tag));
        // The new level is pushed after the tag is placed, since the tag itself belongs to the
        // level around it. What follows becomes its children until close.
        levels_.push_back({placed, nullptr});
    }
    void close(std::string_view name) {
        // Pops first, so the end tag becomes a sibling of its start tag with the same indent. The
        // bottom level stays, because line and add rely on levels_ never being empty.
        if (levels_.size() > 1) levels_.pop_back();
        auto end = std::make_unique<xml_node>();
        end->kind = SGML_END_TAG;
        end->name.assign_bytes(name.data(), static_cast<int>(name.size()));
        line(std::move(end));
    }
    void empty(std::unique_ptr<xml_node> tag) { line(std::move(tag)); }
    // The line break after the last tag.
    void finish() {
        if (started_) text(0, true);
    }

private:
    struct level {
        xml_node* parent;
        xml_node* last;
    };
    // The indent stops growing at some depth: past it a line per tag is all that helps the
    // reader, and a file of a very deep tree would otherwise grow with the square of its depth.
    static constexpr size_t max_indent_depth = 64;

    xml_node* line(std::unique_ptr<xml_node> tag) {
        const size_t depth = std::min(levels_.size() - 1, max_indent_depth);
        // The first tag, at depth 0, gets no text node before it. A site in a group under sites
        // has depth 2 and is preceded by a line break and two tabs.
        if (started_ || depth > 0) text(depth, started_);
        started_ = true;
        return add(std::move(tag));
    }
    xml_node* add(std::unique_ptr<xml_node> node) {
        level& current = levels_.back();
        xml_node* placed = node.release();
        if (current.last) tree_.insert_after(placed, current.last);
        else if (current.parent) tree_.append_child(placed, current.parent);
        else tree_.append_top(placed);
        current.last = placed;
        return placed;
    }
    void text(size_t tabs, bool line_break) {
        auto node = std::make_unique<xml_node>();
        node->kind = SGML_TEXT;
        vxchar raw;
        raw.reserve(static_cast<int>(tabs) + 2);
        if (line_break) raw.append_bytes("\r\n", 2);
        for (size_t i = 0; i < tabs; ++i) raw.append_byte('\t');
        node->raw.take_text(raw);
        add(std::move(node));
    }

    xml_tree& tree_;
    std::vector<level> levels_{{nullptr, nullptr}};
    bool started_ = false;
};

std::unique_ptr<xml_node> tag(const char* name, int kind) {
    auto node = std::make_unique<xml_node>();
    node->kind = kind;
    node->name.assign(name);
    return node;
}

// Names and values alternate in attribute_list, so the two pushes must stay together; the order of
// the calls is the order of the pairs.
void put(xml_node& tag, const char* name, const vxval& value) {
    tag.attribute_list.push_copy(vxval(name));
    tag.attribute_list.push_copy(value);
}

// A value that isn't a string counts as having text, even a zero.
bool has_text(const vxval& value) {
    return value.is_string() ? !value.text().empty() : true;
}

const char* element_name(int kind) {
    switch (kind) {
        case PROFILE_GROUP: return "group";
        case PROFILE_SITE: return "site";
        case PROFILE_BOOKMARK: return "bookmark";
        default: return nullptr;
    }
}

std::unique_ptr<xml_node> site_tag(const ftp_profile& site, const vxval& key) {
    auto node = tag("site", SGML_START_TAG);
    put(*node, "label", site.label);
    put(*node, "host", site.host);
    put(*node, "host_port", vxval(static_cast<int>(site.host_port)));
    put(*node, "user_name", site.user_name);
    put(*node, "anonymous_login", vxval(site.anonymous_login ? 1 : 0));
    put(*node, "save_password", vxval(site.save_password ? 1 : 0));
    // An anonymous site stores no password, since apply_anonymous fills it from the phrases on
    // loading. An empty password is written as an empty attribute without going through encipher.
    if (site.save_password && !site.anonymous_login) {
        vxval plain(site.password);
        plain.convert(VX_STRING);
        if (plain.text().empty()) {
            put(*node, "password", vxval(""));
        } else {
            // Never in the clear: without a key to encipher with, the password is left out.
            vxval record;
            if (encipher(plain, record, key)) {
                vxval stored;
                base64_encode(record, stored, true);
                put(*node, "password", stored);
            }
            wipe_value(record);
        }
        wipe_value(plain);
    }
    if (has_text(site.directory)) put(*node, "directory", site.directory);
    if (has_text(site.local_dir)) put(*node, "local_dir", site.local_dir);
    if (has_text(site.list_params)) put(*node, "list_params", site.list_params);
    // Results 1 and 2 hold for one run only and are written as 0, so the next load detects again;
    // 4 is kept.
    put(*node, "time_difference_set",
        vxval(site.time_difference_set == TIME_DIFFERENCE_NEVER ? TIME_DIFFERENCE_NEVER : TIME_DIFFERENCE_DETECT));
    if (has_text(site.proxy_key)) put(*node, "proxy_key", site.proxy_key);
    if (has_text(site.custom_commands)) put(*node, "custom_commands", site.custom_commands);
    if (site.encryption != 0) put(*node, "encryption", vxval(site.encryption));
    if (site.list_mode != 0) put(*node, "list_mode", vxval(site.list_mode));
    if (has_text(site.charset)) put(*node, "charset", site.charset);
    return node;
}

std::unique_ptr<xml_node> record_tag(const ftp_profile& record, const vxval& key) {
    switch (record.kind) {
        case PROFILE_GROUP: {
            auto node = tag("group", SGML_START_TAG);
            put(*node, "label", record.label);
            return node;
        }
        case PROFILE_SITE: return site_tag(record, key);
        default: {
            auto node = tag("bookmark", SGML_EMPTY_TAG);
            put(*node, "label", record.label);
            put(*node, "directory", record.directory);
            put(*node, "local_dir", record.local_dir);
            return node;
        }
    }
}

void build_document(const ftp_profile_tree& tree, const vxval& key, xml_tree& document) {
    const ftp_profile* top = tree.root;
    if (!top) return;
    line_builder lines(document);
    lines.open(tag("sites", SGML_START_TAG));
    // Depth-first without recursion: descend into groups and sites, close them on the way up.
    const ftp_profile* node = ftp_profile_tree::first_child_of(top);
    while (node) {
        const char* name = element_name(node->kind);
        if (node->kind == PROFILE_GROUP || node->kind == PROFILE_SITE) {
            lines.open(record_tag(*node, key));
            if (node->first_child) {
                node = ftp_profile_tree::first_child_of(node);
                continue;
            }
            lines.close(name);
        } else if (name) {
            lines.empty(record_tag(*node, key));
        }
        // Climbs until a record has a next sibling, closing each group or site it leaves. Take a
        // last group G holding site S with the sole bookmark B: after B the climb closes the site,
        // then the group, and stops at top, which ends the walk. Only groups and sites are
        // descended into, so element_name has a name for each one closed here.
        while (node != top && !node->next) {
            node = ftp_profile_tree::parent_of(node);
            if (node != top) lines.close(element_name(node->kind));
        }
        node = node == top ? nullptr : ftp_profile_tree::next_of(node);
    }
    lines.close("sites");
    lines.finish();
}

}  // namespace

int build_profiles(const xml_tree& document, const vxval& key, const vxlang* phrases, ftp_profile_tree& tree) {
    ftp_profile_tree built;
    ftp_profile* top = reset_profiles(built, phrases);

    // Each open element of the walk with the record made for it and that record's last child,
    // so that a record is appended without walking its siblings.
    struct open_element {
        const xml_node* element;
        ftp_profile* record;
        ftp_profile* last_child;
    };
    const xml_node* document_top = top_element(document);
    std::vector<open_element> open;
    // The document's top element stands for the top group whatever its name; without one, the
    // result is the top group alone.
    if (document_top) open.push_back({document_top, top, nullptr});

    const xml_node* node = document_top ? xml_tree::first_child_of(document_top) : nullptr;
    while (node) {
        while (!open.empty() && open.back().element != node->parent) open.pop_back();
        // The loop above drops finished elements until the parent of node is on top: after the
        // last bookmark of one site, reaching the next site in the group pops the first.
        if (open.empty()) break;
        open_element& parent = open.back();
        const int kind = kind_of(node);
        // A refused element takes its subtree with it: a group inside a site is passed over along
        // with the sites in it, and they don't move up a level.
        if (kind == 0 || !may_hold(parent.record, kind)) {
            node = xml_tree::next_skipping_children(node);
        } else {
            std::unique_ptr<ftp_profile> made = make_record(node, kind, key, phrases);
            ftp_profile* record = made.release();
            if (parent.last_child) built.insert_after(record, parent.last_child);
            else built.append_child(record, parent.record);
            // Must come before push_back, which may reallocate open and leave parent dangling.
            parent.last_child = record;
            if (kind == PROFILE_BOOKMARK) {
                node = xml_tree::next_skipping_children(node);
            } else {
                open.push_back({node, record, nullptr});
                node = xml_tree::next_preorder(node);
            }
        }
        // The walk ends where the top element's subtree does.
        if (node && node->parent == nullptr) node = nullptr;
    }
    tree = std::move(built);
    return PROFILES_LOADED;
}

int load_profiles(vxval& path, const vxval& key, const vxlang* phrases, ftp_profile_tree& tree, vxval* error) {
    xml_tree document;
    vxval message("");
    const int result = read_xml_file(path, document, nullptr, nullptr, message);
    if (error) *error = message;
    // A file that can't be opened counts as an empty site list and yields just the top group,
    // while a parse failure below leaves tree untouched, so that the caller's records aren't lost.
    if (result == 1) {
        reset_profiles(tree, phrases);
        return PROFILES_CANT_OPEN;
    }
    if (result != 0) return PROFILES_NOT_WELL_FORMED;
    // Saving never writes bytes without an element: such a file was cut short or is not ours.
    if (!top_element(document) && file_size_of(path) > 0) {
        if (error) {
            error->assign("No site elements in ");
            error->append(path);
        }
        return PROFILES_NOT_WELL_FORMED;
    }
    return build_profiles(document, key, phrases, tree);
}

bool profiles_document(const ftp_profile_tree& tree, const vxval& key, vxval& out) {
    xml_tree document;
    build_document(tree, key, document);
    vxarr chunks;
    write_xml(document, chunks);
    // Adds in 64 bits, so that a sum past INT_MAX is caught by the test below and doesn't wrap;
    // after that test the cast to int loses nothing.
    int64_t total = 0;
    for (const vxarrnode* chunk = chunks.first_node(); chunk; chunk = chunk->next)
        total += chunk->value.text().length();
    out.assign("");
    // A byte string holds less than 2 GiB; a document that does not fit is not cut short.
    if (total >= INT_MAX) return false;
    vxchar bytes;
    if (total > 0 && !bytes.reserve(static_cast<int>(total))) return false;
    for (const vxarrnode* chunk = chunks.first_node(); chunk; chunk = chunk->next) bytes.append(chunk->value.text());
    // Catches an append that fell short; out is still the empty string then, as on the other
    // failing paths.
    if (bytes.length() != total) return false;
    out.take_text(bytes);
    return true;
}

int save_profiles(const ftp_profile_tree& tree, vxval& path, const vxval& key) {
    vxval bytes;
    // The whole document is built in memory before the file is touched, so a failed build leaves
    // the stored file as it was.
    if (!profiles_document(tree, key, bytes)) return PROFILES_NOT_SAVED;
    // Mode 0600 lets only the owner read and write the file, which holds the enciphered passwords.
    const bool written = replace_file_atomically(path, bytes, 0600);
    return written ? PROFILES_SAVED : PROFILES_NOT_SAVED;
}
