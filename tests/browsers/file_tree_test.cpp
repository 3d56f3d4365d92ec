#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "browsers/file_tree.h"
#include "ftp/listing_parser.h"

namespace {

vxfile_node* add(vxfile_tree& tree, vxfile_node* parent, const std::string& name, bool dir = false,
                 const std::string& target = "") {
    auto* n = new vxfile_node;
    n->name.assign(name.c_str());
    n->set_extension_from_name();
    n->is_dir = dir ? 1 : 0;
    if (!target.empty()) {
        n->link_target.assign(target.c_str());
        n->attributes = REMOTE_ATTR_LINK;
        n->is_dir = 1;  // a listed link counts as a folder until resolved
    }
    tree.append_child(n, parent);
    return n;
}

std::string name_of(const vxfile_node* n) { return n ? n->name.text().str() : "(null)"; }

// The names of a sibling chain, checking every link on the way.
std::vector<std::string> chain(const vxfile_node* first, const vxfile_node* parent) {
    std::vector<std::string> names;
    const vxnode* prev = first ? first->prev : nullptr;
    for (const vxfile_node* n = first; n; n = n->next_node()) {
        EXPECT_EQ(n->prev, prev) << "prev link of " << name_of(n);
        EXPECT_EQ(n->parent, parent) << "parent link of " << name_of(n);
        names.push_back(name_of(n));
        prev = n;
    }
    return names;
}

std::vector<std::string> children(const vxfile_node* folder) {
    return chain(folder->first_child_node(), folder);
}

using names = std::vector<std::string>;

// The remote tree of a small server: root "" with pub/, pub/docs/, a file and some links.
class remote_tree : public ::testing::Test {
public:
    void SetUp() override {
        root = add(tree, nullptr, "", true);
        pub = add(tree, root, "pub", true);
        docs = add(tree, pub, "docs", true);
        readme = add(tree, docs, "README");
        a_txt = add(tree, pub, "a.txt");
        etc = add(tree, root, "etc", true);
    }

    vxfile_tree tree;
    vxfile_node* root = nullptr;
    vxfile_node* pub = nullptr;
    vxfile_node* docs = nullptr;
    vxfile_node* readme = nullptr;
    vxfile_node* a_txt = nullptr;
    vxfile_node* etc = nullptr;
};

}  // namespace

TEST(file_node, new_node_defaults_and_extension_rule) {
    vxfile_node n;
    EXPECT_EQ(n.needs_listing, 1);
    EXPECT_EQ(n.icon_index, 0);
    EXPECT_EQ(n.is_dir, 0);
    EXPECT_EQ(n.size, 0u);
    EXPECT_TRUE(n.name.is_string());

    const struct {
        const char* name;
        const char* extension;
    } cases[] = {
        {"a.TXT", ".txt"}, {"archive.tar.GZ", ".gz"}, {"README", ""}, {".profile", ".profile"},
        {"trailing.", "."}, {"", ""},
    };
    for (const auto& c : cases) {
        n.name.assign(c.name);
        n.set_extension_from_name();
        EXPECT_EQ(n.extension.text().str(), c.extension) << c.name;
    }

    n.size = (5ULL << 30) + 7;  // 5 GiB and a bit
    EXPECT_EQ(n.size_high(), 1u);
    EXPECT_EQ(n.size_low(), (1u << 30) + 7);
}

TEST(file_node, attribute_letters_follow_the_fixed_order) {
    const struct {
        uint32_t bits;
        const char* letters;
    } cases[] = {
        {0x1 | 0x2 | 0x20, "AHR"},  // read-only hidden archive
        {0, ""},
        {0x20 | 0x800 | 0x10 | 0x2 | 0x1000 | 0x1 | 0x4 | 0x100, "ACDHORST"},
        {0x80 | 0x400, ""},  // bits without a letter
    };
    for (const auto& c : cases) EXPECT_EQ(attribute_letters(c.bits).str(), c.letters) << c.bits;
}

