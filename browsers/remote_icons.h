// The remote browser's icons and type texts as data: image positions and texts worked out from
// the file-type rules ("ext.txt"), the node's kind, its permissions and its link target. The
// panel turns the positions into images.
//
// Image list, in order: three small images, nine built-in icons, one image per icon file of
// the rules; then the whole set again with a link mark, then again with an executable mark.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "browsers/file_tree.h"

class vxlang;
#include "text/vxxml.h"

// Positions within one image set.
enum remote_icon_offset : int {
    ICON_PARENT_ROW = 2,
    ICON_FOLDER = 3,
    ICON_FILE = 4,
    ICON_UNRESOLVED_LINK = 5,
    ICON_DOT_FILE = 6,
    ICON_FOLDER_OPEN = 9,
    ICON_FOLDER_UNLISTED = 10,
    ICON_FOLDER_UNLISTED_OPEN = 11,
};
inline constexpr int remote_builtin_images = 12;

// Load results; the message of load_file says which.
enum remote_icon_load : int {
    ICON_RULES_LOADED = 0,
    ICON_RULES_CANT_OPEN = 1,
    ICON_RULES_NOT_WELL_FORMED = 2,
    ICON_RULES_NO_EXTENSIONS = 3,
    ICON_RULES_NO_NAMES = 4,
};

struct remote_icon_rule {
    int offset = ICON_FILE;
    std::string type_text;
};

class remote_icon_rules {
public:
    // Takes the rules of a parsed file. icon_exists tells whether a file of the "icons" folder
    // exists; a rule whose icon is missing gets no entry.
    int load(const xml_tree& document, const std::function<bool(const std::string&)>& icon_exists);
    // Reads and takes the file; on failure message is the user's text (phrases 64 to 67).
    int load_file(const std::string& path, const std::function<bool(const std::string&)>& icon_exists,
                  const vxlang* phrases, std::string& message);

    const remote_icon_rule* by_name(std::string_view name) const;
    const remote_icon_rule* by_extension(std::string_view extension) const;

    // The icon files in image order; the first is image remote_builtin_images.
    const std::vector<std::string>& icon_files() const { return icon_files_; }
    int set_size() const { return remote_builtin_images + static_cast<int>(icon_files_.size()); }
    int link_images() const { return set_size(); }
    int exec_images() const { return 2 * set_size(); }

private:
    std::map<std::string, remote_icon_rule, std::less<>> names_;
    std::map<std::string, remote_icon_rule, std::less<>> extensions_;
    std::vector<std::string> icon_files_;
};

// The image position of a node, with its type_text filled; -1 when not logged in. Kept in the
// node (icon_index, icon_ready) until icon_ready is cleared.
int remote_icon_of(vxfile_node* node, vxfile_tree& tree, const remote_icon_rules& rules, const vxlang* phrases,
                   bool logged_in);
