// The wizard's rules: combo values, the rule word from the combos, enabling, the delete-extra
// outcome, KiB fields and the folder checks.
#include <gtest/gtest.h>

#include "sync/sync_wizard_rules.h"

namespace {

// Going from an entry to a rule word and back must give the same index, otherwise a saved choice
// would come up as a different one.
TEST(SyncWizardRules, EveryEntryIsFoundAgainFromItsOwnValue) {
    for (int c = 0; c < SYNC_COMBO_COUNT; ++c) {
        const auto combo = static_cast<sync_combo>(c);
        const sync_combo_table t = sync_combo_entries(combo);
        ASSERT_GT(t.count, 0);
        for (int i = 0; i < t.count; ++i) {
            // A value with bits outside its mask would spill into a neighbouring field when the
            // rule word is put together.
            EXPECT_EQ(t.entries[i].value & ~t.mask, 0u) << "combo " << c << " entry " << i;
            // The value inside a rule full of other bits still selects its entry.
            const uint32_t rule = (0xFFFFu & ~t.mask) | t.entries[i].value;
            // Every other bit of the 16 is set here, so the lookup passes only if it masks the
            // rule before comparing.
            EXPECT_EQ(sync_combo_index(combo, rule), i) << "combo " << c << " entry " << i;
        }
    }
}

// Index 0 is the fallback, so an unknown field value still leaves the combo with a selection.
TEST(SyncWizardRules, AFieldMatchingNoEntryShowsTheFirst) {
    struct row {
        sync_combo combo;
        uint32_t rule;
    } rows[] = {
        {SYNC_COMBO_DIRECTION, 0x0300},        // direction 0
        {SYNC_COMBO_TIME, SYNC_DEFAULT_RULE & ~SYNC_TIME_MASK},  // time rule 0
        {SYNC_COMBO_SIZE, 0},                  // size rule 0
        {SYNC_COMBO_TRANSFER, 0},              // the queue's own type
        {SYNC_COMBO_LINK, 0},
    };
    for (const row& r : rows) EXPECT_EQ(sync_combo_index(r.combo, r.rule), 0) << r.combo;
}

TEST(SyncWizardRules, RuleWordFromTheCombos) {
    // Takes entry indexes, not rule values. Their order has to match the numbering of sync_combo,
    // because the loop copies them by position.
    auto choose = [](int direction, int copy, int time, int size, int transfer, int link) {
        sync_combo_choices c;
        const int v[] = {direction, copy, time, size, transfer, link};
        for (int i = 0; i < SYNC_COMBO_COUNT; ++i) c.index[i] = v[i];
        return c;
    };
    struct row {
        const char* what;
        sync_combo_choices choices;
        // When false, the transfer choice adds nothing and its two bits (4 and 8) stay clear.
        bool automatic;
        // The sum of the chosen entries' bits plus 0x300, which is present whatever is chosen. In
        // the download row, direction gives 2, transfer 8, copy 48, link 64, time 2048 and size
        // 32768. Copy 16 drops the time and size bits, and direction 1 drops the link bits: the
        // default 59325 less 128 is 59197.
        uint32_t rule;
    } rows[] = {
        // The default word holds link bits the combos drop while uploading.
        {"defaults", choose(0, 1, 0, 0, 2, 0), true, SYNC_DEFAULT_RULE & ~SYNC_LINK_MASK},
        {"no selection counts as the first entry", choose(-1, -1, -1, -1, -1, -1), true,
         1 | 4 | 16 | 0x300},  // copy 16: no time or size bits; upload: no link bits
        {"missing only clears time and size", choose(0, 0, 3, 4, 2, 0), true, 1 | 12 | 16 | 0x300},
        {"overwrite only takes time and size", choose(0, 2, 6, 6, 0, 0), true, 1 | 4 | 32 | 0x300 | 7168 | 24576},
        {"download takes the link value", choose(1, 1, 1, 2, 1, 2), true, 2 | 8 | 48 | 64 | 0x300 | 2048 | 32768},
        {"both directions take the link value", choose(2, 1, 0, 0, 2, 1), true, 3 | 12 | 48 | 192 | 0x300 | 1024 | 57344},
        {"queue type not automatic: no transfer bits", choose(1, 1, 0, 0, 1, 0), false, 2 | 48 | 128 | 0x300 | 1024 | 57344},
        {"out of range counts as the first entry", choose(9, 9, 99, 99, 9, 9), true, 1 | 4 | 16 | 0x300},
    };
    for (const row& r : rows) EXPECT_EQ(sync_rule_from_choices(r.choices, r.automatic), r.rule) << r.what;
}

TEST(SyncWizardRules, EnablingFollowsDirectionAndCopy) {
    struct row {
        uint32_t direction, copy;
        // Here link goes with directions 2 and 3, delete_extra with 1 and 2, and overwrite_rules
        // with copy 32 and 48. This agrees with the rule word above, where the choices behind a
        // disabled control add no bits.
        bool link, delete_extra, overwrite_rules;
    } rows[] = {
        {1, 16, false, true, false},
        {2, 48, true, true, true},
        {3, 32, true, false, true},
        {3, 16, true, false, false},
    };
    for (const row& r : rows) {
        const sync_wizard_enabling e = sync_enabling(r.direction, r.copy);
        EXPECT_EQ(e.link, r.link) << r.direction << "/" << r.copy;
        EXPECT_EQ(e.delete_extra, r.delete_extra) << r.direction << "/" << r.copy;
        EXPECT_EQ(e.overwrite_rules, r.overwrite_rules) << r.direction << "/" << r.copy;
    }
}

TEST(SyncWizardRules, DeleteExtraNeedsAYesAndNeverWithBothDirections) {
    // The first argument is the state the user asks for, the second the answer to the question;
    // the box ends up checked only when both are true.
    EXPECT_TRUE(sync_delete_extra_after(true, true));
    EXPECT_FALSE(sync_delete_extra_after(true, false));
    EXPECT_FALSE(sync_delete_extra_after(false, true));  // unchecking stays unchecked
    EXPECT_FALSE(sync_delete_extra_after(false, false));

    // The direction is applied when the value is stored, which lets the box stay checked while
    // direction 3 is selected.
    EXPECT_TRUE(sync_stored_delete_missing(1, true));
    EXPECT_TRUE(sync_stored_delete_missing(2, true));
    EXPECT_FALSE(sync_stored_delete_missing(3, true));  // still checked, never stored
    EXPECT_FALSE(sync_stored_delete_missing(1, false));
}

TEST(SyncWizardRules, SizesInWholeKib) {
    struct row {
        const char* text;
        // 2097151 * 1024 = 2147482624 still fits a signed 32-bit count, while 2097152 * 1024 is
        // 2^31 and does not, hence the cap. The twenty-digit row exceeds 64 bits and must end at
        // the cap too, not wrap round.
        int64_t kib;
    } rows[] = {
        {"10", 10},       {"  7 KB", 7},   {"abc", 0},         {"", 0},        {"-5", 0},
        {"2097151", 2097151}, {"2097152", 2097151}, {"99999999999999999999", 2097151},
    };
    for (const row& r : rows) {
        EXPECT_EQ(sync_kib_of_text(r.text), r.kib) << r.text;
        // What the field stores fits the file's signed 32-bit byte count.
        EXPECT_LE(sync_kib_of_text(r.text) * 1024, int64_t{INT32_MAX}) << r.text;
    }
    // Rounds down: 1.5 KiB shows as 1, and anything under 1024 bytes as 0.
    EXPECT_EQ(sync_kib_of_bytes(1536), 1);
    EXPECT_EQ(sync_kib_of_bytes(1023), 0);
    EXPECT_EQ(sync_kib_of_bytes(1048576), 1024);
    // 2^40 bytes would be 2^30 KiB, which is above the cap.
    EXPECT_EQ(sync_kib_of_bytes(uint64_t{1} << 40), sync_max_kib);
}

TEST(SyncWizardRules, BothFoldersMustBeNamed) {
    // 0 means both folders are named; otherwise the result is the number of the phrase to show.
    // Spaces and tabs alone count as no name.
    EXPECT_EQ(sync_missing_folder_phrase("/home/a", "/pub"), 0);
    EXPECT_EQ(sync_missing_folder_phrase("", "/pub"), 266);
    EXPECT_EQ(sync_missing_folder_phrase("  ", "/pub"), 266);
    EXPECT_EQ(sync_missing_folder_phrase("", ""), 266);  // the local folder is asked for first
    EXPECT_EQ(sync_missing_folder_phrase("/home/a", ""), 267);
    EXPECT_EQ(sync_missing_folder_phrase("/home/a", " \t"), 267);
}

}  // namespace
