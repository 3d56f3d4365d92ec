/*
 * Turns a hash of arrays into lines of tagged elements and reads such a file back through the XML
 * reader. Writing builds the whole text in memory before handing it to the atomic replace; reading
 * parses into a tree first and fills the container only when that succeeded.
 */
#include "foundation/keyvalue_file.h"

#include <sys/stat.h>

#include "foundation/files.h"
#include "text/vxxml.h"

int write_key_value_file(vxval& path, vxhash_array& values) {
    vxval text("");
    values.begin();
    vxval key;
    vxarr* array = nullptr;
    while (values.next(key, array)) {
        // A key with two array elements gives two lines with the same tag; a null or empty array
        // gives none.
        for (vxarrnode* node = array ? array->first_node() : nullptr; node; node = node->next) {
            text.append("<");
            text.append(key);
            text.append(">");
            vxval value(node->value);
            value.convert(VX_STRING);
            value.text().xml_escape();
            text.append(value);
            text.append("</");
            text.append(key);
            text.append(">\r\n");
        }
    }
    // Rewriting in place could leave a half-written file behind; the file is replaced whole, and
    // keeps the permissions it had (it may hold secrets readable by its owner only).
    unsigned permissions = default_file_permissions();
    struct stat st;
    path.convert(VX_STRING);
    // stat follows a link, as the replacement does, so the bits come from the file that is really
    // replaced.
    if (::stat(path.c_str(), &st) == 0) permissions = st.st_mode & 07777;
    return replace_file_atomically(path, text, permissions) ? 1 : 0;
}

int read_key_value_file(vxval& path, vxcgi* container) {
    if (!container) return 0;
    xml_tree tree;
    vxval error;
    const int result = read_xml_file(path, tree, nullptr, nullptr, error);
    if (result == 1) {
        container->error_text.assign("Can't open file ");
        container->error_text.append(path);
        return 0;
    }
    if (result != 0) {
        container->error_text = error;
        return 0;
    }
    to_key_values(tree, *container);
    return 1;
}