TEST(file_tree, insert_forms_and_unlink_keep_every_link_right) {
    vxfile_tree tree;
    vxfile_node* a = new vxfile_node;
    a->name.assign("a");
    tree.append_top(a);
    EXPECT_EQ(tree.root, a);
    vxfile_node* b = new vxfile_node;
    b->name.assign("b");
    tree.append_top(b);
    EXPECT_EQ(chain(tree.root, nullptr), (names{"a", "b"}));

    auto make = [](const char* name) {
        auto* n = new vxfile_node;
        n->name.assign(name);
        return n;
    };
    tree.append_child(make("x2"), a);
    tree.insert_first_child(make("x1"), a);
    tree.append_child(make("x4"), a);
    tree.insert_after(make("x3"), a->first_child_node()->next_node());
    EXPECT_EQ(children(a), (names{"x1", "x2", "x3", "x4"}));

    // Unlinking the first child moves first_child; the former parent and next come back.
    vxfile_node* x1 = a->first_child_node();
    vxfile_node* former_parent = nullptr;
    vxfile_node* former_next = nullptr;
    tree.unlink(x1, &former_parent, &former_next);
    EXPECT_EQ(former_parent, a);
    EXPECT_EQ(name_of(former_next), "x2");
    EXPECT_EQ(x1->parent, nullptr);
    EXPECT_EQ(x1->next, nullptr);
    EXPECT_EQ(x1->prev, nullptr);
    EXPECT_EQ(children(a), (names{"x2", "x3", "x4"}));
    delete x1;

    // Unlinking the root moves root to its next sibling.
    tree.unlink(a, &former_parent, &former_next);
    EXPECT_EQ(former_parent, nullptr);
    EXPECT_EQ(former_next, b);
    EXPECT_EQ(tree.root, b);
    EXPECT_EQ(b->prev, nullptr);
    tree.append_top(a);  // back in, with its children
    EXPECT_EQ(chain(tree.root, nullptr), (names{"b", "a"}));

    // A middle child and then a whole subtree go.
    vxfile_node* x3 = tree.find_path("x3", a);
    ASSERT_NE(x3, nullptr);
    tree.append_child(make("deep"), x3);
    tree.remove(x3);
    EXPECT_EQ(children(a), (names{"x2", "x4"}));
    tree.remove_children(a);
    EXPECT_EQ(a->first_child, nullptr);
    tree.clear();
    EXPECT_EQ(tree.root, nullptr);
}

TEST_F(remote_tree, find_path) {
    const struct {
        const char* path;
        vxfile_node* remote_tree::*start;  // null member: no start node
        vxfile_node* remote_tree::*expected;
    } cases[] = {
        {"/", &remote_tree::docs, &remote_tree::root},
        {"/pub/docs/README", nullptr, &remote_tree::readme},
        {"//pub///a.txt/", &remote_tree::etc, &remote_tree::a_txt},
        {"docs/README", &remote_tree::pub, &remote_tree::readme},
        {"", &remote_tree::pub, &remote_tree::pub},
        {"/PUB", nullptr, nullptr},  // case matters
        {"/pub/nothing", nullptr, nullptr},
        {"pub", nullptr, nullptr},  // without a start: among the top level, which holds only the root
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        vxfile_node* start = c.start ? this->*c.start : nullptr;
        vxfile_node* expected = c.expected ? this->*c.expected : nullptr;
        EXPECT_EQ(tree.find_path(c.path, start), expected) << c.path;
    }
    // The top level is searched when there is no start node.
    EXPECT_EQ(tree.find_path("", nullptr), nullptr);
    vxfile_tree flat;
    vxfile_node* one = add(flat, nullptr, "one", true);
    vxfile_node* two = add(flat, nullptr, "two", true);
    vxfile_node* inner = add(flat, two, "inner");
    EXPECT_EQ(flat.find_path("two", nullptr), two);
    EXPECT_EQ(flat.find_path("two/inner", nullptr), inner);
    EXPECT_EQ(flat.find_path("/", nullptr), one);
}

