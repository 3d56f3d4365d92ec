// Icons and type texts of the remote browser from the file-type rules.
#include <gtest/gtest.h>

#include <string>

#include "browsers/remote_icons.h"
#include "tests/support/temp_dir.h"

namespace {

// Besides plain rules this holds an icon file that does not exist, a path that climbs out of the
// icon folder, and an element not named "_" and a number. README.sh matches both a name rule and
// the .sh rule, and shares its icon with .txt.
const char* const rules_text =
    "<ext><extensions>"
    "<_1 name=\".txt\" icon=\"text.ico\" type=\"Text file\"/>"
    "<_2 name=\".zip\" icon=\"missing.ico\" type=\"Archive\"/>"
    "<_3 name=\".sh\" icon=\"script.ico\" type=\"Script\"/>"
    "<_4 name=\".evil\" icon=\"../../etc/passwd\" type=\"Escape\"/>"
    "<other name=\".bin\" icon=\"text.ico\"/>"
    "</extensions><names>"
    "<_1 name=\"Makefile\" icon=\"make.ico\" type=\"Build rules\"/>"
    "<_2 name=\"README.sh\" icon=\"text.ico\" type=\"Read me\"/>"
    "</names></ext>";

// Answers the loader's question whether an icon file is there, so the tests need no real icons and
// exactly three names can get an image.
bool icon_exists(const std::string& f) { return f == "text.ico" || f == "script.ico" || f == "make.ico"; }

// A target that is not empty turns the node into a link by adding the link flag to its mode. The
// fixture passes a null parent for the root.
vxfile_node* add(vxfile_tree& tree, vxfile_node* parent, const std::string& name, bool dir = false,
                 const std::string& target = "", uint32_t mode = 0644) {
    auto* n = new vxfile_node;
    n->name.assign(name.c_str());
    n->is_dir = dir ? 1 : 0;
    n->attributes = mode;
    if (!target.empty()) {
        n->link_target.assign(target.c_str());
        n->attributes |= REMOTE_ATTR_LINK;
    }
    tree.append_child(n, parent);
    return n;
}

// Loads the rules and builds a tree of an unnamed root with the folder "pub", in which the tests
// place their entries.
class remote_icons : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(write_bytes(dir.file("ext.txt"), rules_text));
        std::string message;
        ASSERT_EQ(rules.load_file(dir.file("ext.txt"), icon_exists, nullptr, message), ICON_RULES_LOADED) << message;
        root = add(tree, nullptr, "", true);
        folder = add(tree, root, "pub", true);
    }
    temp_dir dir;
    remote_icon_rules rules;
    vxfile_tree tree;
    vxfile_node* root = nullptr;
    vxfile_node* folder = nullptr;
};

TEST_F(remote_icons, RulesGiveOneImagePerExistingIconFile) {
    // text.ico, script.ico, make.ico: missing files and paths outside the folder get nothing.
    ASSERT_EQ(rules.icon_files().size(), 3u);
    EXPECT_EQ(rules.by_extension(".zip"), nullptr);
    EXPECT_EQ(rules.by_extension(".evil"), nullptr);
    EXPECT_EQ(rules.by_extension(".bin"), nullptr);  // not a rule element
    ASSERT_NE(rules.by_extension(".txt"), nullptr);
    EXPECT_EQ(rules.by_name("README.sh")->offset, rules.by_extension(".txt")->offset);  // one image
    // The images form three equal blocks: plain, link and executable. A block holds the built-in
    // images and one per icon file, so with three files the links start at built-in + 3 and the
    // executables at twice that. An icon's variant is its plain index plus the start of the block.
    EXPECT_EQ(rules.link_images(), remote_builtin_images + 3);
    EXPECT_EQ(rules.exec_images(), 2 * (remote_builtin_images + 3));
}

