/*
 * Fills in the parts of a node that come from its name or from the local disk, and turns attribute
 * bits into column text. A path is read through read_local_entry first, and only a successful read
 * reaches the node. The extension is derived separately, from whatever name the node holds at that
 * moment.
 */
#include "browsers/file_node.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "browsers/local_entry.h"

void extension_of(std::string_view name, vxval& out) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        out.assign("");
        return;
    }
    // The dot stays in the result: "Photo.JPG" gives ".jpg", "a.tar.gz" gives ".gz", and
    // ".profile" is all extension.
    out.assign_bytes(name.data() + dot, static_cast<int>(name.size() - dot));
    // ASCII only, in place: the extension was just made a string.
    char* p = out.text().data();
    for (int i = 0; i < out.text().length(); ++i)
        if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
}

void vxfile_node::set_extension_from_name() {
    name.convert(VX_STRING);
    extension_of(name.text().view(), extension);
}

bool vxfile_node::fill_from_local_path(std::string_view path) {
    if (path.empty()) return false;
    std::string p(path);
    // The size test keeps "/" itself from becoming empty.
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    // c_str() would end at an embedded NUL, so a different, shorter path would be read.
    if (p.find('\0') != std::string::npos) return false;
    const size_t slash = p.rfind('/');
    const std::string_view base =
        slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
    local_entry entry;
    if (!read_local_entry(AT_FDCWD, p.c_str(), base, entry)) return false;
    // Written only after the read succeeded, so a failure leaves the node as it was.
    name.assign_bytes(p.data(), static_cast<int>(p.size()));
    entry.apply_to(*this);
    return true;
}

vxval attribute_letters(uint32_t attributes) {
    static constexpr struct {
        uint32_t bit;
        char letter;
    } letters[] = {
        {FILE_ATTR_ARCHIVE, 'A'},  {FILE_ATTR_COMPRESSED, 'C'}, {FILE_ATTR_DIRECTORY, 'D'},
        {FILE_ATTR_HIDDEN, 'H'},   {FILE_ATTR_OFFLINE, 'O'},    {FILE_ATTR_READONLY, 'R'},
        {FILE_ATTR_SYSTEM, 'S'},   {FILE_ATTR_TEMPORARY, 'T'},
    };
    vxval out("");
    // Table order decides letter order: 0x21 gives "AR".
    for (const auto& l : letters)
        if (attributes & l.bit) out.append_byte(static_cast<unsigned char>(l.letter));
    return out;
}