TEST_F(remote_tree, node_path) {
    EXPECT_EQ(vxfile_tree::node_path(root).str(), "/");
    EXPECT_EQ(vxfile_tree::node_path(pub).str(), "/pub");
    EXPECT_EQ(vxfile_tree::node_path(docs).str(), "/pub/docs");
    EXPECT_EQ(vxfile_tree::node_path(a_txt).str(), "/pub/a.txt");
    EXPECT_EQ(vxfile_tree::node_path(readme).str(), "/pub/docs/README");
    EXPECT_EQ(vxfile_tree::node_path(nullptr).str(), "");

    // A local top node named with a full path.
    vxfile_tree local;
    vxfile_node* top = add(local, nullptr, "/home/user", true);
    vxfile_node* file = add(local, top, "notes.txt");
    EXPECT_EQ(vxfile_tree::node_path(file).str(), "/home/user/notes.txt");
    vxfile_tree fs_root;
    vxfile_node* slash = add(fs_root, nullptr, "/", true);
    vxfile_node* etc = add(fs_root, slash, "etc", true);
    EXPECT_EQ(vxfile_tree::node_path(slash).str(), "/");
    EXPECT_EQ(vxfile_tree::node_path(etc).str(), "/etc");
}

TEST_F(remote_tree, resolve_link_targets) {
    vxfile_node* sub = add(tree, docs, "sub", true);
    const struct {
        const char* target;
        vxfile_node* parent;
        vxfile_node* expected;
    } cases[] = {
        {"/pub/docs", pub, docs},
        {"docs", pub, docs},
        {"docs/./sub", pub, sub},
        {"./docs//sub/", pub, sub},
        {"../etc", pub, etc},
        {"..", pub, root},
        {".", pub, pub},
        {"/", pub, root},
        {"a.txt/x/y", pub, a_txt},  // a path through a file ends at that file
        {"/pub/missing", pub, nullptr},
        {"../../..", pub, nullptr},  // above the top
        {"DOCS", pub, nullptr},
    };
    for (const auto& c : cases) {
        vxfile_node* link = add(tree, c.parent, "link", false, c.target);
        EXPECT_EQ(vxfile_tree::link_target_of(link), c.expected) << c.target;
        EXPECT_EQ(tree.resolve_link(link), c.expected) << c.target;
        tree.remove(link);
    }

    // A resolved link takes its target's kind; an unresolved one keeps its own.
    vxfile_node* to_file = add(tree, pub, "f", false, "a.txt");
    EXPECT_EQ(tree.resolve_link(to_file), a_txt);
    EXPECT_EQ(to_file->is_dir, 0);
    vxfile_node* dangling = add(tree, pub, "d", false, "nowhere");
    EXPECT_EQ(tree.resolve_link(dangling), nullptr);
    EXPECT_EQ(dangling->is_dir, 1);

    // A top-level link has no folder to start from; an empty target resolves to nothing.
    vxfile_node* top = add(tree, nullptr, "top", false, "../x");
    EXPECT_EQ(tree.resolve_link(top), nullptr);
    vxfile_node* top_abs = add(tree, nullptr, "top2", false, "/pub");
    EXPECT_EQ(tree.resolve_link(top_abs), pub);
    vxfile_node* empty = add(tree, pub, "e", false, "");
    EXPECT_EQ(tree.resolve_link(empty), nullptr);
}