TEST_F(remote_icons, NodesGetTheirIconAndType) {
    // The offsets are read from the rules, so the table does not depend on the order in which the
    // icon files were numbered.
    const int txt = rules.by_extension(".txt")->offset;
    const int sh = rules.by_extension(".sh")->offset;
    const int make = rules.by_name("Makefile")->offset;
    const int link = rules.link_images(), exec = rules.exec_images();
    // The targets must be in the folder before the links are asked for their icons, because a link
    // is resolved against the entries already in the tree.
    add(tree, folder, "target.txt");
    add(tree, folder, "sub", true);
    add(tree, folder, ".hidden-target");
    // The rows also fix what goes first: a link with mode 0777 takes the link block and not the
    // executable one, and a folder with mode 0755 keeps the plain folder icon.
    struct row {
        const char* name;
        bool dir;
        const char* target;
        uint32_t mode;
        int icon;
        const char* type;
    } cases[] = {
        {"notes.TXT", false, "", 0644, txt, "Text file"},        // extension, any case
        {"Makefile", false, "", 0644, make, "Build rules"},      // name before extension
        {"README.sh", false, "", 0755, exec + txt, "Read me"},   // executable, name rule
        {"run.sh", false, "", 0700, exec + sh, "Script"},
        {"tool", false, "", 0755, exec + ICON_FILE, ""},         // executable without a rule
        {"data.bin", false, "", 0644, ICON_FILE, ""},
        {".profile", false, "", 0644, ICON_DOT_FILE, ""},
        {"docs", true, "", 0755, ICON_FOLDER, ""},
        {"to-sub", true, "sub", 0777, link + ICON_FOLDER, ""},
        {"to-text", false, "target.txt", 0777, link + txt, ""},   // the target's rule
        {"to-hidden", false, ".hidden-target", 0777, link + ICON_DOT_FILE, ""},
        {"dangling", false, "nowhere", 0777, ICON_UNRESOLVED_LINK, ""},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        vxfile_node* n = add(tree, folder, c.name, c.dir, c.target, c.mode);
        EXPECT_EQ(remote_icon_of(n, tree, rules, nullptr, true), c.icon);
        // An empty type in the table means that the text is not compared, not that it has to be
        // empty.
        if (*c.type) {
            EXPECT_EQ(n->type_text.str(), c.type);
        }
        EXPECT_TRUE(n->icon_ready);
    }
    // Without a login the answer is -1, although the extension has a rule.
    vxfile_node* n = add(tree, folder, "x.txt");
    EXPECT_EQ(remote_icon_of(n, tree, rules, nullptr, false), -1);  // not logged in
}

TEST_F(remote_icons, AnUnresolvedLinkShowsItsKindOnceTried) {
    vxfile_node* n = add(tree, folder, "away", true, "/elsewhere/far", 0777);
    EXPECT_EQ(remote_icon_of(n, tree, rules, nullptr, true), ICON_UNRESOLVED_LINK);
    // Marks the link as tried and clears icon_ready, so that the icon is worked out anew. The
    // target is still not in the tree; the folder icon comes from the link's own is_dir.
    n->link_followed = 1;
    n->icon_ready = 0;
    EXPECT_EQ(remote_icon_of(n, tree, rules, nullptr, true), rules.link_images() + ICON_FOLDER);
}

TEST(remote_icon_files, BadFilesAreReported) {
    temp_dir dir;
    // Both sections must be there, though they may be empty. The third text breaks off inside an
    // attribute.
    const std::pair<const char*, int> cases[] = {
        {"<ext><names/></ext>", ICON_RULES_NO_EXTENSIONS},
        {"<ext><extensions/></ext>", ICON_RULES_NO_NAMES},
        {"<ext><extensions><_1 name=\".a\" icon=\"", ICON_RULES_NOT_WELL_FORMED},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(write_bytes(dir.file("ext.txt"), text));
        // New rules for each text, so no result can rest on an earlier load.
        remote_icon_rules rules;
        std::string message;
        EXPECT_EQ(rules.load_file(dir.file("ext.txt"), icon_exists, nullptr, message), expected);
    }
    remote_icon_rules rules;
    std::string message;
    EXPECT_EQ(rules.load_file(dir.file("absent.txt"), icon_exists, nullptr, message), ICON_RULES_CANT_OPEN);
    EXPECT_NE(message.find("absent.txt"), std::string::npos);
}

}  // namespace
