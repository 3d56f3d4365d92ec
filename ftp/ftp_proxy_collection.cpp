/*
 * Keeps the proxies of the settings as separately owned records and carries them to and from their
 * XML block. read_block fills the collection with passwords still in stored form,
 * decipher_passwords makes them clear once the master key is there, and write_block accepts either
 * form. The default is held as a key, not a pointer, so default_proxy looks it up at each call and
 * may find nothing.
 */
#include "ftp/ftp_proxy_collection.h"

#include <string_view>
#include <utility>

#include "foundation/encoders.h"
#include "foundation/secure_buffer.h"

namespace {

// "<indent><name>text</name>" and CR LF; the text is written as it stands.
void push_line(vxarr& lines, std::string_view indent, std::string_view name, const vxval& text) {
    vxval line(indent);
    line.append("<");
    line.append(name);
    line.append(">");
    line.append(text);
    line.append("</");
    line.append(name);
    line.append(">\r\n");
    lines.push(line);
}

// Escapes a copy, because xml_escape changes the text in place and the record must keep its plain
// value.
void push_escaped(vxval& chunk, const vxval& value) {
    vxval text(value);
    text.convert(VX_STRING);
    text.text().xml_escape();
    chunk.append(text);
}

void push_escaped_line(vxarr& lines, std::string_view indent, std::string_view name, const vxval& value) {
    vxval escaped("");
    push_escaped(escaped, value);
    push_line(lines, indent, name, escaped);
}

void push_base64_line(vxarr& lines, std::string_view indent, std::string_view name, const vxval& bytes) {
    vxval text;
    base64_encode(bytes, text, false);
    push_line(lines, indent, name, text);
}

void push_number_line(vxarr& lines, std::string_view indent, std::string_view name, int32_t number) {
    vxval text(static_cast<int>(number));
    text.convert(VX_STRING);
    push_line(lines, indent, name, text);
}

// The text of a child element; false when there is no such child.
bool child_text(const xml_tree& tree, xml_node* parent, std::string_view name, vxval& out) {
    return get_path_text(tree, name, parent, out) == 0;
}

}  // namespace

ftp_proxy_collection::ftp_proxy_collection(const ftp_proxy_collection& other)
    : default_key(other.default_key), default_proxy_type(other.default_proxy_type) {
    proxies_.reserve(other.proxies_.size());
    for (const auto& p : other.proxies_) proxies_.push_back(std::make_unique<ftp_proxy>(*p));
}

