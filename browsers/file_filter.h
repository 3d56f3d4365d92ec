// file_filter_data: which nodes a browser shows and a folder transfer takes (name masks,
// modification-time and size ranges).
#pragma once

#include <cstdint>

#include "browsers/file_tree.h"
#include "foundation/vxarr.h"
#include "foundation/vxval.h"

struct file_filter_data {
    file_filter_data() { reset(); }
    // A copy keeps pointing at its owner's outside lists, but at its own copies of the
    // record's built-in lists.
    file_filter_data(const file_filter_data& other) { *this = other; }
    file_filter_data& operator=(const file_filter_data& other);

    int32_t time_filter = 0;
    int32_t time_start = 0;  // Unix seconds UTC, inclusive
    int32_t time_end = 0;    // inclusive
    int32_t size_filter = 0;
    uint64_t size_start = 0;  // bytes, inclusive
    uint64_t size_end = 0;    // inclusive
    vxval files_include{"*"};
    vxval files_skip{""};
    vxval folders_include{"*"};
    vxval folders_skip{""};

    // The compiled lists apply uses. They point at the record's own lists below unless an owner
    // points them at lists it keeps itself.
    vxarr* files_include_list = &own_files_include;
    vxarr* files_skip_list = &own_files_skip;
    vxarr* folders_include_list = &own_folders_include;
    vxarr* folders_skip_list = &own_folders_skip;

    vxarr own_files_include;
    vxarr own_files_skip;
    vxarr own_folders_include;
    vxarr own_folders_skip;

    // Ranges off, texts "*", "", "*", "", and the record's own lists compiled from them.
    void reset();
    // Compiles the four texts into the lists the record points at.
    void compile_all();

    // Empties list, then adds one anchored pattern per ";"-separated mask of text.
    static void compile_mask_list(const vxval& text, vxarr& list);
    // True when name matches any pattern of list (whole name, case-insensitive).
    static bool matches(const vxarr& list, vxval& name);

    // Judges the children of folder, or every node of the tree when folder is null; sets
    // passes_filter on each and gives the number that passed.
    int apply(vxfile_tree& tree, vxfile_node* folder) const;
    // The judgement of one node.
    bool passes(vxfile_node& node) const;
};

// The eight settings that carry one browser's filter between runs (the "lf_" or "rf_" keys).
struct filter_setting_keys {
    vxval& files_include;
    vxval& files_skip;
    bool& time_filter;
    int32_t& time_start;
    int32_t& time_end;
    bool& size_filter;
    int32_t& size_start;  // bytes, 32-bit in the settings file
    int32_t& size_end;
};
// Takes the filter from the keys (the masks compiled) / writes it back into them.
void load_filter_keys(file_filter_data& filter, const filter_setting_keys& keys);
void save_filter_keys(const file_filter_data& filter, const filter_setting_keys& keys);
