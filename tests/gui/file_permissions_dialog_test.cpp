/*
 * These tests drive the file permissions dialog through its real widgets. Some call load() and
 * inspect the unshown dialog; others call run() through run_modal, which clicks and types while
 * the dialog is open and leaves the caller's choice in an optional. Whatever the input route, the
 * check boxes, the octal field and the rwx text have to describe one mode, so most tests change
 * one of them and read the others. The nodes are locals handed over by pointer, and they outlive
 * the load() or run() that uses them.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <optional>
#include <vector>

#include "browsers/file_node.h"
#include "gui/file_permissions_dialog.h"
#include "tests/gui/gui_test_support.h"

namespace {

// The index given to box() is the bit's position in the mode: 1 << 6 is 0100, 1 << 8 is 0400, 1 <<
// 11 is 04000 and 1 << 9 is 01000.
constexpr int owner_exe = 6, owner_read = 8, set_user_id = 11, sticky = 9;

// Fills in just the three fields these tests depend on. The folder flag is separate from the
// attributes, so 0755 alone does not make a node a folder.
void make(vxfile_node& node, const char* name, uint32_t attributes, bool is_dir = false) {
    node.name.assign(name);
    node.attributes = attributes;
    node.is_dir = is_dir ? 1 : 0;
}

// Both overloads return std::string so that gtest prints readable text when a comparison fails.
std::string text(const QLineEdit* e) { return e->text().toStdString(); }
std::string text(const QLabel* l) { return l->text().toStdString(); }

TEST(PermissionsDialog, WidgetsCarryTheirNames) {
    file_permissions_dialog d(english(), true);
    EXPECT_EQ(d.objectName(), QStringLiteral("TFilePropsForm"));
    for (const char* name : {"MultiFileLabel", "uaPanel", "uaOwnerGB", "uaGroupGB", "uaOtherGB", "uaOwnerRead",
                             "uaOwnerWrite", "uaOwnerExe", "uaOwnerExeBit", "uaGroupRead", "uaGroupWrite",
                             "uaGroupExe", "uaGroupExeBit", "uaOtherRead", "uaOtherWrite", "uaOtherExe",
                             "uaStickyBit", "uaLabel2", "uaEdit", "uaLabel3", "uaLabelText", "RecursivePanel",
                             "RecursiveCheckBox", "OKButton", "CancelButton"}) {
        // Puts the widget's name into the failure message, which would otherwise look the same for
        // every turn of the loop.
        SCOPED_TRACE(name);
        EXPECT_NE(d.findChild<QWidget*>(QString::fromLatin1(name)), nullptr);
    }
    // Ties the two ways of reaching a box together: the object name and the bit index must give
    // the same widget.
    EXPECT_EQ(d.findChild<QCheckBox*>(QStringLiteral("uaOwnerExe")), d.box(owner_exe));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("File Permissions"));
    // The three Read boxes are told apart by their group.
    EXPECT_EQ(d.box(owner_read)->accessibleName(), QStringLiteral("Owner: Read"));
    EXPECT_FALSE(d.octal_edit()->accessibleName().isEmpty());
}

TEST(PermissionsDialog, BoxesFieldAndTextStayInStep) {
    vxfile_node file;
    make(file, "index.html", 0644);
    file_permissions_dialog d(english(), false);
    d.load({&file});
    EXPECT_EQ(text(d.entries_label()), "index.html");
    EXPECT_EQ(text(d.octal_edit()), "644");
    EXPECT_EQ(text(d.text_label()), "-rw-r--r--");
    // Assistive technology reads the permissions themselves, and the field's number.
    EXPECT_EQ(accessible_name(d.text_label()), QStringLiteral("-rw-r--r--"));
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(d.octal_edit());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(QAccessible::Value), QStringLiteral("644"));
    EXPECT_FALSE(d.box(set_user_id)->isEnabled());
    // The dialog was loaded but never shown, so isVisible() would be false for every child.
    // isVisibleTo() asks whether the panel would appear together with the dialog.
    EXPECT_FALSE(d.recursive_panel()->isVisibleTo(&d));

    QTest::mouseClick(d.box(owner_exe), Qt::LeftButton);
    EXPECT_TRUE(d.box(owner_exe)->isChecked());
    // 0644 with the owner's execute bit 0100 added is 0744. Without the special bits the field
    // shows three digits.
    EXPECT_EQ(text(d.octal_edit()), "744");
    EXPECT_EQ(text(d.text_label()), "-rwxr--r--");
    EXPECT_TRUE(d.changed());

    // Typing: the boxes follow, the field keeps what was typed; 8 and a fourth digit are refused.
    d.octal_edit()->selectAll();
    // The typed 6 replaces the selected 744. A lone digit counts from the right, so it means 006:
    // read and write for others and nothing for the owner. The field is not padded while the user
    // is still typing.
    QTest::keyClicks(d.octal_edit(), "6");
    EXPECT_EQ(text(d.octal_edit()), "6");
    EXPECT_EQ(text(d.text_label()), "-------rw-");
    EXPECT_FALSE(d.box(owner_read)->isChecked());
    QTest::keyClicks(d.octal_edit(), "8");
    EXPECT_EQ(text(d.octal_edit()), "6");
    // The two zeros make 600, which moves the 6 to the owner's place; the 5 would be a fourth
    // digit and changes nothing.
    QTest::keyClicks(d.octal_edit(), "005");
    EXPECT_EQ(text(d.octal_edit()), "600");
    EXPECT_EQ(text(d.text_label()), "-rw-------");
    EXPECT_TRUE(d.box(owner_read)->isChecked());
    EXPECT_EQ(d.working_mode(), 0600u);
}

TEST(PermissionsDialog, SpecialBitsWhenEnabled) {
    vxfile_node folder;
    make(folder, "pub", 0755, true);
    file_permissions_dialog d(english(), true);
    d.load({&folder});
    // With the special bits enabled the field has four digits, so 0755 keeps its leading zero.
    EXPECT_EQ(text(d.octal_edit()), "0755");
    EXPECT_TRUE(d.recursive_panel()->isVisibleTo(&d));
    d.octal_edit()->selectAll();
    QTest::keyClicks(d.octal_edit(), "4755");
    EXPECT_TRUE(d.box(set_user_id)->isChecked());
    // The d comes from the node's folder flag. Set-user-ID together with the owner's execute bit
    // shows as s in the owner's x position.
    EXPECT_EQ(text(d.text_label()), "drwsr-xr-x");
    QTest::mouseClick(d.box(sticky), Qt::LeftButton);
    // The sticky bit adds 01000 to 04755, and the last x of the text turns into t.
    EXPECT_EQ(text(d.octal_edit()), "5755");
    EXPECT_EQ(text(d.text_label()), "drwsr-xr-t");
}

TEST(PermissionsDialog, EntriesLabelAndRecursiveBox) {
    vxfile_node a, b, link;
    make(a, "a.txt", 0644);
    make(b, "b.txt", 0600);
    // 0x1000 lies just above the twelve mode bits (07777 is 0xFFF), so it marks the entry without
    // altering its permissions. The folder flag stays 0, yet this entry is enough to bring up the
    // recursive panel below.
    make(link, "latest", 0x1000 | 0777);
    file_permissions_dialog d(english(), false);
    d.load({&a, &b});
    EXPECT_EQ(text(d.entries_label()), "2 entries selected");
    EXPECT_FALSE(d.recursive_panel()->isVisibleTo(&d));
    d.load({&a, &link});
    EXPECT_TRUE(d.recursive_panel()->isVisibleTo(&d));
    // With several entries the dialog starts from the first one's mode: 0644 of a.txt, not the
    // 0777 of the second entry.
    EXPECT_EQ(text(d.text_label()), "-rw-r--r--");
}

TEST(PermissionsDialog, OkAndCancel) {
    vxfile_node a, b;
    make(a, "a.txt", 0644);
    make(b, "b.txt", 0600);
    file_permissions_dialog d(english(), false);
    // Each run overwrites this, so a later check for no value also proves that the result of an
    // earlier run was replaced.
    std::optional<permissions_choice> got;
    bool left_open = false;

    // Enter on an untouched single file: closes, applies nothing.
    run_modal(d, [&] { got = d.run({&a}); return 0; },
              [&] { QTest::keyClick(d.octal_edit(), Qt::Key_Return); }, &left_open);
    EXPECT_FALSE(left_open);
    EXPECT_FALSE(got.has_value());

    // The same with two files applies the unchanged mode to both.
    run_modal(d, [&] { got = d.run({&a, &b}); return 0; },
              [&] { QTest::mouseClick(d.ok_button(), Qt::LeftButton); }, &left_open);
    EXPECT_FALSE(left_open);
    ASSERT_TRUE(got.has_value());
    // The mode is that of the first file, 0644, although b.txt has 0600. The text is the field's
    // 644 with a zero put in front.
    EXPECT_EQ(got->mode_text.toStdString(), "0644");
    EXPECT_FALSE(got->recursive);

    // A change then Escape: nothing.
    run_modal(d, [&] { got = d.run({&a}); return 0; },
              [&] {
                  QTest::mouseClick(d.box(owner_exe), Qt::LeftButton);
                  QTest::keyClick(&d, Qt::Key_Escape);
              },
              &left_open);
    EXPECT_FALSE(left_open);
    EXPECT_FALSE(got.has_value());

    // A change then OK: the new mode.
    run_modal(d, [&] { got = d.run({&a}); return 0; },
              [&] {
                  QTest::mouseClick(d.box(owner_exe), Qt::LeftButton);
                  QTest::mouseClick(d.ok_button(), Qt::LeftButton);
              },
              &left_open);
    ASSERT_TRUE(got.has_value());
    // run() loads the node afresh. Had the cancelled change survived, this click would have
    // cleared the execute bit again and given 0644.
    EXPECT_EQ(got->mode_text.toStdString(), "0744");
    EXPECT_EQ(got->mode, 0744u);
}

TEST(PermissionsDialog, RecursiveChoiceReachesTheCaller) {
    vxfile_node folder;
    make(folder, "site", 0755, true);
    file_permissions_dialog d(english(), true);
    std::optional<permissions_choice> got;
    run_modal(d, [&] { got = d.run({&folder}); return 0; },
              [&] {
                  QTest::mouseClick(d.recursive_box(), Qt::LeftButton);
                  // Key_Enter is the keypad's key, a different code from the Key_Return used
                  // above; both have to accept the dialog.
                  QTest::keyClick(d.octal_edit(), Qt::Key_Enter);
              });
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->recursive);
    // The leading zero is also put before a four-digit field, so 0755 is returned as 00755.
    EXPECT_EQ(got->mode_text.toStdString(), "00755");
}

TEST(PermissionsDialog, TabOrderFollowsTheLayout) {
    file_permissions_dialog d(english(), true);
    // next_tab_stop follows the focus chain and skips widgets that do not accept Tab, so these
    // checks hold without showing the dialog.
    EXPECT_EQ(next_tab_stop(d.box(set_user_id)), d.findChild<QWidget*>(QStringLiteral("uaGroupRead")));
    EXPECT_EQ(next_tab_stop(d.box(sticky)), d.octal_edit());
    EXPECT_EQ(next_tab_stop(d.octal_edit()), d.recursive_box());
    EXPECT_EQ(next_tab_stop(d.recursive_box()), d.ok_button());
    EXPECT_EQ(next_tab_stop(d.ok_button()), d.cancel_button());
}

}  // namespace
