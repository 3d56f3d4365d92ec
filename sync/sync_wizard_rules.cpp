/*
 * Translates between the wizard's combo positions and the bits of the rule word, in both
 * directions, from one set of constant tables. sync_combo_entries picks a table, and the index and
 * value lookups read through it. sync_rule_from_choices joins the looked-up fields into a whole
 * word, while the other functions answer from their arguments alone. Nothing here keeps state, so
 * calls need no order.
 */
#include "sync/sync_wizard_rules.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr sync_combo_entry direction_entries[] = {{1, 273}, {2, 274}, {3, 275}};
constexpr sync_combo_entry copy_entries[] = {{16, 276}, {48, 277}, {32, 295}};
// Values are sums of outcome flags: 5120 is 1024 (source newer) + 4096 (source older), so it
// refuses only equal times. The first entry is also the fallback of both lookups, so reordering
// changes the default.
constexpr sync_combo_entry time_entries[] = {{1024, 278}, {2048, 289}, {3072, 290}, {4096, 291},
                                             {5120, 292}, {6144, 293}, {7168, 294}};
constexpr sync_combo_entry size_entries[] = {{57344, 296}, {40960, 297}, {32768, 298}, {8192, 299},
                                             {16384, 300}, {49152, 301}, {24576, 302}};
constexpr sync_combo_entry transfer_entries[] = {{4, 317}, {8, 318}, {12, 319}};
constexpr sync_combo_entry link_entries[] = {{128, 320}, {192, 321}, {64, 322}};

template <size_t n>
sync_combo_table table_of(const sync_combo_entry (&entries)[n], uint32_t mask) {
    return {entries, static_cast<int>(n), mask};
}

}  // namespace

sync_combo_table sync_combo_entries(sync_combo combo) {
    switch (combo) {
    case SYNC_COMBO_DIRECTION: return table_of(direction_entries, SYNC_DIRECTION_MASK);
    case SYNC_COMBO_COPY: return table_of(copy_entries, SYNC_COPY_MASK);
    case SYNC_COMBO_TIME: return table_of(time_entries, SYNC_TIME_MASK);
    case SYNC_COMBO_SIZE: return table_of(size_entries, SYNC_SIZE_MASK);
    case SYNC_COMBO_TRANSFER: return table_of(transfer_entries, SYNC_TYPE_MASK);
    case SYNC_COMBO_LINK: return table_of(link_entries, SYNC_LINK_MASK);
    case SYNC_COMBO_COUNT: break;
    }
    // With a count of 0 the index lookup never enters its loop and the value lookup returns before
    // touching the null pointer.
    return {nullptr, 0, 0};
}

int sync_combo_index(sync_combo combo, uint32_t rule) {
    const sync_combo_table t = sync_combo_entries(combo);
    for (int i = 0; i < t.count; ++i)
        if (t.entries[i].value == (rule & t.mask)) return i;
    // A field left at 0 ends here too, such as the time bits of a rule that does not overwrite.
    return 0;
}

uint32_t sync_combo_value(sync_combo combo, int index) {
    const sync_combo_table t = sync_combo_entries(combo);
    if (t.count == 0) return 0;
    if (index < 0 || index >= t.count) index = 0;
    return t.entries[index].value;
}

uint32_t sync_rule_from_choices(const sync_combo_choices& c, bool automatic_type) {
    uint32_t rule = SYNC_DEFAULT_RULE;
    const uint32_t direction = sync_combo_value(SYNC_COMBO_DIRECTION, c.index[SYNC_COMBO_DIRECTION]);
    const uint32_t copy = sync_combo_value(SYNC_COMBO_COPY, c.index[SYNC_COMBO_COPY]);
    rule = (rule & ~SYNC_DIRECTION_MASK) | direction;
    rule = (rule & ~SYNC_COPY_MASK) | copy;
    // The default word may have bits in these fields, so they are cleared first; a group whose
    // condition below fails then stays 0 instead of keeping the default's bits.
    rule &= ~(SYNC_TIME_MASK | SYNC_SIZE_MASK | SYNC_TYPE_MASK | SYNC_LINK_MASK);
    if (copy & SYNC_COPY_OVERWRITE)
        rule |= sync_combo_value(SYNC_COMBO_TIME, c.index[SYNC_COMBO_TIME]) |
                sync_combo_value(SYNC_COMBO_SIZE, c.index[SYNC_COMBO_SIZE]);
    if (automatic_type) rule |= sync_combo_value(SYNC_COMBO_TRANSFER, c.index[SYNC_COMBO_TRANSFER]);
    if (direction & SYNC_DOWNLOAD) rule |= sync_combo_value(SYNC_COMBO_LINK, c.index[SYNC_COMBO_LINK]);
    return rule;
}

sync_wizard_enabling sync_enabling(uint32_t direction_value, uint32_t copy_value) {
    sync_wizard_enabling e;
    e.link = (direction_value & SYNC_DOWNLOAD) != 0;
    e.delete_extra = (direction_value & SYNC_DIRECTION_MASK) != SYNC_BOTH;
    e.overwrite_rules = (copy_value & SYNC_COPY_OVERWRITE) != 0;
    return e;
}

// Tests the direction again, because a box checked earlier may still be checked after a switch to
// both directions.
bool sync_stored_delete_missing(uint32_t direction_value, bool box_checked) {
    return box_checked && (direction_value & SYNC_DIRECTION_MASK) != SYNC_BOTH;
}

bool sync_delete_extra_after(bool checking, bool answered_yes) { return checking && answered_yes; }

int64_t sync_kib_of_text(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping inside the loop keeps a long run of digits from overflowing value. "12 KB"
        // gives 12, "-5" gives 0 and "2097152" gives 2097151.
        if (value > sync_max_kib) return sync_max_kib;
    }
    return value;
}

int64_t sync_kib_of_bytes(uint64_t bytes) {
    // The minimum is taken while still unsigned, so a huge count cannot turn negative in the cast.
    // 1023 bytes give 0, 2048 give 2.
    return static_cast<int64_t>(std::min<uint64_t>(bytes / 1024, sync_max_kib));
}

int sync_missing_folder_phrase(std::string_view local_folder, std::string_view remote_folder) {
    // Blanks alone name no folder.
    auto blank = [](std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; };
    // The local folder is tested first, so 266 is the answer when both are blank.
    if (blank(local_folder)) return 266;
    if (blank(remote_folder)) return 267;
    return 0;
}
