// The synchronization wizard on the offscreen platform: reset, the dependent controls, the
// delete-extra question, sizes and times, load and save with their failures, the finish.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "gui/fake_ui_services.h"
#include "gui/sync_wizard.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/time_zone.h"
#include "tests/support/temp_dir.h"

namespace {

// Works on a copy, so the const argument stays as it is whatever str() does to the object it is
// called on.
std::string text(const vxval& v) {
    vxval copy(v);
    return copy.str();
}

// Puts a real wizard on top of a fake for everything it would ask or show the user. A test queues
// replies in ui.answers, ui.chosen_files or ui.chosen_folders, works the controls by object name,
// then checks what ui recorded and what stored() reads back. Googletest builds a new fixture for
// every test, so wizard state and recorded calls do not carry over between tests, though they do
// add up within one.
class SyncWizard : public ::testing::Test {
protected:
    // Must stay above wizard: members are constructed in declaration order and destroyed in
    // reverse, so the services exist before the wizard receives them and outlive it.
    fake_ui_services ui;
    sync_wizard wizard{ui, english()};
    // With 2 the wizard lets the run pick its own transfer type; with 0 or 1 comboTransfer is
    // disabled and stores no type bits.
    int transfer_type = 2;

    void SetUp() override {
        // The lambda captures this and reads the field when called, so a test can change
        // transfer_type later. Tests that do so call reset() again before looking at
        // comboTransfer. The callback is set before the first reset() here for the same reason.
        wizard.queue_transfer_type = [this] { return transfer_type; };
        wizard.reset(QStringLiteral("/home/user/site"), QStringLiteral("/pub/site"));
    }

    // Looks through all descendants for a widget that matches both the object name and the type T,
    // so a control that changed its class counts as missing. The check is EXPECT because ASSERT
    // cannot be used in a function that returns a value. A missing control therefore yields null,
    // and callers that dereference the result directly will crash right after the failure message.
    template <class T>
    T* child(const char* name) {
        T* w = wizard.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QComboBox* combo(const char* name) { return child<QComboBox>(name); }
    QCheckBox* check(const char* name) { return child<QCheckBox>(name); }
    QLineEdit* edit(const char* name) { return child<QLineEdit>(name); }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }

    // Reads the controls into a fresh job without pressing a button or leaving the page, so a test
    // can look at the stored form at any point. Fields come back in file units: bytes for sizes,
    // UTC seconds for times, rule bits for the combo boxes.
    dir_sync_settings_ex stored() {
        dir_sync_settings_ex job;
        wizard.store_controls(job);
        return job;
    }

    // A job file with every key, unlike the defaults in every field.
    std::string write_job(const temp_dir& dir, const char* name) {
        dir_sync_settings_ex job;
        // The parts are disjoint bits and add up to 21482.
        // LoadingAGoodFileFillsEveryControlAndMovesOn maps them back to combo box indexes, for
        // example 2 to direction index 1 and 4096 to time index 3, so changing a bit here means
        // changing the index there.
        job.set_rule(2 | 8 | 32 | 192 | 0x300 | 4096 | 16384);
        // -1 is the value the wizard itself stores for a checked cbRecursive, whereas
        // delete_missing uses 1.
        job.recursively = -1;
        job.delete_missing = 1;
        job.files_include.assign("*.html;*.css");
        job.files_skip.assign("*.tmp");
        job.folders_include.assign("*");
        job.folders_skip.assign(".git");
        job.filter.size_filter = 1;
        // Deliberately not a whole number of KiB: 1536 / 1024 is 1.5, which the field must show as
        // 1. The upper limit below divides evenly and shows as 10240.
        job.filter.size_start = 1536;
        job.filter.size_end = 10 * 1024 * 1024;
        job.local_dir.assign("/srv/loaded");
        job.remote_dir.assign("/www/loaded");
        const std::string path = dir.file(name);
        vxval p(path.c_str());
        // A failed save is reported here, but the path is still returned, so the caller's load
        // then fails too.
        EXPECT_EQ(job.save_to_file(p), 0);
        return path;
    }

