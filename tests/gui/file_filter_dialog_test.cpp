/*
 * Drives the file filter dialog and the rules around it: converting between local pickers and
 * stored UTC seconds, size fields in whole kilobytes, and the look of the filter button. Some
 * tests call load and store on a form directly; others go through run inside run_modal, where a
 * second callback plays the user while the dialog is open. A filter is written only when the
 * dialog is accepted, and its compiled mask lists must then match its mask texts. Tests with fixed
 * local times construct a time_zone first, because their expected seconds hold only in that zone.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <cstdlib>
#include <ctime>
#include <string>

#include "browsers/file_filter.h"
#include "gui/file_filter_dialog.h"
#include "gui/gui_support.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/time_zone.h"

namespace {

// Central Europe with its summer time, without depending on the zone database.
constexpr const char* berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Reads the string from a copy, so a value passed by const reference can be compared without
// touching the filter it belongs to.
std::string text(const vxval& v) {
    vxval copy(v);
    return copy.str();
}

TEST(FilterTimes, PickersInLocalTimeAreStoredAsUtc) {
    const time_zone zone(berlin);
    struct time_case {
        QDate date;
        QTime time;
        int32_t utc;
    };
    // At 12:00 on 15 January the zone is one hour ahead, so the stored value is 11:00 UTC; in July
    // it is two hours ahead and gives 10:00 UTC. The last row lies before the earliest second a
    // signed 32-bit value can hold, which is 20:45:52 UTC that day, so it is clamped to INT32_MIN.
    for (const time_case& c : {
             time_case{QDate(2026, 1, 15), QTime(12, 0, 0), 1768474800},     // winter: UTC+1
             time_case{QDate(2026, 7, 15), QTime(12, 0, 0), 1784109600},     // summer: UTC+2
             time_case{QDate(1970, 1, 1), QTime(1, 0, 0), 0},
             time_case{QDate(1970, 1, 1), QTime(0, 59, 59), -1},             // -1 is a time, not a failure
             time_case{QDate(2038, 1, 19), QTime(4, 14, 7), 2147483647},
             time_case{QDate(2038, 1, 19), QTime(5, 0, 0), 2147483647},      // past the 32-bit end: clamped
             time_case{QDate(1901, 12, 13), QTime(0, 0, 0), INT32_MIN},
         }) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString() + " " + c.time.toString().toStdString());
        EXPECT_EQ(local_to_utc_seconds(c.date, c.time), c.utc);
        // Values at either end of the range are left out of the way back: many local times clamp
        // to the same number, so the original date and time cannot be recovered from it.
        if (c.utc != INT32_MIN && c.utc != 2147483647) {
            const local_moment back = utc_seconds_to_local(c.utc);
            EXPECT_EQ(back.date, c.date);
            EXPECT_EQ(back.time, c.time);
        }
    }
}

TEST(FilterTimes, DialogShowsLocalTimeAndStoresUtc) {
    const time_zone zone(berlin);
    file_filter_data filter;
    filter.time_filter = 1;
    filter.time_start = 1768474800;  // 2026-01-15 12:00 local
    filter.time_end = 1784109600;    // 2026-07-15 12:00 local
    file_filter_form form;
    form.load(filter);
    EXPECT_EQ(form.start_date()->date(), QDate(2026, 1, 15));
    EXPECT_EQ(form.start_time()->time(), QTime(12, 0, 0));
    EXPECT_EQ(form.end_date()->date(), QDate(2026, 7, 15));
    EXPECT_EQ(form.end_time()->time(), QTime(12, 0, 0));

    // The user picks a new end: 2026-07-16 08:30:15 local is 06:30:15 UTC.
    form.end_date()->setDate(QDate(2026, 7, 16));
    form.end_time()->setTime(QTime(8, 30, 15));
    form.store(filter);
    EXPECT_EQ(filter.time_start, 1768474800);
    // Midnight UTC on 16 July 2026 is 1784160000, and 06:30:15 adds 23415 seconds. The start was
    // not touched and must come back unchanged.
    EXPECT_EQ(filter.time_end, 1784183415);
}

TEST(FilterTimes, AnHourThatRepeatsKeepsItsStoredMomentWhenUntouched) {
    const time_zone zone(berlin);
    // 2026-10-25 02:30 happens twice; this is the second one (CET, 01:30 UTC).
    const int32_t second = 1792891800;
    // Both moments show as 02:30 in the picker, so the time shown cannot tell them apart. These
    // two checks make sure the example really is ambiguous before the form is tested with it.
    ASSERT_EQ(utc_seconds_to_local(second).time, QTime(2, 30));
    ASSERT_EQ(utc_seconds_to_local(second - 3600).time, QTime(2, 30));
    file_filter_data filter;
    filter.time_start = second;
    filter.time_end = second - 3600;
    file_filter_form form;
    form.load(filter);
    // Converting the pickers afresh would give both fields the same second. Store has to keep the
    // loaded value of an untouched picker. The start is also later than the end here, and store
    // must not swap them.
    form.store(filter);
    EXPECT_EQ(filter.time_start, second);
    EXPECT_EQ(filter.time_end, second - 3600);
}

TEST(FilterSizes, FieldsHoldWholeKilobytes) {
    struct typed_case {
        const char* typed;
        const char* shown;
    };
    file_filter_form form;
    form.size_check()->setChecked(true);
    // The limit of 4194303 is the largest kilobyte count whose byte value fits 32 bits, as 4194304
    // * 1024 is exactly 2^32. Characters other than digits are dropped and the digits around them
    // join up, which is why "1.5" becomes 15.
    for (const typed_case& c : {typed_case{"12abc", "12"}, typed_case{"", "0"}, typed_case{"abc", "0"},
                                typed_case{"007", "7"},
                                // Each keystroke is one change: "-" leaves 0, then 5 replaces it.
                                typed_case{"-5", "5"}, typed_case{"1.5", "15"},
                                typed_case{"99999999999", "4194303"}, typed_case{"4194304", "4194303"}}) {
        SCOPED_TRACE(c.typed);
        QLineEdit* edit = form.size_start_edit();
        // Deleting everything leaves "0", not an empty field, so each case starts from there. The
        // case with no keystrokes shows just that result.
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown));
    }
    // Typing into "0" replaces the leading zero.
    QLineEdit* edit = form.size_end_edit();
    edit->selectAll();
    edit->del();
    EXPECT_EQ(edit->text(), QStringLiteral("0"));
    QTest::keyClicks(edit, QStringLiteral("5"));
    EXPECT_EQ(edit->text(), QStringLiteral("5"));
}

TEST(FilterSizes, BytesShowAsWholeKilobytesAndStoreTimes1024) {
    file_filter_data filter;
    filter.size_filter = 1;
    // 1536 bytes are one and a half kilobytes. The field shows the rounded-down 1, and storing it
    // gives 1024, so a size that is not a multiple of 1024 changes even when the user leaves it
    // alone.
    filter.size_start = 1536;
    filter.size_end = 1048576;
    file_filter_form form;
    form.load(filter);
    EXPECT_EQ(form.size_start_edit()->text(), QStringLiteral("1"));
    EXPECT_EQ(form.size_end_edit()->text(), QStringLiteral("1024"));
    EXPECT_TRUE(form.size_start_edit()->isEnabled());
    form.store(filter);
    EXPECT_EQ(filter.size_start, 1024u);
    EXPECT_EQ(filter.size_end, 1048576u);

    // The largest field value still fits 32 bits as bytes.
    form.size_end_edit()->setText(QString::number(max_filter_kib));
    form.store(filter);
    // 4194303 * 1024 = 4294966272, which is 1024 below 2^32.
    EXPECT_EQ(filter.size_end, 4294966272u);
    EXPECT_LE(filter.size_end, 0xFFFFFFFFu);
}

TEST(FilterDialog, OkWritesMasksCompilesThemAndTheRanges) {
    file_filter_data filter;
    file_filter_form form;
    form.take_captions(english());
    bool left_open = false;
    const bool applied = [&] {
        bool result = false;
        // run blocks until the dialog closes, so its result is caught by reference and the value
        // returned to run_modal is only a filler.
        run_modal(form, [&] { result = form.run(filter); return 0; },
                  [&] {
                      form.include_edit()->setText(QStringLiteral("*.txt; *.htm"));
                      form.skip_edit()->setText(QStringLiteral("index*"));
                      // The new filter has its size range off, so one click switches it on. The 2
                      // typed below is in kilobytes and must arrive as 2048 bytes.
                      form.size_check()->click();
                      form.size_end_edit()->setText(QStringLiteral("2"));
                      // Enter in a mask field applies.
                      QTest::keyClick(form.skip_edit(), Qt::Key_Return);
                  },
                  &left_open);
        return result;
    }();
    EXPECT_FALSE(left_open);
    ASSERT_TRUE(applied);
    EXPECT_EQ(text(filter.files_include), "*.txt; *.htm");
    EXPECT_EQ(text(filter.files_skip), "index*");
    EXPECT_EQ(filter.size_filter, 1);
    EXPECT_EQ(filter.size_end, 2048u);
    EXPECT_EQ(filter.time_filter, 0);
    // The compiled lists follow the texts.
    vxval a("A.TXT"), index("index.htm"), page("page.htm");
    // "A.TXT" is accepted by the mask "*.txt", so matching ignores case. The skip mask "index*"
    // must catch index.htm and leave page.htm alone.
    EXPECT_TRUE(file_filter_data::matches(*filter.files_include_list, a));
    EXPECT_TRUE(file_filter_data::matches(*filter.files_skip_list, index));
    EXPECT_FALSE(file_filter_data::matches(*filter.files_skip_list, page));
    EXPECT_TRUE(filter_is_active(filter));
}

TEST(FilterDialog, CancelAndEscapeChangeNothing) {
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        file_filter_data filter;
        filter.files_include.assign("*.c");
        filter.files_skip.assign("tmp*");
        // The match checks at the end use the compiled lists, so these must be built from the
        // texts before the dialog opens.
        filter.compile_all();
        filter.time_filter = 1;
        filter.time_start = 1000;
        filter.time_end = 2000;
        filter.size_start = 4096;
        filter.size_end = 8192;
        const file_filter_data before = filter;
        file_filter_form form;
        // Starts as true so that the false expected below can only come from run itself.
        bool result = true;
        run_modal(form, [&] { result = form.run(filter); return 0; },
                  [&] {
                      form.include_edit()->setText(QStringLiteral("*"));
                      form.skip_edit()->clear();
                      form.time_check()->setChecked(false);
                      form.size_check()->setChecked(true);
                      form.size_start_edit()->setText(QStringLiteral("77"));
                      if (escape) QTest::keyClick(form.include_edit(), Qt::Key_Escape);
                      else QTest::mouseClick(form.cancel_button(), Qt::LeftButton);
                  });
        EXPECT_FALSE(result);
        EXPECT_EQ(text(filter.files_include), "*.c");
        EXPECT_EQ(text(filter.files_skip), "tmp*");
        EXPECT_EQ(filter.time_filter, 1);
        EXPECT_EQ(filter.time_start, 1000);
        EXPECT_EQ(filter.size_filter, 0);
        EXPECT_EQ(filter.size_start, 4096u);
        vxval c_file("main.c"), h_file("main.h");
        // The include field was changed to "*" before cancelling. If that had been compiled into
        // the filter, main.h would match as well.
        EXPECT_TRUE(file_filter_data::matches(*filter.files_include_list, c_file));
        EXPECT_FALSE(file_filter_data::matches(*filter.files_include_list, h_file));
    }
}

TEST(FilterDialog, EnterInAPickerOrSizeFieldApplies) {
    for (int control = 0; control < 2; ++control) {
        SCOPED_TRACE(control);
        file_filter_data filter;
        // Both ranges are switched on so that the picker and the size field are enabled and can
        // take the key press.
        filter.time_filter = 1;
        filter.size_filter = 1;
        file_filter_form form;
        bool result = false;
        bool left_open = false;
        run_modal(form, [&] { result = form.run(filter); return 0; },
                  [&] {
                      form.size_end_edit()->setText(QStringLiteral("3"));
                      // The first pass presses Enter in a time picker, the second in a size field.
                      // Both must accept the dialog, and the 3 kilobytes set beforehand arrive as
                      // 3072 bytes.
                      QWidget* target = control == 0 ? static_cast<QWidget*>(form.start_time())
                                                     : static_cast<QWidget*>(form.size_start_edit());
                      target->setFocus();
                      QTest::keyClick(target, Qt::Key_Return);
                  },
                  &left_open);
        EXPECT_FALSE(left_open);
        EXPECT_TRUE(result);
        EXPECT_EQ(filter.size_end, 3072u);
    }
}

TEST(FilterDialog, ResetClearsMasksAndSwitchesButKeepsDatesAndSizesAndTheDialogOpen) {
    const time_zone zone(berlin);
    file_filter_data filter;
    filter.files_include.assign("*.c");
    filter.files_skip.assign("tmp*");
    filter.compile_all();
    filter.time_filter = 1;
    filter.time_start = 1768474800;
    filter.time_end = 1784109600;
    filter.size_filter = 1;
    filter.size_start = 2048;
    filter.size_end = 10240;
    file_filter_form form;
    bool result = false;
    bool open_after_reset = false;
    run_modal(form, [&] { result = form.run(filter); return 0; },
              [&] {
                  // A date entered before Reset is kept too.
                  form.start_date()->setDate(QDate(2026, 1, 16));
                  // Reset acts on the form only and does not close it. The filter itself is
                  // written by the OK click that follows.
                  QTest::mouseClick(form.reset_button(), Qt::LeftButton);
                  // The user sees the cleared form and applies it with OK.
                  open_after_reset = form.isVisible();
                  EXPECT_EQ(form.include_edit()->text(), "*");
                  EXPECT_FALSE(form.time_check()->isChecked());
                  QTest::mouseClick(form.ok_button(), Qt::LeftButton);
              });
    EXPECT_TRUE(open_after_reset);
    ASSERT_TRUE(result);
    EXPECT_EQ(text(filter.files_include), "*");
    EXPECT_EQ(text(filter.files_skip), "");
    EXPECT_EQ(filter.time_filter, 0);
    EXPECT_EQ(filter.size_filter, 0);
    // The start moved from 15 to 16 January with the clock time unchanged. No summer time switch
    // lies between them, so the difference is exactly one day of 86400 seconds. Both sizes are
    // whole kilobytes and therefore survive the round trip unrounded.
    EXPECT_EQ(filter.time_start, 1768474800 + 86400);
    EXPECT_EQ(filter.time_end, 1784109600);
    EXPECT_EQ(filter.size_start, 2048u);
    EXPECT_EQ(filter.size_end, 10240u);
    EXPECT_FALSE(filter_is_active(filter));
    vxval any("anything.bin");
    EXPECT_TRUE(file_filter_data::matches(*filter.files_include_list, any));
    EXPECT_TRUE(filter.files_skip_list->empty());
}

TEST(FilterDialog, TimesNeverSetAreOfferedAsTodayAndStayUnsetWhenUntouched) {
    file_filter_data filter;  // time_start and time_end 0: never set
    file_filter_form form;
    form.load(filter);
    const QDate today = QDate::currentDate();
    // One day of difference is allowed because midnight may pass between filling the form and
    // reading the date.
    EXPECT_LE(std::abs(form.start_date()->date().daysTo(today)), 1);
    EXPECT_LE(std::abs(form.end_date()->date().daysTo(today)), 1);
    EXPECT_EQ(form.start_time()->time(), QTime(0, 0));
    EXPECT_NE(form.start_date()->date().year(), 1970);
    // Zero stands for "never set", and the form shows today in its place. Storing without an edit
    // must write 0 back, or opening the dialog and pressing OK would quietly fix a date nobody
    // chose.
    file_filter_data stored = filter;
    form.store(stored);
    EXPECT_EQ(stored.time_start, 0);
    EXPECT_EQ(stored.time_end, 0);
    // A date the user picks is taken.
    form.start_date()->setDate(QDate(2020, 6, 1));
    form.store(stored);
    // The expected value is computed with the same conversion, so this holds in whatever zone the
    // test machine uses.
    EXPECT_EQ(stored.time_start, local_to_utc_seconds(QDate(2020, 6, 1), QTime(0, 0)));
}

TEST(FilterDialog, CheckBoxesEnableTheirControlsAndNowSetsEveryPicker) {
    file_filter_data filter;
    filter.time_start = 0;
    filter.time_end = 0;
    file_filter_form form;
    form.load(filter);
    // Both ranges are off in a new filter, so every picker and size field starts disabled. Each
    // check box then enables its own group only, labels included.
    for (QWidget* w : std::initializer_list<QWidget*>{form.start_date(), form.start_time(), form.end_date(),
                                                       form.end_time(), form.size_start_edit(), form.size_end_edit()})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    form.time_check()->setChecked(true);
    EXPECT_TRUE(form.start_date()->isEnabled());
    EXPECT_TRUE(form.end_time()->isEnabled());
    EXPECT_FALSE(form.size_start_edit()->isEnabled());
    EXPECT_TRUE(form.findChild<QLabel*>(QStringLiteral("Label5"))->isEnabled());
    form.size_check()->setChecked(true);
    EXPECT_TRUE(form.size_end_edit()->isEnabled());
    EXPECT_TRUE(form.findChild<QLabel*>(QStringLiteral("Label8"))->isEnabled());

    const QDate today = QDate::currentDate();
    QTest::mouseClick(form.now_button(), Qt::LeftButton);
    for (QDateEdit* d : {form.start_date(), form.end_date()}) EXPECT_LE(std::abs(d->date().daysTo(today)), 1);
    // Start and end must get the same time of day, which two separate clock readings could miss by
    // a second.
    EXPECT_EQ(form.start_time()->time(), form.end_time()->time());
}

TEST(FilterDialog, EveryControlIsNamedAndTabFollowsTheLayout) {
    file_filter_form form;
    form.take_captions(english());
    EXPECT_EQ(form.windowTitle(), phrase_text(english(), 199));
    // Object names in the expected tab order. The names are looked up by string, so renaming a
    // control in the form breaks this test.
    const char* order[] = {"Edit1",           "Edit2",           "CheckBox1", "DateTimePicker1",
                           "DateTimePicker2", "DateTimePicker3", "DateTimePicker4", "Button10",
                           "CheckBox2",       "Edit5",           "Edit6",     "Button3",
                           "Button2",         "Button1"};
    for (const char* name : order) {
        QWidget* w = form.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        EXPECT_FALSE(w->accessibleName().isEmpty()) << name;
    }
    for (const char* name : {"GroupBox1", "GroupBox3", "GroupBox4", "Label1", "Label2", "Label5", "Label6",
                             "Label7", "Label8"})
        EXPECT_NE(form.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("Label7"))->text(), phrase_text(english(), 158));
    // Date and time pickers of one row are told apart.
    EXPECT_NE(form.start_date()->accessibleName(), form.start_time()->accessibleName());
    EXPECT_NE(form.start_date()->accessibleName(), form.end_date()->accessibleName());

    // Tab passes over disabled controls, so both groups are enabled before the order is followed.
    form.time_check()->setChecked(true);
    form.size_check()->setChecked(true);
    // Compares each control with its successor and stops at the last but one: 14 names give 13
    // steps.
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget* w = form.findChild<QWidget*>(QString::fromLatin1(order[i]));
        QWidget* next = next_tab_stop(w);
        // A picker's own line edit belongs to the picker.
        while (next && w->isAncestorOf(next)) next = next_tab_stop(next);
        // Focus may land on the line edit inside the next picker. Stepping up to its parent gives
        // the picker, whose name is the one listed.
        if (next && qobject_cast<QAbstractSpinBox*>(next->parentWidget())) next = next->parentWidget();
        ASSERT_NE(next, nullptr) << order[i];
        EXPECT_EQ(next->objectName().toStdString(), order[i + 1]) << "after " << order[i];
    }
    EXPECT_TRUE(form.ok_button()->isDefault());
}

TEST(FilterButton, ActiveUnlessRangesOffSkipEmptyAndIncludeStar) {
    struct look_case {
        const char* name;
        const char* include;
        const char* skip;
        int time_filter;
        int size_filter;
        bool active;
    };
    const vxlang* lang = english();
    const QIcon inactive_icon = filter_button_icon(false);
    const QIcon active_icon = filter_button_icon(true);
    // If both icons rendered alike, the comparison at the end of the loop would pass whatever the
    // state. The rendered pixels are compared because QIcon has no equality operator.
    EXPECT_NE(inactive_icon.pixmap(24).toImage(), active_icon.pixmap(24).toImage());
    // Only the exact text "*" counts as no include mask. " * " is not trimmed first and an empty
    // mask is not treated as "*", so both mark the filter as active.
    for (const look_case& c : {look_case{"plain", "*", "", 0, 0, false},
                               look_case{"include", "*.txt", "", 0, 0, true},
                               look_case{"include with blanks", " * ", "", 0, 0, true},
                               look_case{"empty include", "", "", 0, 0, true},
                               look_case{"skip", "*", "x", 0, 0, true},
                               look_case{"time", "*", "", 1, 0, true},
                               look_case{"size", "*", "", 0, 1, true}}) {
        SCOPED_TRACE(c.name);
        file_filter_data filter;
        filter.files_include.assign(c.include);
        filter.files_skip.assign(c.skip);
        filter.time_filter = c.time_filter;
        filter.size_filter = c.size_filter;
        const filter_button_look look = filter_button_look_of(filter, lang);
        EXPECT_EQ(look.active, c.active);
        // The hint has to change together with the icon: phrase 198 when active, 145 when not.
        EXPECT_EQ(look.hint, phrase_text(lang, c.active ? 198 : 145));
        EXPECT_EQ(look.icon.pixmap(24).toImage(), (c.active ? active_icon : inactive_icon).pixmap(24).toImage());
    }
}

}  // namespace