TEST_F(remote_tree, resolve_link_chains_loops_and_the_ten_level_bound) {
    // link1 -> link2 -> a.txt: the chain is followed to the file and both become files.
    vxfile_node* link2 = add(tree, pub, "link2", false, "a.txt");
    vxfile_node* link1 = add(tree, pub, "link1", false, "link2");
    EXPECT_EQ(tree.resolve_link(link1), a_txt);
    EXPECT_EQ(vxfile_tree::link_target_of(link2), a_txt);
    EXPECT_EQ(link1->is_dir, 0);
    EXPECT_EQ(link2->is_dir, 0);
    // A chain that breaks off leads nowhere.
    vxfile_node* broken = add(tree, pub, "broken", false, "dangling");
    add(tree, pub, "dangling", false, "missing");
    EXPECT_EQ(vxfile_tree::link_target_of(broken), nullptr);

    // Two links pointing at each other end without endless work, at one of them.
    vxfile_node* ping = add(tree, etc, "ping", false, "pong");
    vxfile_node* pong = add(tree, etc, "pong", false, "ping");
    const vxfile_node* reached = tree.resolve_link(ping);
    EXPECT_TRUE(reached == ping || reached == pong);
    vxfile_node* self = add(tree, etc, "self", false, "self");
    EXPECT_EQ(tree.resolve_link(self), self);
    EXPECT_TRUE(vxfile_tree::is_link_loop(self));

    // A chain of twelve links ending at a file: one call follows ten of them, so the first
    // ten take the (folder) kind of the eleventh, which is still unresolved.
    vxfile_tree long_tree;
    vxfile_node* top = add(long_tree, nullptr, "", true);
    vxfile_node* file = add(long_tree, top, "file");
    std::vector<vxfile_node*> links;
    for (int i = 0; i < 12; ++i) {
        const std::string target = i == 11 ? "file" : "l" + std::to_string(i + 1);
        links.push_back(add(long_tree, top, "l" + std::to_string(i), false, target));
    }
    EXPECT_EQ(long_tree.resolve_link(links[0]), links[10]);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(links[i]->is_dir, 1) << i;
    // Looked up from further down, the file is within reach, and the kinds follow it.
    EXPECT_EQ(long_tree.resolve_link(links[2]), file);
    for (int i = 2; i < 12; ++i) EXPECT_EQ(links[i]->is_dir, 0) << i;
}

TEST_F(remote_tree, is_link_loop) {
    const struct {
        const char* target;
        vxfile_node* parent;
        bool loop;
    } cases[] = {
        {".", docs, true},        // its own folder
        {"..", docs, true},       // the folder above
        {"/", docs, true},        // the root
        {"/pub", docs, true},
        {"/etc", docs, false},    // a sibling branch
        {"sub2", docs, false},
        {"missing", docs, false}, // unresolved
    };
    add(tree, docs, "sub2", true);
    for (const auto& c : cases) {
        vxfile_node* link = add(tree, c.parent, "link", false, c.target);
        tree.resolve_link(link);
        EXPECT_EQ(vxfile_tree::is_link_loop(link), c.loop) << c.target;
        tree.remove(link);
    }
    EXPECT_FALSE(vxfile_tree::is_link_loop(nullptr));
}

TEST_F(remote_tree, next_preorder_walks_depth_first) {
    std::vector<std::string> walk;
    for (vxfile_node* n = tree.root; n; n = vxfile_tree::next_preorder(n)) walk.push_back(name_of(n));
    EXPECT_EQ(walk, (names{"", "pub", "docs", "README", "a.txt", "etc"}));
}

TEST(file_tree, deep_trees_are_walked_and_destroyed_without_recursion) {
    // Deep enough that any recursive walk would exhaust the stack.
    constexpr int depth = 300000;
    auto tree = std::make_unique<vxfile_tree>();
    vxfile_node* n = add(*tree, nullptr, "", true);
    std::string path;
    for (int i = 0; i < depth; ++i) {
        n = add(*tree, n, "d", true);
        path += "/d";
    }
    vxfile_node* leaf = add(*tree, n, "leaf.txt");
    path += "/leaf.txt";
    EXPECT_EQ(tree->find_path(path, nullptr), leaf);
    EXPECT_EQ(vxfile_tree::node_path(leaf).str(), path);
    int count = 0;
    for (vxfile_node* w = tree->root; w; w = vxfile_tree::next_preorder(w)) ++count;
    EXPECT_EQ(count, depth + 2);
    vxfile_node* link = add(*tree, n, "up", false, "/d/d/d");
    EXPECT_NE(tree->resolve_link(link), nullptr);
    EXPECT_TRUE(vxfile_tree::is_link_loop(link));
    tree.reset();  // must not overflow the stack
}