    // Every value the controls show, for "nothing changed".
    QStringList snapshot() {
        // Each entry is "name=value", so a failed comparison names the control that moved. The
        // widgets are walked in the same order while the tree is unchanged, which lets two
        // snapshots be compared as plain lists.
        QStringList out;
        for (QComboBox* c : wizard.findChildren<QComboBox*>()) out << c->objectName() + "=" + QString::number(c->currentIndex());
        for (QCheckBox* c : wizard.findChildren<QCheckBox*>()) out << c->objectName() + "=" + (c->isChecked() ? "1" : "0");
        // Qt's spin and date boxes contain a line edit of their own whose name starts with "qt_".
        // Those are left out, as they are not controls of the wizard.
        for (QLineEdit* e : wizard.findChildren<QLineEdit*>())
            if (!e->objectName().startsWith("qt_")) out << e->objectName() + "=" + e->text();
        for (QDateEdit* d : wizard.findChildren<QDateEdit*>()) out << d->objectName() + "=" + d->dateTime().toString(Qt::ISODate);
        return out;
    }
};

TEST_F(SyncWizard, EveryControlHasItsNameAndAnAccessibleName) {
    for (const char* name : {"pLoadFile", "pFolders", "pFilters", "pSaveFile", "lLoadFile", "bLoadFile", "gbLocalSelect",
                             "eLocalFolder", "bLocalSelect", "gbRemoteSelect", "eRemoteFolder", "bRemoteSelect",
                             "gbDirection", "cbDirection", "cbRecursive", "gbOverwrite", "comboMissingOverwrite",
                             "gbOverwriteRules", "lTime", "lSize", "comboTime", "comboSize", "cbDeleteExtra",
                             "gbNameFilter", "eInclude", "eSkip", "lInclude", "lSkip", "gbDirectoryFilter", "eDirInclude",
                             "eDirSkip", "lDirInclude", "lDirSkip", "gbTimeFilter", "cbTimeFilterEnabled", "bPutCurrDate",
                             "lTimeStart", "lTimeEnd", "dtStartDate", "dtEndDate", "dtStartTime", "dtEndTime",
                             "gbSizeFilter", "cbSizeFilterEnabled", "eSizeStart", "eSizeEnd", "lKb1", "lKb2",
                             "gbMiscFilter", "comboTransfer", "comboLink", "lSaveFile", "bSaveFile", "butHelp", "bBack",
                             "bNext", "bClose"}) {
        // Asking for QWidget accepts a control of whatever widget class, so this loop checks names
        // and not types.
        QWidget* w = child<QWidget>(name);
        if (!w) continue;
        if (!name[0] || name[0] == 'p') continue;  // panels are containers
        EXPECT_FALSE(w->accessibleName().isEmpty()) << name;
    }
    EXPECT_EQ(wizard.objectName(), QStringLiteral("TSyncForm"));
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Synchronization Wizard"));
    EXPECT_EQ(combo("comboTime")->count(), 7);
    EXPECT_EQ(combo("comboSize")->itemText(0), QStringLiteral("Always"));
}

// Walks the four pages, 0 to 3, forward with bNext and one step back. The caption must change in
// both directions: "Start" on page 3, "Next >" again on page 2.
TEST_F(SyncWizard, PagesAndTheNextButtonsCaption) {
    EXPECT_EQ(wizard.page(), 0);
    EXPECT_FALSE(button("bBack")->isEnabled());
    // isVisibleTo() tells whether the panel would show if the wizard did. The wizard is never
    // opened in this test, so isVisible() would be false for every panel and prove nothing.
    EXPECT_TRUE(child<QWidget>("pLoadFile")->isVisibleTo(&wizard));
    EXPECT_FALSE(child<QWidget>("pFolders")->isVisibleTo(&wizard));
    for (int page = 1; page <= 3; ++page) {
        button("bNext")->click();
        EXPECT_EQ(wizard.page(), page);
        EXPECT_TRUE(button("bBack")->isEnabled());
    }
    EXPECT_EQ(button("bNext")->text(), QStringLiteral("Start"));
    EXPECT_TRUE(child<QWidget>("pSaveFile")->isVisibleTo(&wizard));
    button("bBack")->click();
    EXPECT_EQ(wizard.page(), 2);
    EXPECT_EQ(button("bNext")->text(), QStringLiteral("Next >"));
}

TEST_F(SyncWizard, EveryOpeningStartsFromTheDefaultsWithTheBrowsersFolders) {
    // Moves controls on several pages away from their defaults first; otherwise a reset() that did
    // nothing would pass the checks below.
    combo("cbDirection")->setCurrentIndex(2);
    check("cbRecursive")->setChecked(true);
    edit("eInclude")->setText("*.c");
    check("cbSizeFilterEnabled")->setChecked(true);
    wizard.show_page(2);

    wizard.reset(QStringLiteral("/tmp/second"), QStringLiteral("/incoming"));
    EXPECT_EQ(wizard.page(), 0);
    EXPECT_EQ(edit("eLocalFolder")->text(), QStringLiteral("/tmp/second"));
    EXPECT_EQ(edit("eRemoteFolder")->text(), QStringLiteral("/incoming"));
    EXPECT_EQ(combo("cbDirection")->currentIndex(), 0);
    EXPECT_EQ(combo("comboMissingOverwrite")->currentIndex(), 1);  // 48
    EXPECT_EQ(combo("comboTransfer")->currentIndex(), 2);          // 12
    EXPECT_FALSE(check("cbRecursive")->isChecked());
    EXPECT_EQ(edit("eInclude")->text(), QStringLiteral("*"));
    EXPECT_FALSE(check("cbSizeFilterEnabled")->isChecked());
    // The size fields follow their check box: with the filter off they are disabled but still show
    // their default numbers.
    EXPECT_FALSE(edit("eSizeStart")->isEnabled());
    EXPECT_EQ(edit("eSizeEnd")->text(), QStringLiteral("1024"));
    // Upload by default: no link choice.
    EXPECT_FALSE(combo("comboLink")->isEnabled());
    // The disabled comboLink contributes no bits, so the stored rule is the default one with the
    // link bits removed, not SYNC_DEFAULT_RULE itself.
    EXPECT_EQ(stored().rule(), SYNC_DEFAULT_RULE & ~SYNC_LINK_MASK);
}

TEST_F(SyncWizard, DependentControlsAndWhatIsStored) {
    // Both directions: no deletion, even with the box still checked.
    ui.answers.push_back(ui_answer::yes);
    // click() is used rather than setChecked() because the question belongs to a user's click. The
    // "yes" queued above keeps the box checked, which the rest of this test depends on.
    check("cbDeleteExtra")->click();
    ASSERT_TRUE(check("cbDeleteExtra")->isChecked());
    combo("cbDirection")->setCurrentIndex(2);
    EXPECT_FALSE(check("cbDeleteExtra")->isEnabled());
    EXPECT_TRUE(combo("comboLink")->isEnabled());
    // The box is still checked but disabled, and a disabled choice is stored as 0. The check mark
    // is not lost: going back to direction index 1 below stores 1 again without a second question.
    EXPECT_EQ(stored().delete_missing, 0);
    combo("cbDirection")->setCurrentIndex(1);
    EXPECT_TRUE(check("cbDeleteExtra")->isEnabled());
    EXPECT_EQ(stored().delete_missing, 1);

    // Copy missing only: the overwrite rules are off and store nothing.
    combo("comboMissingOverwrite")->setCurrentIndex(0);
    for (const char* name : {"comboTime", "comboSize", "lTime", "lSize"}) EXPECT_FALSE(child<QWidget>(name)->isEnabled()) << name;
    // Both masks are tested at once: a leftover time or size bit would make the result non-zero
    // even though the two combo boxes are disabled.
    EXPECT_EQ(stored().rule() & (SYNC_TIME_MASK | SYNC_SIZE_MASK), 0u);
    combo("comboMissingOverwrite")->setCurrentIndex(2);
    EXPECT_TRUE(combo("comboTime")->isEnabled());

    check("cbRecursive")->setChecked(true);
    // A checked box is stored as -1, so code that reads the field should test for non-zero rather
    // than compare with 1.
    EXPECT_EQ(stored().recursively, -1);
    check("cbTimeFilterEnabled")->setChecked(true);
    EXPECT_TRUE(child<QWidget>("dtEndTime")->isEnabled());
    EXPECT_TRUE(child<QWidget>("lTimeStart")->isEnabled());
}

TEST_F(SyncWizard, TheRunsOwnTransferTypeOnlyWhileTheQueueChoosesByName) {
    for (int type : {0, 1}) {
        transfer_type = type;
        // transfer_type takes effect through reset(), so it has to be set before this call.
        wizard.reset("/a", "/b");
        EXPECT_FALSE(combo("comboTransfer")->isEnabled()) << type;
        EXPECT_EQ(stored().rule() & SYNC_TYPE_MASK, 0u) << type;
    }
    transfer_type = 2;
    wizard.reset("/a", "/b");
    EXPECT_TRUE(combo("comboTransfer")->isEnabled());
    combo("comboTransfer")->setCurrentIndex(1);
    // Index 1 stands for the bits 8, while the default index 2 stands for 12, so the combo index
    // and the stored bits are not the same number.
    EXPECT_EQ(stored().rule() & SYNC_TYPE_MASK, 8u);
}

// The wizard is put back to an unchecked box before each answer, so every click is a change from
// off to on. The "yes" step has to stay last, because the part after the loop unchecks the box
// that it leaves checked.
TEST_F(SyncWizard, CheckingDeleteExtraAsksAndOnlyYesKeepsIt) {
    struct step {
        ui_answer answer;
        bool checked;
    };
    for (const step& s : {step{ui_answer::no, false}, step{ui_answer::cancel, false}, step{ui_answer::yes, true}}) {
        wizard.reset("/a", "/b");
        // wizard.reset() does not clear the fake's record, so the count is compared with the one
        // taken just before the click.
        const int asked = ui.count(fake_ui_services::kind::question);
        ui.answers.push_back(s.answer);
        check("cbDeleteExtra")->click();
        EXPECT_EQ(ui.count(fake_ui_services::kind::question), asked + 1);
        EXPECT_EQ(ui.last(fake_ui_services::kind::question).caption, QStringLiteral("Confirm Delete"));
        EXPECT_TRUE(ui.last(fake_ui_services::kind::question).text.startsWith("Files and folders that do not exist"));
        EXPECT_EQ(check("cbDeleteExtra")->isChecked(), s.checked);
    }
    // Unchecking asks nothing.
    const int asked = ui.count(fake_ui_services::kind::question);
    check("cbDeleteExtra")->click();
    EXPECT_FALSE(check("cbDeleteExtra")->isChecked());
    EXPECT_EQ(ui.count(fake_ui_services::kind::question), asked);
}

TEST_F(SyncWizard, SizesAreWholeKib) {
    check("cbSizeFilterEnabled")->setChecked(true);
    // Typed keys are added to the text already there. Without clearing, the default number would
    // become part of the result.
    edit("eSizeStart")->clear();
    QTest::keyClicks(edit("eSizeStart"), "10x");  // normalised as typed
    EXPECT_EQ(edit("eSizeStart")->text(), QStringLiteral("10"));
    // Text that is not a number is stored as 0 bytes, while the typed "10" becomes 10 * 1024 =
    // 10240.
    edit("eSizeEnd")->setText("abc");
    dir_sync_settings_ex job = stored();
    EXPECT_EQ(job.filter.size_filter, 1);
    EXPECT_EQ(job.filter.size_start, 10240u);
    EXPECT_EQ(job.filter.size_end, 0u);

    // Bytes are rounded down to whole KiB when shown: 1536 becomes 1 and 1023 becomes 0. Storing
    // the fields afterwards would therefore give 1024 and 0, not the original sizes.
    job.filter.size_start = 1536;
    job.filter.size_end = 1023;
    wizard.fill_controls(job);
    EXPECT_EQ(edit("eSizeStart")->text(), QStringLiteral("1"));
    EXPECT_EQ(edit("eSizeEnd")->text(), QStringLiteral("0"));
    // The largest number a field takes still fits the file's signed 32-bit count.
    edit("eSizeEnd")->clear();
    QTest::keyClicks(edit("eSizeEnd"), "9999999");
    // 9999999 is brought down to 2097151 KiB, which is 2147482624 bytes. One KiB more would be
    // 2147483648, just past the signed 32-bit maximum of 2147483647.
    EXPECT_EQ(stored().filter.size_end, 2097151u * 1024);
}

TEST_F(SyncWizard, TimesShownInLocalTimeAndStoredInUtcAcrossAClockChange) {
    // The object needs a name to last until the end of the test; an unnamed temporary would be
    // destroyed on this very line, before a time is converted. The rule string sets UTC+1 in
    // winter and UTC+2 in summer, with the change back at 03:00 on the last Sunday of October.
    const time_zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    dir_sync_settings_ex job;
    job.filter.time_filter = 1;
    // 25 Oct 2026: 02:30 local happens twice; the second one (CET) starts here, the first
    // (CEST) ends here.
    job.filter.time_start = 1792891800;  // 01:30 UTC = 02:30 CET
    job.filter.time_end = 1792888200;    // 00:30 UTC = 02:30 CEST
    // The start is 3600 seconds later than the end, yet both appear as 02:30 on the same date.
    // Date and time fields alone cannot tell the two moments apart, so storing untouched values
    // exactly needs more than converting the displayed text back.
    wizard.fill_controls(job);
    EXPECT_EQ(child<QDateEdit>("dtStartDate")->date(), QDate(2026, 10, 25));
    EXPECT_EQ(child<QTimeEdit>("dtStartTime")->time(), QTime(2, 30));
    EXPECT_EQ(child<QTimeEdit>("dtEndTime")->time(), QTime(2, 30));
    // Untouched, both keep their exact moment.
    EXPECT_EQ(stored().filter.time_start, 1792891800);
    EXPECT_EQ(stored().filter.time_end, 1792888200);

    // Picked in summer and in winter: the local offset of that day counts.
    child<QDateEdit>("dtStartDate")->setDate(QDate(2026, 7, 15));
    child<QTimeEdit>("dtStartTime")->setTime(QTime(12, 0));
    child<QDateEdit>("dtEndDate")->setDate(QDate(2026, 1, 15));
    child<QTimeEdit>("dtEndTime")->setTime(QTime(12, 0));
    // Noon on 15 July is in summer time, two hours ahead of UTC, and noon on 15 January is one
    // hour ahead. An offset taken once, from today's date or from the loaded job, would get one of
    // the two wrong by an hour.
    EXPECT_EQ(stored().filter.time_start, 1784109600);  // 10:00 UTC
    EXPECT_EQ(stored().filter.time_end, 1768474800);    // 11:00 UTC
}

// Goes the whole way from a file on disk through bLoadFile to the controls, then back through
// stored(). The file differs from the defaults, so a control that was skipped while filling shows
// up as a wrong value.
TEST_F(SyncWizard, LoadingAGoodFileFillsEveryControlAndMovesOn) {
    temp_dir dir;
    ui.chosen_files.push_back({QString::fromStdString(write_job(dir, "job.txt"))});
    button("bLoadFile")->click();
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
    EXPECT_EQ(ui.last(fake_ui_services::kind::files).caption, QStringLiteral("Load Synchronization Settings"));
    EXPECT_FALSE(ui.last(fake_ui_services::kind::files).files.save);
    EXPECT_EQ(wizard.page(), 1);
    EXPECT_EQ(edit("eLocalFolder")->text(), QStringLiteral("/srv/loaded"));
    EXPECT_EQ(edit("eRemoteFolder")->text(), QStringLiteral("/www/loaded"));
    EXPECT_EQ(combo("cbDirection")->currentIndex(), 1);            // 2
    EXPECT_EQ(combo("comboMissingOverwrite")->currentIndex(), 2);  // 32
    EXPECT_EQ(combo("comboTime")->currentIndex(), 3);              // 4096
    EXPECT_EQ(combo("comboSize")->currentIndex(), 4);              // 16384
    EXPECT_EQ(combo("comboTransfer")->currentIndex(), 1);          // 8
    EXPECT_EQ(combo("comboLink")->currentIndex(), 1);              // 192
    EXPECT_TRUE(check("cbRecursive")->isChecked());
    EXPECT_TRUE(check("cbDeleteExtra")->isChecked());
    EXPECT_EQ(edit("eInclude")->text(), QStringLiteral("*.html;*.css"));
    EXPECT_EQ(edit("eDirSkip")->text(), QStringLiteral(".git"));
    EXPECT_TRUE(edit("eSizeStart")->isEnabled());
    // The file holds 1536 bytes, shown as 1 KiB. That is why the last check of this test compares
    // the rule and not the sizes, which do not survive the round trip exactly.
    EXPECT_EQ(edit("eSizeStart")->text(), QStringLiteral("1"));
    EXPECT_EQ(edit("eSizeEnd")->text(), QStringLiteral("10240"));
    // Filling asked nothing (the delete-extra box was filled, not clicked).
    EXPECT_EQ(ui.count(fake_ui_services::kind::question), 0);
    // And it stores back what it loaded.
    EXPECT_EQ(stored().rule(), uint32_t{2 | 8 | 32 | 192 | 0x300 | 4096 | 16384});
}

TEST_F(SyncWizard, AFileThatIsTruncatedOrNotAJobChangesNoControl) {
    temp_dir dir;
    // The broken files are cut from a job the program wrote itself, so they are valid up to the
    // cut and differ from a good file in nothing but the missing end.
    const std::string good = read_bytes(write_job(dir, "good.txt"));
    const size_t cut = good.find("<size_end>");
    // Has to stop the test: with npos, substr(0, cut) would be the complete, valid file and the
    // "truncated" case would load it.
    ASSERT_NE(cut, std::string::npos);
    // Keys are written in name order: cutting before size_end leaves the later keys out too.
    struct bad_file {
        const char* name;
        std::string bytes;
    } files[] = {
        {"truncated.txt", good.substr(0, cut)},
        {"cut-mid-value.txt", good.substr(0, cut + 13)},
        {"not-a-job.txt", "<html><body>hello</body></html>\r\n"},
        {"binary.txt", std::string("\x00\x01\xff<rule>", 9) + std::string(5000, '\x80')},
        {"empty.txt", ""},
    };
    // Non-default values make two kinds of damage visible: controls overwritten from a half-read
    // file and controls put back to their defaults.
    combo("cbDirection")->setCurrentIndex(1);
    edit("eInclude")->setText("*.keep");
    const QStringList before = snapshot();
    for (const bad_file& f : files) {
        ASSERT_TRUE(write_bytes(dir.file(f.name), f.bytes));
        const QString path = QString::fromStdString(dir.file(f.name));
        const int errors = ui.count(fake_ui_services::kind::error);
        ui.chosen_files.push_back({path});
        button("bLoadFile")->click();
        // Exactly one more error for each file: a load that fails silently or reports twice is
        // caught here, before the text of the latest error is examined.
        ASSERT_EQ(ui.count(fake_ui_services::kind::error), errors + 1) << f.name;
        EXPECT_EQ(ui.last(fake_ui_services::kind::error).caption, QStringLiteral("Error")) << f.name;
        EXPECT_EQ(ui.last(fake_ui_services::kind::error).text,
                  "Can't load settings from " + path + ": the file can't be read or is incomplete.")
            << f.name;
        EXPECT_EQ(wizard.page(), 0) << f.name;
        EXPECT_EQ(snapshot(), before) << f.name;
    }
    // A file that does not exist (gone after it was chosen) is the same failure.
    ui.chosen_files.push_back({QString::fromStdString(dir.file("gone.txt"))});
    button("bLoadFile")->click();
    EXPECT_EQ(snapshot(), before);
    // Cancelling the dialog does nothing at all.
    const int errors = ui.count(fake_ui_services::kind::error);
    // No file is queued at this point, which the fake treats as a cancelled dialog.
    button("bLoadFile")->click();
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), errors);
    EXPECT_EQ(wizard.page(), 0);
}

