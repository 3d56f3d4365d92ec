/*
 * Checks the rules of a permission editor as plain functions, with no window involved. A mode
 * starts from an entry's attributes, is changed by a box or a typed octal number, and is then
 * shown both as a number and as listing text; the first test takes each table row along that whole
 * path. The others cover which numbers are accepted, the text that is applied, when OK has work to
 * do, when the recursive box is shown and when editing is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "browsers/file_node.h"
#include "browsers/permission_rules.h"

namespace {

// A box click or a typed number on a start mode, and what the two texts then read.
struct edit_case {
    const char* what;
    // May carry 0x1000 above the twelve mode bits; that flag marks a link and gives the listing
    // its "l".
    uint32_t attributes;
    bool is_dir;
    bool special_bits;
    // Counted from the lowest mode bit: 0 is execute for others, 6 execute for the owner, 9
    // sticky, 10 set group ID and 11 set user ID.
    int box_bit;             // a box toggled on the start mode, or -1
    const char* typed;       // the numeric field's text, or null
    const char* octal;       // the numeric field afterwards
    const char* listing;     // the text field afterwards
};

// For example, 0644 with bit 6 toggled is 0644 ^ 0100 = 0744, and 0776 with bit 9 is 01776. A
// special bit shares the place of an execute letter: lower case when that execute bit is set,
// upper case when it is not.
const edit_case edit_cases[] = {
    {"owner execute on 644", 0644, false, false, 6, nullptr, "744", "-rwxr--r--"},
    {"typed 4755 with the special bits", 0644, false, true, -1, "4755", "4755", "-rwsr-xr-x"},
    {"set user ID without owner execute", 0644, false, true, 11, nullptr, "4644", "-rwSr--r--"},
    {"set group ID with group execute", 0750, true, true, 10, nullptr, "2750", "drwxr-s---"},
    {"sticky without others execute", 0776, true, true, 9, nullptr, "1776", "drwxrwxrwT"},
    {"sticky with others execute", 01777, true, true, -1, "1777", "1777", "drwxrwxrwt"},
    {"special box ignored when off", 0644, false, false, 11, nullptr, "644", "-rw-r--r--"},
    {"special bits of the entry dropped when off", 04755, false, false, -1, nullptr, "755", "-rwxr-xr-x"},
    {"special bits shown as four digits", 0755, false, true, -1, nullptr, "0755", "-rwxr-xr-x"},
    {"short number read as low digits", 0777, false, false, -1, "5", "005", "-------r-x"},
    {"empty number clears", 0777, false, false, -1, "", "000", "----------"},
    {"link keeps its letter", 0x1000 | 0777, false, false, 1, nullptr, "775", "lrwxrwxr-x"},
};

TEST(PermissionRules, BoxesNumberAndTextStayInStep) {
    for (const edit_case& c : edit_cases) {
        SCOPED_TRACE(c.what);
        // With the special bits off they are dropped here already, so 04755 starts as 0755.
        uint32_t working = perm_start_mode(c.attributes, c.special_bits);
        // The function takes the state of all boxes at once, so a click is one flipped bit in the
        // current set. Bit 11 is passed on even with special bits off, and must then have no
        // effect.
        if (c.box_bit >= 0)
            working = perm_mode_from_boxes(working, (working & perm_all_bits) ^ (1u << c.box_bit), c.special_bits);
        if (c.typed) {
            // Acceptance is checked first, since a refused text would leave the mode as it was.
            ASSERT_TRUE(perm_octal_field_accepts(c.typed, c.special_bits));
            working = perm_mode_from_octal_field(working, c.typed, c.special_bits);
        }
        EXPECT_EQ(perm_octal_field_text(working, c.special_bits), c.octal);
        EXPECT_EQ(perm_listing_text(working, c.is_dir), c.listing);
        // The number shown reads back as the same bits.
        EXPECT_EQ(perm_mode_from_octal_field(working, c.octal, c.special_bits), working);
    }
}

// The limit is three digits, or four with the special bits. An empty text is accepted and stands
// for 0.
TEST(PermissionRules, NumericFieldTakesOctalDigitsUpToItsLength) {
    struct {
        const char* text;
        bool special_bits;
        bool accepted;
    } cases[] = {
        {"755", false, true},   {"0755", false, false}, {"0755", true, true}, {"47555", true, false},
        {"8", false, false},    {"9", true, false},     {"758", false, false}, {"79", true, false},
        {"7a5", false, false},  {" 75", false, false},  {"", false, true},     {"7", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(perm_octal_field_accepts(c.text, c.special_bits), c.accepted);
    }
    // A refused text never changes the mode (8 and 9 would otherwise alias 0 and 1).
    EXPECT_EQ(perm_mode_from_octal_field(0644, "758", false), 0644u);
    EXPECT_EQ(perm_mode_from_octal_field(0644, "9", true), 0644u);
    // Refused for its length: four digits are one too many while the special bits are off.
    EXPECT_EQ(perm_mode_from_octal_field(0644, "4755", false), 0644u);
}

// A zero is put before the number field's text, which is three or four digits wide, so 0644 with
// special bits becomes "00644". The link flag is left out.
TEST(PermissionRules, ApplyTextHasLeadingZero) {
    EXPECT_EQ(perm_apply_text(0755, false), "0755");
    EXPECT_EQ(perm_apply_text(04755, false), "0755");
    EXPECT_EQ(perm_apply_text(04755, true), "04755");
    EXPECT_EQ(perm_apply_text(0x1000 | 0644, true), "00644");
}

// OK applies for several entries, for a recursive request, or when a changed mode really differs
// from the first entry's. Changing 0644 and back again therefore does nothing, while 0755 against
// 04755 counts as a difference.
TEST(PermissionRules, WhenOkApplies) {
    struct {
        const char* what;
        size_t count;
        bool recursive, changed;
        uint32_t working, primary;
        bool special_bits;
        bool applies;
    } cases[] = {
        {"one file, untouched", 1, false, false, 0644, 0644, false, false},
        {"two files, untouched", 2, false, false, 0644, 0644, false, true},
        {"recursive asked", 1, true, false, 0755, 0755, false, true},
        {"changed and back again", 1, false, true, 0644, 0644, false, false},
        {"changed", 1, false, true, 0744, 0644, false, true},
        {"link flag is no change", 1, false, true, 0x1000 | 0777, 0x1000 | 0777, false, false},
        {"dropping a special bit is a change", 1, false, true, 0755, 04755, false, true},
        {"special bit kept", 1, false, true, 04755, 04755, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(perm_ok_applies(c.count, c.recursive, c.changed, c.working, c.primary, c.special_bits), c.applies);
    }
}

TEST(PermissionRules, RecursiveBoxForFoldersAndUnresolvedLinks) {
    vxfile_node file, folder, link, resolved_link, target, home;
    file.attributes = 0644;
    folder.is_dir = 1;
    link.attributes = 0x1000 | 0777;
    link.link_target.assign("missing");
    // resolved_link -> target, both in the folder home.
    home.is_dir = 1;
    target.name.assign("target");
    target.parent = &home;
    // The nodes are wired by hand. The link points up to its folder without being in the child
    // list, which is enough to find "target" there; the other link has no parent, so its target
    // stays unresolved.
    home.first_child = &target;
    resolved_link.attributes = 0x1000 | 0777;
    resolved_link.link_target.assign("target");
    resolved_link.parent = &home;
    EXPECT_FALSE(perm_shows_recursive({&file}));
    EXPECT_FALSE(perm_shows_recursive({&file, &resolved_link}));
    EXPECT_FALSE(perm_shows_recursive({}));
    EXPECT_TRUE(perm_shows_recursive({&file, &folder}));
    EXPECT_TRUE(perm_shows_recursive({&link}));
}

// Zero means no refusal. Both conditions must hold, and the phrase number is the same whichever
// one fails.
TEST(PermissionRules, RefusedWithoutUnixListingOrChmod) {
    EXPECT_EQ(perm_refusal_phrase(true, true), 0);
    EXPECT_EQ(perm_refusal_phrase(false, true), 73);
    EXPECT_EQ(perm_refusal_phrase(true, false), 73);
    EXPECT_EQ(perm_refusal_phrase(false, false), 73);
}

}  // namespace