ftp_proxy_collection& ftp_proxy_collection::operator=(const ftp_proxy_collection& other) {
    if (this != &other) {
        // The copy is complete before this object changes, so a failed allocation leaves the old
        // collection whole. The move then replaces the records, and pointers to the old ones
        // become invalid.
        ftp_proxy_collection copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Records sit behind unique_ptr, so the returned pointer survives later additions; clear() or an
// assignment to the collection ends it.
ftp_proxy* ftp_proxy_collection::at(int index) const noexcept {
    if (index < 0 || index >= count()) return nullptr;
    return proxies_[static_cast<size_t>(index)].get();
}

void ftp_proxy_collection::clear() noexcept {
    // Must come before proxies_.clear(), after which the password memory can no longer be reached.
    for (auto& p : proxies_) wipe_value(p->proxy_password);
    proxies_.clear();
    default_key.assign("");
    default_proxy_type = PROXY_USE_NONE;
}

// Compares converted copies, so neither the argument nor a record changes. With duplicate keys the
// first in collection order wins.
ftp_proxy* ftp_proxy_collection::find(const vxval& key) const {
    vxval wanted(key);
    wanted.convert(VX_STRING);
    for (const auto& p : proxies_) {
        vxval own(p->key);
        own.convert(VX_STRING);
        if (own.text() == wanted.text()) return p.get();
    }
    return nullptr;
}

ftp_proxy* ftp_proxy_collection::default_proxy() const {
    vxval key(default_key);
    key.convert(VX_STRING);
    // An empty key must not reach find, where it would match a proxy whose own key is empty.
    if (key.text().empty()) return nullptr;
    return find(key);
}

// Membership is tested by address: null, or a copy of a proxy held elsewhere, leaves no default
// even if its key is the same.
void ftp_proxy_collection::set_default(const ftp_proxy* proxy) {
    default_key.assign("");
    for (const auto& p : proxies_) {
        if (p.get() == proxy) {
            default_key = p->key;
            default_key.convert(VX_STRING);
            return;
        }
    }
}

ftp_proxy* ftp_proxy_collection::add_new() {
    auto proxy = std::make_unique<ftp_proxy>();
    // Counts on from the last proxy, not from the highest counter: after counters 5 and 2 the new
    // key gets 3, and its time and random bytes set it apart from older keys.
    make_proxy_key(proxies_.empty() ? nullptr : &proxies_.back()->key, proxy->key);
    proxies_.push_back(std::move(proxy));
    return proxies_.back().get();
}

int ftp_proxy_collection::write_block(vxarr& lines, const vxval& master_key) const {
    // Lines gather here and reach the caller's list after the last password is done, so the early
    // return below adds nothing to it.
    vxarr block;
    block.push(vxval("<proxies>\r\n"));
    vxval key(default_key);
    key.convert(VX_STRING);
    push_base64_line(block, "  ", "default", key);
    push_number_line(block, "  ", "default_proxy_type", default_proxy_type);
    for (const auto& p : proxies_) {
        vxval password;
        if (!stored_password(*p, master_key, password)) return 1;
        block.push(vxval("  <proxy>\r\n"));
        vxval own_key(p->key);
        own_key.convert(VX_STRING);
        push_base64_line(block, "    ", "key", own_key);
        push_escaped_line(block, "    ", "label", p->label);
        push_number_line(block, "    ", "type", p->type);
        push_escaped_line(block, "    ", "proxy_host", p->proxy_host);
        push_number_line(block, "    ", "proxy_port", p->proxy_port);
        push_escaped_line(block, "    ", "proxy_username", p->proxy_username);
        // A stored form read from the file may hold anything; Base64 needs no escaping.
        push_escaped_line(block, "    ", "proxy_password", password);
        push_escaped_line(block, "    ", "ftp_command", p->ftp_command);
        block.push(vxval("  </proxy>\r\n"));
    }
    block.push(vxval("</proxies>\r\n"));
    vxval line;
    while (block.pop(line)) lines.push(line);
    return 0;
}

int ftp_proxy_collection::read_block(const xml_tree& tree, xml_node* block) {
    // Tested before clear(), so a missing block keeps the current collection.
    if (!block) return 1;
    clear();
    vxval text;
    // The default is held aside until the proxies are read, because find needs them in place.
    vxval wanted_default("");
    if (child_text(tree, block, "default", text)) base64_decode(text, wanted_default);
    if (child_text(tree, block, "default_proxy_type", text)) default_proxy_type = text.as_int();
    for (xml_node* node = xml_tree::first_child_of(block); node; node = xml_tree::next_of(node)) {
        if (!((node->kind == SGML_START_TAG || node->kind == SGML_EMPTY_TAG) && node->name.text() == "proxy")) continue;
        auto proxy = std::make_unique<ftp_proxy>();
        vxval key_text, type_text;
        // These four children are required; when one is missing the unfinished proxy is freed and
        // the loop goes on. The children read further down are optional: without proxy_port the
        // port stays 21.
        if (!child_text(tree, node, "key", key_text) || !child_text(tree, node, "label", proxy->label) ||
            !child_text(tree, node, "type", type_text) || !child_text(tree, node, "proxy_host", proxy->proxy_host))
            continue;
        base64_decode(key_text, proxy->key);
        proxy->key.convert(VX_STRING);
        proxy->type = type_text.as_int();
        if (child_text(tree, node, "proxy_port", text)) proxy->proxy_port = text.as_int();
        child_text(tree, node, "proxy_username", proxy->proxy_username);
        child_text(tree, node, "proxy_password", proxy->proxy_password);
        // An empty password is not marked, as there is nothing to decipher.
        proxy->password_enciphered = !proxy->proxy_password.text().empty();
        child_text(tree, node, "ftp_command", proxy->ftp_command);
        proxies_.push_back(std::move(proxy));
    }
    // A default that names none of the proxies read is dropped, and default_key stays empty from
    // clear().
    if (ftp_proxy* found = find(wanted_default)) set_default(found);
    return 0;
}

// Calling this again does no harm to clear passwords: the first success resets the flag, so they
// are passed over and not counted.
int ftp_proxy_collection::decipher_passwords(const vxval& master_key) {
    int done = 0;
    for (auto& p : proxies_)
        if (decipher_password(*p, master_key)) ++done;
    return done;
}