// Tries a path below an ordinary file, which fails for every user including root, and, unless run
// as root, a folder without write permission. In both cases the wizard must stay on the last page,
// and afterwards the disk must look as it did before.
TEST_F(SyncWizard, SavingToAnUnwritableFolderReportsAndWritesNothing) {
    temp_dir dir;
    ASSERT_TRUE(write_bytes(dir.file("plain"), "not a folder"));
    std::vector<std::string> folders{dir.file("plain")};  // a file where a folder should be
    const std::string locked = dir.file("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    if (::geteuid() != 0) folders.push_back(locked);  // root writes into any folder
    for (const std::string& folder : folders) {
        // 0 is QDialog::Rejected. Setting it before each round means that Accepted could come from
        // this round's click alone.
        wizard.setResult(0);
        wizard.show_page(3);
        const QString path = QString::fromStdString(folder + "/job.txt");
        const int errors = ui.count(fake_ui_services::kind::error);
        ui.chosen_files.push_back({path});
        button("bSaveFile")->click();
        ASSERT_EQ(ui.count(fake_ui_services::kind::error), errors + 1) << folder;
        EXPECT_EQ(ui.last(fake_ui_services::kind::error).text, "Can't save settings to " + path);
        EXPECT_EQ(ui.last(fake_ui_services::kind::error).caption, QStringLiteral("Error"));
        EXPECT_EQ(wizard.page(), 3);
        EXPECT_EQ(wizard.result(), 0);  // nothing started
    }
    ::chmod(locked.c_str(), 0755);
    // Not even a temporary file is left behind.
    EXPECT_EQ(QDir(QString::fromStdString(locked)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    // The two names are the entries the test created. Hidden files are listed as well, so a
    // temporary file with a leading dot would also break the comparison.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"locked", "plain"}));
    EXPECT_EQ(read_bytes(dir.file("plain")), "not a folder");
}

TEST_F(SyncWizard, SavingWritesTheJobAndStarts) {
    temp_dir dir;
    wizard.show_page(1);
    combo("cbDirection")->setCurrentIndex(1);
    check("cbRecursive")->setChecked(true);
    wizard.show_page(3);
    const QString path = QString::fromStdString(dir.file("saved.txt"));
    ui.chosen_files.push_back({path});
    button("bSaveFile")->click();
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
    EXPECT_TRUE(ui.last(fake_ui_services::kind::files).files.save);
    EXPECT_EQ(ui.last(fake_ui_services::kind::files).caption, QStringLiteral("Save Synchronization Settings"));
    // Saving also finishes the wizard: the same click that writes the file sets the accepted
    // result, and wizard.job() then holds the job to run.
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    dir_sync_settings_ex back;
    vxval p(path.toUtf8().constData());
    // Reads the file back through the normal loader into a separate object, so the comparison is
    // with what reached the disk. Direction index 1 must return as 2, and the checked recursive
    // box as -1.
    ASSERT_EQ(back.load_from_file(p), SYNC_LOAD_OK);
    EXPECT_EQ(back.rule(), wizard.job().rule());
    EXPECT_EQ(back.direction(), 2u);
    EXPECT_EQ(back.recursively, -1);
    EXPECT_EQ(text(back.local_dir), "/home/user/site");
}

// Each row leaves one folder empty, so the message must name the one that is missing. A refused
// finish stays on page 3 with nothing accepted; the last part shows the same click succeeding once
// both folders are filled.
TEST_F(SyncWizard, FinishNeedsBothFolders) {
    struct row {
        const char* local;
        const char* remote;
        const char* message;
    } rows[] = {
        {"", "/pub", "Select the local folder"},
        {"/home/a", "", "Select the remote folder"},
    };
    for (const row& r : rows) {
        wizard.reset(r.local, r.remote);
        // reset() is not relied on to clear the dialog result, so it is set to 0 by hand.
        wizard.setResult(0);
        wizard.show_page(3);
        button("bNext")->click();
        EXPECT_EQ(ui.last(fake_ui_services::kind::error).caption, QStringLiteral("Missing Information"));
        EXPECT_EQ(ui.last(fake_ui_services::kind::error).text, QString::fromLatin1(r.message));
        EXPECT_EQ(wizard.page(), 3);
        EXPECT_EQ(wizard.result(), 0);
    }
    wizard.reset("/home/a", "/pub");
    wizard.show_page(3);
    button("bNext")->click();
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(text(wizard.job().local_dir), "/home/a");
}

TEST_F(SyncWizard, FolderButtons) {
    ui.chosen_folders.push_back(QStringLiteral("/chosen/local"));
    button("bLocalSelect")->click();
    EXPECT_EQ(edit("eLocalFolder")->text(), QStringLiteral("/chosen/local"));
    EXPECT_EQ(ui.last(fake_ui_services::kind::folder).caption, QStringLiteral("Select Local Folder"));
    // The folder dialog is given the folder now in the field as its starting point, here the one
    // from SetUp().
    EXPECT_EQ(ui.last(fake_ui_services::kind::folder).text, QStringLiteral("/home/user/site"));
    button("bLocalSelect")->click();  // cancelled: the text stays
    EXPECT_EQ(edit("eLocalFolder")->text(), QStringLiteral("/chosen/local"));

    EXPECT_FALSE(button("bRemoteSelect")->isEnabled());  // no picker yet
    QString asked_with;
    // The lambda holds a reference to the local asked_with, while the wizard belongs to the
    // fixture and outlives it. The callback must not be called after this test body has ended.
    wizard.pick_remote_folder = [&](QWidget*, const QString& current) {
        asked_with = current;
        return QStringLiteral("/picked");
    };
    // The button's state is checked after this reset(), which runs with the callback in place; the
    // reset() in SetUp() ran without one and left it disabled.
    wizard.reset("/a", "/start");
    ASSERT_TRUE(button("bRemoteSelect")->isEnabled());
    button("bRemoteSelect")->click();
    EXPECT_EQ(asked_with, QStringLiteral("/start"));
    EXPECT_EQ(edit("eRemoteFolder")->text(), QStringLiteral("/picked"));
}

TEST_F(SyncWizard, HelpOpensItsPageOrSaysWhyNot) {
    // Set after SetUp() has already reset the wizard, so the folder must be read at the click. It
    // has no trailing slash; the wizard adds "/help/0360.html" to it.
    wizard.program_folder = QStringLiteral("/opt/kqv");
    button("butHelp")->click();
    EXPECT_EQ(ui.last(fake_ui_services::kind::open).text, QStringLiteral("/opt/kqv/help/0360.html"));
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
    ui.opens_succeed = false;
    button("butHelp")->click();
    EXPECT_EQ(ui.last(fake_ui_services::kind::error).text, QStringLiteral("Can't open file /opt/kqv/help/0360.html"));
}

TEST_F(SyncWizard, WithoutAConnectionOnlyAWarningIsShown) {
    edit("eInclude")->setText("*.kept");
    // The first argument says whether there is a connection. With false the call must return
    // before touching a control, which the edited eInclude text proves further down.
    EXPECT_FALSE(wizard.open_for(false, "/a", "/b"));
    EXPECT_EQ(ui.count(fake_ui_services::kind::warning), 1);
    EXPECT_EQ(ui.last(fake_ui_services::kind::warning).caption, QStringLiteral("Not connected"));
    EXPECT_TRUE(ui.last(fake_ui_services::kind::warning).text.startsWith("Synchronization needs a connection"));
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(edit("eInclude")->text(), QStringLiteral("*.kept"));  // not even reset
}

TEST_F(SyncWizard, EnterThroughThePagesStartsWithoutTheSaveDialog) {
    // Enter in a field of the filters page moves on; on the last page Enter is Start, not the
    // page's own "Save and start..." that the focus would otherwise fall to.
    bool left_open = false;
    // start() blocks in the dialog's own event loop, so the key presses are passed as a second
    // function that run_modal carries out while the wizard is open. Both folders are non-empty
    // because an empty one would make the final Enter end in an error instead of a start.
    const bool finished = run_modal(
        wizard, [&] { return wizard.start("/x", "/y") ? 1 : 0; },
        [&] {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            // ASSERT inside a lambda returns from the lambda alone, so the test body continues
            // after a failure here. Checking left_open afterwards reports a dialog that was still
            // open.
            ASSERT_EQ(wizard.page(), 2);
            edit("eSkip")->setFocus();
            // Sent to a text field rather than a button, to show that Enter in a field also moves
            // from page 2 to page 3.
            QTest::keyClick(edit("eSkip"), Qt::Key_Return);
            ASSERT_EQ(wizard.page(), 3);
            EXPECT_EQ(QApplication::focusWidget(), button("bNext"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        },
        &left_open);
    EXPECT_FALSE(left_open);
    EXPECT_TRUE(finished);
    EXPECT_EQ(ui.count(fake_ui_services::kind::files), 0) << "the save dialog opened";
}

TEST_F(SyncWizard, StartShowsItModallyWithNextFocusedAndCloseStartsNothing) {
    bool left_open = false;
    const bool finished = run_modal(
        wizard, [&] { return wizard.start("/x", "/y") ? 1 : 0; },
        [&] {
            EXPECT_TRUE(wizard.isVisible());
            EXPECT_EQ(QApplication::focusWidget(), button("bNext"));
            // QDialog treats Escape as a rejection, so start() returns false and no job is started
            // although both folders were filled in.
            QTest::keyClick(&wizard, Qt::Key_Escape);
        },
        &left_open);
    EXPECT_FALSE(left_open);
    EXPECT_FALSE(finished);
}

}  // namespace