namespace {

struct sort_case {
    int32_t key;
    names expected;
};

// Folders d1/D2, files with names, sizes and times chosen so that every key orders differently;
// "b.TXT" and "B.txt" tie on the case-insensitive keys.
class sorting : public ::testing::Test {
protected:
    void SetUp() override {
        folder = add(tree, nullptr, "", true);
        file("b.TXT", 30, 300);
        add(tree, folder, "d1", true);
        file("a.zip", 10, 200);
        file("B.txt", 20, 100);
        add(tree, folder, "D2", true);
        file("c", 40, 50);
    }
    void file(const char* name, uint64_t size, int32_t modified) {
        vxfile_node* n = add(tree, folder, name);
        n->size = size;
        n->modified = modified;
    }

    vxfile_tree tree;
    vxfile_node* folder = nullptr;
};

}  // namespace

TEST_F(sorting, every_key_is_stable_and_puts_folders_first) {
    const sort_case cases[] = {
        {SORT_NONE, {"d1", "D2", "b.TXT", "a.zip", "B.txt", "c"}},
        {SORT_NAME, {"D2", "d1", "B.txt", "a.zip", "b.TXT", "c"}},
        {SORT_EXTENSION, {"d1", "D2", "c", "b.TXT", "B.txt", "a.zip"}},
        {SORT_SIZE, {"d1", "D2", "a.zip", "B.txt", "b.TXT", "c"}},
        {SORT_MODIFIED, {"d1", "D2", "c", "B.txt", "a.zip", "b.TXT"}},
        {SORT_NAME_NOCASE, {"d1", "D2", "a.zip", "b.TXT", "B.txt", "c"}},
        {SORT_EXTENSION_NOCASE, {"d1", "D2", "c", "b.TXT", "B.txt", "a.zip"}},
        {77, {"d1", "D2", "b.TXT", "a.zip", "B.txt", "c"}},
    };
    const names original = children(folder);
    for (const auto& c : cases) {
        tree.sort_key = c.key;
        tree.sort_children(folder->first_child_node());
        EXPECT_EQ(children(folder), c.expected) << "key " << c.key;
        // Sorting again changes nothing (ties keep their order).
        tree.sort_children(folder->first_child_node());
        EXPECT_EQ(children(folder), c.expected) << "key " << c.key;
        // Restore the listing order for the next key.
        tree.sort_key = SORT_NONE;
        for (const std::string& name : original) {
            vxfile_node* n = tree.find_path(name, folder);
            tree.unlink(n);
            tree.append_child(n, folder);
        }
    }
}

TEST_F(sorting, reversing_a_sorted_chain_puts_files_first) {
    tree.sort_key = SORT_NAME_NOCASE;
    tree.sort_children(folder->first_child_node());
    tree.reverse_children(folder->first_child_node());
    EXPECT_EQ(children(folder), (names{"c", "B.txt", "b.TXT", "a.zip", "D2", "d1"}));
}

TEST(file_tree, sorting_the_top_level_and_a_chain_tail_keeps_the_tree_whole) {
    vxfile_tree tree;
    for (const char* n : {"c", "a", "b"}) add(tree, nullptr, n);
    tree.sort_key = SORT_NAME;
    tree.sort_children(tree.root);
    EXPECT_EQ(chain(tree.root, nullptr), (names{"a", "b", "c"}));
    tree.reverse_children(tree.root);
    EXPECT_EQ(chain(tree.root, nullptr), (names{"c", "b", "a"}));

    // A chain that starts behind the first child: the nodes in front stay linked.
    vxfile_node* folder = add(tree, nullptr, "f", true);
    for (const char* n : {"z", "y", "x", "w"}) add(tree, folder, n);
    vxfile_node* y = tree.find_path("y", folder);
    tree.sort_children(y);
    EXPECT_EQ(children(folder), (names{"z", "w", "x", "y"}));
    tree.reverse_children(folder->first_child_node()->next_node());
    EXPECT_EQ(children(folder), (names{"z", "y", "x", "w"}));
}

