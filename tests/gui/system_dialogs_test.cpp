/*
 * Exercises the open, save and folder dialogs without a desktop. A test queues answers in
 * fake_ui_services, calls run, then checks both the dialog's own result fields and the request
 * that reached the fake, which last returns. With nothing queued, run ends as a cancel. The text
 * helpers for start folders and filters are also called directly, since their output goes into
 * those requests.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "gui/fake_ui_services.h"
#include "gui/system_dialogs.h"
#include "tests/support/temp_dir.h"

namespace {

// An empty folder must stay empty and not turn into the root, while "///" shrinks to "/" and no
// further.
TEST(DialogPaths, InitialFolderLosesTrailingSlashesButTheRootKeepsOne) {
    struct folder_case {
        const char* given;
        const char* expected;
    };
    for (const folder_case& c : {folder_case{"/", "/"}, folder_case{"///", "/"}, folder_case{"", ""},
                                 folder_case{"/home/user/", "/home/user"}, folder_case{"/home/user//", "/home/user"},
                                 folder_case{"/home/user", "/home/user"}, folder_case{"relative/", "relative"}}) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(trimmed_initial_folder(QString::fromUtf8(c.given)), QString::fromUtf8(c.expected));

        // What the desktop's dialogs are asked with.
        fake_ui_services ui;
        // No answer is queued, so both runs are cancelled and their results ignored. Only the
        // request counts: each dialog has to trim the folder itself before asking.
        open_save_dialog files;
        files.initial_folder = QString::fromUtf8(c.given);
        files.run(ui, false);
        EXPECT_EQ(ui.last(fake_ui_services::kind::files).files.initial_folder, QString::fromUtf8(c.expected));
        dir_open_dialog folder;
        folder.initial_folder = QString::fromUtf8(c.given);
        folder.run(ui);
        EXPECT_EQ(ui.last(fake_ui_services::kind::folder).text, QString::fromUtf8(c.expected));
    }
}

TEST(DialogPaths, FilterPairsBecomeDialogFilters) {
    // Entries alternate between description and pattern. "*.*" must become "*", because as a Qt
    // wildcard it would match only names that contain a dot.
    EXPECT_EQ(dialog_filters(QStringLiteral("Sync settings|*.kqs|All files|*.*")),
              (QStringList{QStringLiteral("Sync settings (*.kqs)"), QStringLiteral("All files (*)")}));
    EXPECT_EQ(dialog_filters(QStringLiteral("Logs|*.log; *.txt")), QStringList{QStringLiteral("Logs (*.log *.txt)")});
    // A description that already ends in its pattern is kept as it is, not turned into "Text
    // (*.txt) (*.txt)".
    EXPECT_EQ(dialog_filters(QStringLiteral("Text (*.txt)|*.txt")), QStringList{QStringLiteral("Text (*.txt)")});
    // With an empty description the pattern serves as the label too.
    EXPECT_EQ(dialog_filters(QStringLiteral("|*.bin")), QStringList{QStringLiteral("*.bin (*.bin)")});
    // A description without a pattern, or nothing at all.
    EXPECT_TRUE(dialog_filters(QStringLiteral("Dangling")).isEmpty());
    EXPECT_TRUE(dialog_filters(QStringLiteral("Empty|")).isEmpty());
    EXPECT_TRUE(dialog_filters(QString()).isEmpty());
}

// One dialog object goes through four runs, so each run also proves that it replaces the results
// of the one before.
TEST(OpenSaveDialog, ChoiceCancelAndTheFileNameOffset) {
    temp_dir dir;
    const QString existing = QString::fromStdString(dir.file("rules.kqs"));
    // The file has to exist, because an opening run refuses a path that is not on disk.
    ASSERT_TRUE(write_bytes(dir.file("rules.kqs"), "x"));

    fake_ui_services ui;
    open_save_dialog dialog;
    dialog.title = QStringLiteral("Load");
    dialog.filter = QStringLiteral("Sync settings|*.kqs");
    dialog.default_extension = QStringLiteral(".kqs");
    dialog.initial_name = QStringLiteral("rules.kqs");

    ui.chosen_files.push_back({existing});
    ASSERT_TRUE(dialog.run(ui, false));
    EXPECT_EQ(dialog.path, existing);
    // The offset is the index in path where the bare name starts: for "/tmp/x/rules.kqs" it would
    // be 7.
    EXPECT_EQ(dialog.path.mid(dialog.file_name_offset), QStringLiteral("rules.kqs"));
    // The test sets no option itself; run switches this flag according to its save argument.
    EXPECT_TRUE(dialog.options & open_save_dialog::file_must_exist);
    const file_dialog_request asked = ui.last(fake_ui_services::kind::files).files;
    EXPECT_FALSE(asked.save);
    EXPECT_EQ(asked.title, QStringLiteral("Load"));
    EXPECT_EQ(asked.filters.first(), QStringLiteral("Sync settings (*.kqs)"));
    // The leading dot of ".kqs" is dropped for the request.
    EXPECT_EQ(asked.default_suffix, QStringLiteral("kqs"));
    EXPECT_EQ(asked.initial_name, QStringLiteral("rules.kqs"));

    // Cancel empties the path and the offset, also after an earlier choice.
    EXPECT_FALSE(dialog.run(ui, false));
    EXPECT_TRUE(dialog.path.isEmpty());
    // The value is -1 and not 0, since 0 is a valid index into a path.
    EXPECT_EQ(dialog.file_name_offset, -1);
    EXPECT_TRUE(dialog.paths.isEmpty());

    // Opening a file that is not there (gone since it was chosen) is no choice.
    ui.chosen_files.push_back({QString::fromStdString(dir.file("gone.kqs"))});
    EXPECT_FALSE(dialog.run(ui, false));
    EXPECT_EQ(dialog.file_name_offset, -1);

    // Saving may name a new file and clears the must-exist option.
    const QString fresh = QString::fromStdString(dir.file("new.kqs"));
    ui.chosen_files.push_back({fresh});
    ASSERT_TRUE(dialog.run(ui, true));
    EXPECT_EQ(dialog.path, fresh);
    EXPECT_FALSE(dialog.options & open_save_dialog::file_must_exist);
    EXPECT_TRUE(ui.last(fake_ui_services::kind::files).files.save);
}

TEST(OpenSaveDialog, SeveralFiles) {
    temp_dir dir;
    ASSERT_TRUE(write_bytes(dir.file("a"), "1"));
    ASSERT_TRUE(write_bytes(dir.file("b"), "2"));
    fake_ui_services ui;
    open_save_dialog dialog;
    dialog.options = open_save_dialog::allow_multiple;
    const QStringList chosen{QString::fromStdString(dir.file("a")), QString::fromStdString(dir.file("b"))};
    ui.chosen_files.push_back(chosen);
    ASSERT_TRUE(dialog.run(ui, false));
    EXPECT_TRUE(ui.last(fake_ui_services::kind::files).files.multiple);
    EXPECT_EQ(dialog.paths, chosen);
    // With several files, path holds the first one and paths holds the whole choice in order.
    EXPECT_EQ(dialog.path, chosen.first());
}

TEST(FolderPicker, OnlyRealFoldersAreChosen) {
    temp_dir dir;
    ASSERT_TRUE(write_bytes(dir.file("file"), "x"));
    const QString base = QString::fromStdString(dir.path());
    struct pick_case {
        QString answer;
        bool chosen;
        QString folder;
    };
    // An accepted folder comes back cleaned, so "base/" and "base/./" both give base. A relative
    // answer is refused, not resolved against the working directory.
    const pick_case cases[] = {
        {base + QStringLiteral("/"), true, base},
        {base + QStringLiteral("/./"), true, base},
        {QString(), false, QString()},                               // cancelled
        {base + QStringLiteral("/file"), false, QString()},          // a file, not a folder
        {base + QStringLiteral("/missing"), false, QString()},
        {QStringLiteral("relative"), false, QString()},
    };
    for (const pick_case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        fake_ui_services ui;
        ui.chosen_folders.push_back(c.answer);
        dir_open_dialog picker;
        // A leftover value shows that a refused or cancelled run clears folder instead of leaving
        // the old one.
        picker.folder = QStringLiteral("/stale");
        picker.initial_folder = base + QStringLiteral("/");
        EXPECT_EQ(picker.run(ui), c.chosen);
        EXPECT_EQ(picker.folder, c.folder);
    }
}

}  // namespace
