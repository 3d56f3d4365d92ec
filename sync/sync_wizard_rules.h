// The synchronization wizard's rules without a window: which rule value each combo entry
// stands for, the rule word built from the combos, which controls the choices enable, the
// delete-extra question's outcome, sizes in whole KiB and the checks before a run starts.
#pragma once

#include <cstdint>
#include <string_view>

#include "sync/dir_sync_settings.h"

// The wizard's six combos.
enum sync_combo : int {
    SYNC_COMBO_DIRECTION,  // cbDirection
    SYNC_COMBO_COPY,       // comboMissingOverwrite
    SYNC_COMBO_TIME,       // comboTime
    SYNC_COMBO_SIZE,       // comboSize
    SYNC_COMBO_TRANSFER,   // comboTransfer
    SYNC_COMBO_LINK,       // comboLink
    SYNC_COMBO_COUNT,
};

struct sync_combo_entry {
    uint32_t value;  // the bits of the rule word
    int phrase;      // the entry's text
};

struct sync_combo_table {
    const sync_combo_entry* entries;
    int count;
    uint32_t mask;  // the rule word's field
};

// The entries in the order shown.
sync_combo_table sync_combo_entries(sync_combo combo);
// The entry whose value equals the rule's field; 0 (the first) when none does.
int sync_combo_index(sync_combo combo, uint32_t rule);
// The value of entry index; the first entry's for an index out of range (no selection).
uint32_t sync_combo_value(sync_combo combo, int index);

// The chosen entry of each combo (-1: no selection, which counts as the first entry).
struct sync_combo_choices {
    int index[SYNC_COMBO_COUNT] = {0, 0, 0, 0, 0, 0};
};

// The rule word the combos stand for. It starts from the default word, never from the old
// rule, so the reserved bits are always set again. automatic_type: the queue engine's transfer
// type is 2 (automatic); otherwise the run uses the queue's type and the transfer bits are 0.
uint32_t sync_rule_from_choices(const sync_combo_choices& choices, bool automatic_type);

// Which controls the choices enable.
struct sync_wizard_enabling {
    bool link = false;             // comboLink: the direction downloads
    bool delete_extra = false;     // cbDeleteExtra: not both directions
    bool overwrite_rules = false;  // comboTime, comboSize, lTime, lSize: copy overwrites
};
sync_wizard_enabling sync_enabling(uint32_t direction_value, uint32_t copy_value);

// delete_missing as stored from the box: never with both directions.
bool sync_stored_delete_missing(uint32_t direction_value, bool box_checked);

// The box after a click on cbDeleteExtra: checking keeps only with a Yes to the question;
// unchecking asks nothing.
bool sync_delete_extra_after(bool checking, bool answered_yes);

// Sizes in whole KiB. The file keeps signed 32-bit byte counts, so a field holds at most
// 2097151 KiB; larger numbers are clamped to that.
inline constexpr int64_t sync_max_kib = 2097151;
// The whole number the text starts with (leading blanks skipped), clamped; 0 when the text
// does not start with a digit.
int64_t sync_kib_of_text(std::string_view text);
// A stored byte count shown as KiB, rounded down (and clamped).
int64_t sync_kib_of_bytes(uint64_t bytes);

// The check before a run: 0 when both folders are named, else the phrase to show (266 no
// local folder, 267 no remote folder).
int sync_missing_folder_phrase(std::string_view local_folder, std::string_view remote_folder);
