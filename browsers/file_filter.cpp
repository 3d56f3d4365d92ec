/*
 * Decides which files and folders pass a filter and marks each judged node with the result. The
 * mask texts are compiled into pattern lists, passes tests one node against the lists and ranges,
 * and apply runs it over a folder or a whole tree. Texts and lists are separate state joined
 * through list pointers, so a changed text has no effect until it is compiled again. The last two
 * functions move the file masks and ranges to and from the settings.
 */
#include "browsers/file_filter.h"

#include <algorithm>
#include <climits>

#include "text/regex.h"

file_filter_data& file_filter_data::operator=(const file_filter_data& other) {
    if (this == &other) return *this;
    time_filter = other.time_filter;
    time_start = other.time_start;
    time_end = other.time_end;
    size_filter = other.size_filter;
    size_start = other.size_start;
    size_end = other.size_end;
    files_include = other.files_include;
    files_skip = other.files_skip;
    folders_include = other.folders_include;
    folders_skip = other.folders_skip;
    own_files_include = other.own_files_include;
    own_files_skip = other.own_files_skip;
    own_folders_include = other.own_folders_include;
    own_folders_skip = other.own_folders_skip;
    // A pointer to the other record's built-in list becomes one to ours; copied as it is, it would
    // dangle once the other record is gone. An outside list is shared, not copied.
    auto repoint = [&](vxarr* theirs, const vxarr& their_own, vxarr& ours) {
        return theirs == &their_own ? &ours : theirs;
    };
    files_include_list = repoint(other.files_include_list, other.own_files_include, own_files_include);
    files_skip_list = repoint(other.files_skip_list, other.own_files_skip, own_files_skip);
    folders_include_list = repoint(other.folders_include_list, other.own_folders_include, own_folders_include);
    folders_skip_list = repoint(other.folders_skip_list, other.own_folders_skip, own_folders_skip);
    return *this;
}

// Compiles straight into the built-in lists and leaves the list pointers alone, so a record
// pointed at outside lists keeps using their patterns until compile_all runs.
void file_filter_data::reset() {
    time_filter = 0;
    time_start = 0;
    time_end = 0;
    size_filter = 0;
    size_start = 0;
    size_end = 0;
    files_include.assign("*");
    files_skip.assign("");
    folders_include.assign("*");
    folders_skip.assign("");
    compile_mask_list(files_include, own_files_include);
    compile_mask_list(files_skip, own_files_skip);
    compile_mask_list(folders_include, own_folders_include);
    compile_mask_list(folders_skip, own_folders_skip);
}

void file_filter_data::compile_all() {
    if (files_include_list) compile_mask_list(files_include, *files_include_list);
    if (files_skip_list) compile_mask_list(files_skip, *files_skip_list);
    if (folders_include_list) compile_mask_list(folders_include, *folders_include_list);
    if (folders_skip_list) compile_mask_list(folders_skip, *folders_skip_list);
}

// Works on a copy, as trim edits in place; the split pattern removes blanks around ";" but not at
// the two ends. " *.cpp ; ;*.h " gives patterns for "*.cpp" and "*.h", and the empty piece between
// them is dropped.
void file_filter_data::compile_mask_list(const vxval& text, vxarr& list) {
    list.clear();
    vxval trimmed(text);
    trim(trimmed);
    vxarr pieces;
    split_at_pattern(" *; *", 0, trimmed, 0, pieces);
    vxval piece;
    while (pieces.pop(piece)) {
        if (piece.length() == 0) continue;
        mask_to_pattern(piece);
        list.push(piece);
    }
}

// An empty list gives false, so as an include list it lets nothing through and as a skip list it
// holds nothing back.
bool file_filter_data::matches(const vxarr& list, vxval& name) {
    for (const vxarrnode* n = list.first_node(); n; n = n->next)
        if (match(n->value, VX_RE_ICASE, name) == 0) return true;
    return false;
}

// An include hit is required and a skip hit overrides it: with "*" and "*.o", main.c passes and
// main.o does not. Folders are judged by name alone; the time and size ranges apply to files.
bool file_filter_data::passes(vxfile_node& node) const {
    if (node.is_dir) {
        // An absent list matches nothing, like an empty one.
        return folders_include_list && matches(*folders_include_list, node.name) &&
               !(folders_skip_list && matches(*folders_skip_list, node.name));
    }
    if (time_filter && (node.modified < time_start || node.modified > time_end)) return false;
    if (size_filter && (node.size < size_start || node.size > size_end)) return false;
    return files_include_list && matches(*files_include_list, node.name) &&
           !(files_skip_list && matches(*files_skip_list, node.name));
}

int file_filter_data::apply(vxfile_tree& tree, vxfile_node* folder) const {
    int passed = 0;
    auto judge = [&](vxfile_node* n) {
        n->passes_filter = passes(*n) ? 1 : 0;
        passed += n->passes_filter;
    };
    if (folder) {
        // Covers the direct children only; their descendants keep the marks they had.
        for (vxfile_node* n = folder->first_child_node(); n; n = n->next_node()) judge(n);
    } else {
        for (vxfile_node* n = tree.root; n; n = vxfile_tree::next_preorder(n)) judge(n);
    }
    return passed;
}

void load_filter_keys(file_filter_data& filter, const filter_setting_keys& keys) {
    filter.files_include = keys.files_include;
    filter.files_skip = keys.files_skip;
    filter.time_filter = keys.time_filter ? 1 : 0;
    filter.time_start = keys.time_start;
    filter.time_end = keys.time_end;
    filter.size_filter = keys.size_filter ? 1 : 0;
    // A negative setting is raised to 0 first, because -1 cast to 64 bits unsigned would become
    // 18446744073709551615.
    filter.size_start = static_cast<uint64_t>(std::max<int32_t>(0, keys.size_start));
    filter.size_end = static_cast<uint64_t>(std::max<int32_t>(0, keys.size_end));
    // Has to come after the texts are assigned. The folder masks are not among the keys, so they
    // are compiled from the texts the filter already holds.
    filter.compile_all();
}

void save_filter_keys(const file_filter_data& filter, const filter_setting_keys& keys) {
    keys.files_include = filter.files_include;
    keys.files_skip = filter.files_skip;
    keys.time_filter = filter.time_filter != 0;
    keys.time_start = filter.time_start;
    keys.time_end = filter.time_end;
    keys.size_filter = filter.size_filter != 0;
    // The setting is 32-bit, so a limit of 3000000000 bytes is stored as 2147483647 and comes back
    // as that.
    keys.size_start = static_cast<int32_t>(std::min<uint64_t>(filter.size_start, INT32_MAX));
    keys.size_end = static_cast<int32_t>(std::min<uint64_t>(filter.size_end, INT32_MAX));
}
