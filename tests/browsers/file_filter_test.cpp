/*
 * Checks how file_filter_data turns mask texts into anchored patterns and marks the nodes of a
 * vxfile_tree with them. A test sets texts or ranges on the record, calls compile_all so that the
 * pattern lists follow changed texts, and calls apply, which writes 0 or 1 into the judged nodes
 * and returns how many passed. Time and size ranges take effect at the next apply without
 * compiling. The helpers build small trees whose nodes start with a third value and read back the
 * passing names, so a node that apply left out shows up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browsers/file_filter.h"

namespace {

std::vector<std::string> patterns(const vxarr& list) {
    std::vector<std::string> out;
    for (const vxarrnode* n = list.first_node(); n; n = n->next) out.push_back(n->value.text().str());
    return out;
}

vxfile_node* add(vxfile_tree& tree, vxfile_node* parent, const char* name, bool dir = false, uint64_t size = 0,
                 int32_t modified = 0) {
    auto* n = new vxfile_node;
    n->name.assign(name);
    n->is_dir = dir ? 1 : 0;
    n->size = size;
    n->modified = modified;
    n->passes_filter = 7;  // neither answer, so that every judged node shows
    tree.append_child(n, parent);
    return n;
}

// The names in the folder that passed, in order.
std::vector<std::string> passed(const vxfile_node* folder) {
    std::vector<std::string> out;
    for (const vxfile_node* n = folder->first_child_node(); n; n = n->next_node()) {
        // Not fatal: a node still holding 7 is reported, the walk goes on, and the node does not
        // count as passed.
        EXPECT_LE(n->passes_filter, 1) << n->name.text().str() << " was not judged";
        if (n->passes_filter == 1) out.push_back(n->name.text().str());
    }
    return out;
}

using names = std::vector<std::string>;

}  // namespace

TEST(file_filter, reset_values) {
    file_filter_data f;
    f.time_filter = 1;
    f.size_end = 99;
    f.files_include.assign("*.c");
    f.reset();
    EXPECT_EQ(f.time_filter, 0);
    EXPECT_EQ(f.size_filter, 0);
    EXPECT_EQ(f.size_end, 0u);
    EXPECT_EQ(f.files_include.text().str(), "*");
    EXPECT_EQ(f.files_skip.text().str(), "");
    EXPECT_EQ(f.folders_include.text().str(), "*");
    EXPECT_EQ(f.folders_skip.text().str(), "");
    // No compile_all was called, so reset itself must rebuild the lists: "*" becomes one pattern
    // that matches every name, while the empty skip text gives no pattern and so skips nothing.
    EXPECT_EQ(patterns(*f.files_include_list), (names{"^.*$"}));
    EXPECT_TRUE(f.files_skip_list->empty());
}

TEST(file_filter, compile_mask_list) {
    const struct {
        const char* text;
        names expected;
    } cases[] = {
        {"*.txt; *.htm", {"^.*\\.txt$", "^.*\\.htm$"}},
        {"  a?c ;;  ;b  ", {"^a.?c$", "^b$"}},
        {"file(1).txt", {"^file\\(1\\)\\.txt$"}},
        {" ; ", {}},
        {"", {}},
        {"name with spaces", {"^name with spaces$"}},
    };
    vxarr list;
    // compile_mask_list has to empty the list first. This entry checks that for the first case,
    // and the cases expecting no patterns check it against what the row before them left behind.
    list.push(vxval("stale"));
    for (const auto& c : cases) {
        file_filter_data::compile_mask_list(vxval(c.text), list);
        EXPECT_EQ(patterns(list), c.expected) << c.text;
    }
}

TEST(file_filter, masks_are_case_insensitive_and_skips_win) {
    vxfile_tree tree;
    vxfile_node* folder = add(tree, nullptr, "", true);
    // "atxt" lacks the dot that the pattern escapes, "notes.txt.bak" fails at the end anchor, and
    // "index.htm" matches an include mask but also the skip mask, which wins.
    for (const char* n : {"A.TXT", "index.htm", "page.HTM", "atxt", "notes.txt.bak", "caf\xc3\xa9.txt"}) add(tree, folder, n);
    add(tree, folder, "sub", true);

    file_filter_data f;
    f.files_include.assign("*.txt; *.htm");
    f.files_skip.assign("index*");
    f.compile_all();
    EXPECT_EQ(f.apply(tree, folder), 4);
    EXPECT_EQ(passed(folder), (names{"A.TXT", "page.HTM", "caf\xc3\xa9.txt", "sub"}));

    // An include text of only separators hides every file, not the folders.
    f.files_include.assign(" ; ");
    f.compile_all();
    EXPECT_EQ(f.apply(tree, folder), 1);
    EXPECT_EQ(passed(folder), (names{"sub"}));

    // Folders are judged by the folder lists alone.
    f.reset();
    // Compiled to "^S.?B$", which matches "sub" without regard to case. The six files pass again
    // because reset put the file masks back to "*".
    f.folders_skip.assign("S?B");
    f.compile_all();
    f.apply(tree, folder);
    EXPECT_EQ(passed(folder).size(), 6u);
    EXPECT_EQ(folder->first_child_node()->passes_filter, 1);
    EXPECT_EQ(tree.find_path("sub", folder)->passes_filter, 0);
}

TEST(file_filter, time_and_size_ranges_are_inclusive_and_skip_folders) {
    vxfile_tree tree;
    vxfile_node* folder = add(tree, nullptr, "", true);
    add(tree, folder, "early", false, 10, 999);
    add(tree, folder, "start", false, 10, 1000);
    add(tree, folder, "end", false, 10, 2000);
    add(tree, folder, "late", false, 10, 2001);
    add(tree, folder, "old_dir", true, 0, 5);

    // No compile_all here: a new record already lets every name through, so the time range alone
    // decides.
    file_filter_data f;
    f.time_filter = 1;
    f.time_start = 1000;
    f.time_end = 2000;
    EXPECT_EQ(f.apply(tree, folder), 3);
    // The folder's time of 5 lies far outside 1000 to 2000, yet it passes, because ranges judge
    // files only.
    EXPECT_EQ(passed(folder), (names{"start", "end", "old_dir"}));

    tree.remove_children(folder);
    add(tree, folder, "zero", false, 0);
    add(tree, folder, "mib", false, 1048576);
    add(tree, folder, "mib_plus", false, 1048577);
    add(tree, folder, "huge", false, 5ULL << 30);
    add(tree, folder, "big_dir", true, 1ULL << 40);
    f.reset();
    f.size_filter = 1;
    f.size_start = 0;
    f.size_end = 1048576;
    f.apply(tree, folder);
    EXPECT_EQ(passed(folder), (names{"zero", "mib", "big_dir"}));

    // 64-bit bounds: a range above 4 GiB.
    f.size_start = 4ULL << 30;
    // Cut to 32 bits these bounds would become 0 and 2 GiB: the three small files would pass as
    // well and the result would differ.
    f.size_end = 6ULL << 30;
    f.apply(tree, folder);
    EXPECT_EQ(passed(folder), (names{"huge", "big_dir"}));
}

TEST(file_filter, whole_tree_mode_visits_below_failing_folders) {
    vxfile_tree tree;
    vxfile_node* root = add(tree, nullptr, "", true);
    vxfile_node* tmp = add(tree, root, "tmp", true);
    add(tree, tmp, "inside.txt");
    vxfile_node* keep = add(tree, root, "keep", true);
    add(tree, keep, "x.log");

    file_filter_data f;
    f.folders_skip.assign("tmp");
    f.files_include.assign("*.txt");
    f.compile_all();
    // root, keep and inside.txt pass; tmp and x.log do not.
    EXPECT_EQ(f.apply(tree, nullptr), 3);
    EXPECT_EQ(tmp->passes_filter, 0);
    EXPECT_EQ(tmp->first_child_node()->passes_filter, 1);
    EXPECT_EQ(keep->first_child_node()->passes_filter, 0);

    // Folder mode judges the direct children only.
    keep->first_child_node()->passes_filter = 7;
    EXPECT_EQ(f.apply(tree, root), 1);
    EXPECT_EQ(keep->first_child_node()->passes_filter, 7);
}

TEST(file_filter, outside_lists_and_copies) {
    vxfile_tree tree;
    vxfile_node* folder = add(tree, nullptr, "", true);
    add(tree, folder, "a.c");
    add(tree, folder, "b.h");

    // An owner keeps the compiled file lists itself; the record's texts are then not used.
    vxarr include, skip;
    file_filter_data::compile_mask_list(vxval("*.h"), include);
    file_filter_data f;
    f.files_include_list = &include;
    f.files_skip_list = &skip;
    // The record's own file text is still "*", which would let "a.c" through too. Just "b.h"
    // passing shows that the outside list was used.
    f.apply(tree, folder);
    EXPECT_EQ(passed(folder), (names{"b.h"}));

    // A copy follows the owner's outside lists but has its own copies of the built-in ones.
    file_filter_data copy(f);
    EXPECT_EQ(copy.files_include_list, &include);
    // The pointer must move to the copy's own member. Copied as it stands, it would point into f
    // and change or dangle with it.
    EXPECT_EQ(copy.folders_include_list, &copy.own_folders_include);
    f.reset();
    f.files_include_list = &f.own_files_include;
    f.files_skip_list = &f.own_files_skip;
    file_filter_data second;
    second = f;
    EXPECT_EQ(second.files_include_list, &second.own_files_include);
    // Changed after the assignment: if second shared its list with f, "b.h" would now fail in
    // second as well.
    f.files_include.assign("*.c");
    f.compile_all();
    second.apply(tree, folder);
    EXPECT_EQ(passed(folder), (names{"a.c", "b.h"}));
}