TEST(file_tree, time_sort_does_not_overflow_and_large_folders_sort_stably) {
    vxfile_tree tree;
    vxfile_node* folder = add(tree, nullptr, "", true);
    vxfile_node* newest = add(tree, folder, "newest");
    newest->modified = INT_MAX;
    vxfile_node* oldest = add(tree, folder, "oldest");
    oldest->modified = INT_MIN;
    tree.sort_key = SORT_MODIFIED;
    tree.sort_children(folder->first_child_node());
    EXPECT_EQ(children(folder), (names{"oldest", "newest"}));

    // 20000 files with many equal sizes: the result equals a stable sort of the same keys.
    tree.remove_children(folder);
    std::mt19937 random(3);
    std::vector<std::pair<uint64_t, std::string>> expected;
    vxfile_node* last = nullptr;
    for (int i = 0; i < 20000; ++i) {
        const uint64_t size = random() % 50 + (i % 2 ? (6ULL << 30) : 0);
        const std::string name = "f" + std::to_string(i);
        auto* n = new vxfile_node;
        n->name.assign(name.c_str());
        n->size = size;
        if (last) tree.insert_after(n, last);
        else tree.append_child(n, folder);
        last = n;
        expected.emplace_back(size, name);
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    tree.sort_key = SORT_SIZE;
    tree.sort_children(folder->first_child_node());
    const names sorted = children(folder);
    ASSERT_EQ(sorted.size(), expected.size());
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], expected[i].second) << i;
}

namespace {

class fake_shell_order : public shell_folder_order {
public:
    int compare_ids(const void* a, const void* b) override {
        // Reverse order of the ids, returned in a value whose low 16 bits carry the sign.
        const auto ia = reinterpret_cast<intptr_t>(a);
        const auto ib = reinterpret_cast<intptr_t>(b);
        return ia == ib ? 0x10000 : (ia < ib ? 0x10001 : 0x1FFFF);
    }
};

}  // namespace

TEST(file_tree, shell_order_decides_when_set) {
    vxfile_tree tree;
    vxfile_node* folder = add(tree, nullptr, "", true);
    for (intptr_t i = 1; i <= 3; ++i) add(tree, folder, "n" + std::to_string(i))->shell_id = reinterpret_cast<void*>(i);
    add(tree, folder, "dir", true);
    fake_shell_order order;
    tree.shell_order = &order;
    tree.sort_key = SORT_NAME;
    tree.sort_children(folder->first_child_node());
    EXPECT_EQ(children(folder), (names{"dir", "n3", "n2", "n1"}));
}

// A link resolved once and then its target's folder listed again: the old target node is freed
// and a new one takes its place. The link must lead to the new node, never to the freed one.
TEST_F(remote_tree, a_link_leads_to_the_new_nodes_after_its_target_folder_is_listed_again) {
    vxfile_node* link = add(tree, etc, "to-readme", false, "/pub/docs/README");
    vxfile_node* folder_link = add(tree, etc, "to-sub", false, "../pub/docs/sub");
    readme->size = 5;
    add(tree, docs, "sub", true);
    ASSERT_EQ(tree.resolve_link(link), readme);
    ASSERT_NE(tree.resolve_link(folder_link), nullptr);
    EXPECT_EQ(link->is_dir, 0);
    EXPECT_EQ(folder_link->is_dir, 1);

    // The server now has README as a folder and sub as a 42-byte file.
    {
        listing_reader reader(tree, docs, 0, 1797334860);
        vxval chunk("drwxr-xr-x 2 o g 4096 Jan 15  2004 README\r\n-rw-r--r-- 1 o g 42 Jan 15  2004 sub\r\n");
        ASSERT_TRUE(reader.feed(chunk));
        reader.finish();
    }
    vxfile_node* new_readme = tree.find_path("/pub/docs/README", nullptr);
    vxfile_node* new_sub = tree.find_path("/pub/docs/sub", nullptr);
    ASSERT_NE(new_readme, nullptr);
    ASSERT_NE(new_sub, nullptr);
    const vxfile_node* target = vxfile_tree::link_target_of(link);
    const vxfile_node* folder_target = vxfile_tree::link_target_of(folder_link);
    EXPECT_EQ(target, new_readme);
    EXPECT_EQ(folder_target, new_sub);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(folder_target, nullptr);
    EXPECT_EQ(target->is_dir, 1);
    EXPECT_EQ(target->size, 4096u);
    EXPECT_EQ(folder_target->is_dir, 0);
    EXPECT_EQ(folder_target->size, 42u);
}
