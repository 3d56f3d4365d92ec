/*
 * Drives the settings dialog with simulated keys and clicks, then checks what reached the settings
 * object, the settings file and the fake UI services. SetUp fills settings_ after dialog_ has been
 * built over it, so the tests depend on the dialog loading its controls again when open() runs
 * exec. Inside open(), a step finds controls by object name, edits them and closes the dialog;
 * most checks of stored values follow after it returns. A successful OK carries the clamped values
 * into settings_ and the file and emits settings_applied, while Cancel, an incomplete firewall or
 * a failed write leaves settings_ as it was.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <string>
#include <sys/stat.h>

#include "browsers/file_tree.h"
#include "config/global_ftp_settings.h"
#include "ftp/ftp_control.h"
#include "gui/fake_ui_services.h"
#include "gui/settings_dialog.h"
#include "queue/existing_target.h"
#include "queue/ftp_queue_process_manager.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

// SetUp gives this key to the settings that are saved, and the test that reads the file back
// deciphers with the same text. Both uses must keep the same key, or the password read back would
// not match.
const char* const master_key_text = "0123456789abcdef0123456789ABCDEF";
// A distinctive text, because tests search the raw bytes of the settings file for it: a shorter or
// more common word could turn up there for other reasons.
const char* const proxy_secret = "fw-Secret-7731";

// Converts a copy, since convert works in place and the argument is const. The result is the raw
// bytes with no detour through QString, so the tests can compare texts that are not UTF-8.
std::string text(const vxval& v) {
    vxval copy(v);
    copy.convert(VX_STRING);
    return copy.str();
}

// A program folder in a temporary folder, settings with one firewall whose password is in the
// clear in memory, and the dialog over them.
class SettingsDialog : public ::testing::Test {
protected:
    // Runs after the members are constructed, so dialog_ has already seen settings_ without these
    // values. A test that needs them in the controls has to show the dialog through open() first.
    void SetUp() override {
        settings_.program_folder.assign((dir_.path() + "/").c_str());
        settings_.file_path.assign(dir_.file("vexo_gfs.txt").c_str());
        settings_.master_key().assign(master_key_text);
        // Adds a proxy only if the settings start without one, so that first() below has something
        // to return in either case.
        if (settings_.proxies.empty()) settings_.proxies.add_new();
        ftp_proxy* p = settings_.proxies.first();
        p->type = 1;
        p->proxy_host.assign("gate.local");
        p->proxy_port = 2121;
        p->proxy_username.assign("fwuser");
        p->set_password(vxval(proxy_secret));
        // Two lines joined by CR LF, the stored form. The dialog shows them with a plain LF, so a
        // round trip through OK has to put the CR back.
        p->ftp_command.assign("USER %firewall_username%\r\nSITE %host%");
        settings_.proxies.set_default(p);
        settings_.proxies.default_proxy_type = PROXY_USE_SITE;
    }

    // Looks a control up by its Qt object name and type. A miss is recorded as a test failure but
    // null is still returned, so a caller that uses the result at once will crash on a wrong name;
    // only the name list test checks for null first.
    template <class T>
    T* find(const char* name) const {
        T* w = dialog_.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* edit(const char* name) const { return find<QLineEdit>(name); }
    QCheckBox* box(const char* name) const { return find<QCheckBox>(name); }
    // The page number is the index of the top-level tree node, so the page constants of
    // settings_dialog and the order of the nodes must agree. The page changes as a result of the
    // selection, the same way as for a user.
    void choose(int page) const {
        QTreeWidget* tree = find<QTreeWidget>("tvLeft");
        tree->setCurrentItem(tree->topLevelItem(page));
    }
    // Replaces a line edit's text by typing, as a user would.
    static void retype(QLineEdit* e, const char* keys) {
        // The Backspace passes through an empty text before the first key arrives. A field that
        // clamps on each keystroke fills itself again at that moment, so such a field is typed
        // over its selection instead, without this helper.
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, QString::fromLatin1(keys));
    }
    // A click on a box's indicator (the middle of a wide box is empty space).
    static void tick(QCheckBox* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(b->height() / 2, b->height() / 2)); }
    // Reads the path that SetUp chose, whatever settings_.file_path holds by now. Tests that point
    // the settings at another path still look at the original file here.
    std::string file() const { return read_bytes(dir_.file("vexo_gfs.txt")); }
    // Opens the dialog as the main window does, runs step inside it; the exec result.
    int open(const std::function<void()>& step, bool* left_open = nullptr) {
        // exec blocks until the dialog closes, so the steps in these tests end it themselves with
        // OK, Cancel, accept or reject. Tests that expect OK to close it pass left_open and check
        // that it comes back false.
        return run_modal(dialog_, [&] { return dialog_.exec(); }, step, left_open);
    }

    // The order of these members matters: dialog_ is constructed from settings_, ui_ and dir_, so
    // they must be declared before it. Destruction runs the other way round, and the dialog goes
    // before the objects it was given.
    temp_dir dir_;
    global_ftp_settings settings_;
    fake_ui_services ui_;
    settings_dialog dialog_{settings_, ui_, english(), QString::fromStdString(dir_.path())};
};

TEST_F(SettingsDialog, PagesTitlesHelpAndNames) {
    EXPECT_EQ(dialog_.objectName(), QStringLiteral("TSettings"));
    EXPECT_EQ(dialog_.windowTitle(), QStringLiteral("Settings"));
    for (const char* name : {"tvLeft", "pMain", "pTitle", "pConnection", "pFirewalls", "pFiles", "pLogs", "pSounds",
                             "butHelp", "butOK", "butCancel", "cbPassive", "cbPasvToPort", "gbThreads", "lThreads",
                             "eThreads", "gbTries", "lTries", "eTries", "gbIdle", "eIdle", "cbDeleteConfirmation",
                             "cbDeleteRecycle", "cbSensitiveSort", "cbSetFT", "gbSync", "lSyncTimeInterval",
                             "eSyncTimeInterval", "gbFileTypes", "lFileType", "bFileTypes", "cbDownloadLog",
                             "lDownloadLog", "eDownloadLog", "lLogFormat", "eLogFormat", "cbCommandLog", "lCommandLog",
                             "eCommandLog", "cbDownloadPopupError", "cbConnect", "cbDisconnect", "cbTransfer",
                             "cbComplete", "cbFWEnabled", "lFWType", "cbFWType", "lHost", "eHost", "lPort", "ePort",
                             "lUser", "eUser", "lPassword", "ePassword", "lCommands", "mCommands"}) {
        SCOPED_TRACE(name);
        QWidget* w = find<QWidget>(name);
        // pMain has to exist like the others but is exempt from needing an accessible name.
        if (w && std::string(name) != "pMain") {
            EXPECT_FALSE(w->accessibleName().isEmpty());
        }
    }
    EXPECT_EQ(edit("ePassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(find<QComboBox>("cbFWType")->count(), 6);
    EXPECT_EQ(find<QComboBox>("cbFWType")->itemText(4), QStringLiteral("SOCKS 4"));

    // Each tree node shows its page under its title, and Help asks for that page's help.
    QStringList asked;
    // With this hook set, Help hands over the page name instead of opening a file; the case
    // without the hook has its own test further down.
    dialog_.on_help = [&](const QString& page) { asked << page; };
    const struct {
        const char* panel;
        const char* title;
    } pages[] = {{"pConnection", "Connection"}, {"pFirewalls", "Firewall"}, {"pFiles", "Files"},
                 {"pLogs", "Logs"}, {"pSounds", "Sounds"}};
    // isVisible is false for a child of a hidden window, so without this show the visibility
    // checks below would fail even for the chosen page.
    dialog_.show();
    for (int i = 0; i < settings_dialog::page_count; ++i) {
        SCOPED_TRACE(i);
        choose(i);
        EXPECT_EQ(dialog_.current_page(), i);
        EXPECT_EQ(find<QLabel>("pTitle")->text(), QString::fromLatin1(pages[i].title));
        // Compares the two pointers, not the characters. That works because both come from the
        // same array: they are equal just when other is row i, so one panel is expected visible
        // and the other four hidden.
        for (const auto& other : pages)
            EXPECT_EQ(find<QWidget>(other.panel)->isVisible(), other.panel == pages[i].panel) << other.panel;
        QTest::mouseClick(find<QPushButton>("butHelp"), Qt::LeftButton);
    }
    // One entry for each page in tree order, the number rising by 20 per page: page 0 asks for
    // 0400.html and page 3 for 0460.html.
    EXPECT_EQ(asked, (QStringList{"0400.html", "0420.html", "0440.html", "0460.html", "0480.html"}));
    // The keyboard reaches the page from the tree.
    choose(settings_dialog::connection_page);
    EXPECT_EQ(next_tab_stop(find<QWidget>("tvLeft")), find<QWidget>("cbPassive"));
    dialog_.hide();
}

TEST_F(SettingsDialog, FillingIsNotAnEdit) {
    // A proxy type of 1 with its own port and template: filling must not run the type change
    // (which would put 21 and the default template in).
    bool left_open = false;
    open([&] {
        EXPECT_EQ(find<QComboBox>("cbFWType")->currentIndex(), 1);
        EXPECT_EQ(edit("ePort")->text(), QStringLiteral("2121"));
        EXPECT_EQ(find<QPlainTextEdit>("mCommands")->toPlainText(), QStringLiteral("USER %firewall_username%\nSITE %host%"));
        EXPECT_TRUE(find<QPlainTextEdit>("mCommands")->isEnabled());
        EXPECT_FALSE(box("cbFWEnabled")->isChecked());  // 2 (each site its own) shows unchecked
        EXPECT_EQ(edit("ePassword")->text(), QString::fromLatin1(proxy_secret));
        QTest::mouseClick(find<QPushButton>("butOK"), Qt::LeftButton);
    }, &left_open);
    EXPECT_FALSE(left_open);
    ftp_proxy* p = settings_.proxies.first();
    EXPECT_EQ(p->proxy_port, 2121);
    EXPECT_EQ(text(p->ftp_command), "USER %firewall_username%\r\nSITE %host%");
    EXPECT_EQ(settings_.proxies.default_proxy_type, PROXY_USE_NONE);  // 2 became 0 on OK
}

TEST_F(SettingsDialog, OkStoresEveryPageWritesTheFileAndReachesTheQueue) {
    // The two sorts differ on purpose. The case box should turn a sort by name into its
    // case-sensitive form, SORT_NAME_NOCASE to SORT_NAME, and leave the sort by size alone.
    settings_.local_sort = SORT_NAME_NOCASE;
    settings_.remote_sort = SORT_SIZE;
    // What the main window does with the signal: the running queue and the remote connection
    // take the new values.
    ftp_queue_process_manager queue;
    // Gives the queue the old values first, so that the 9 threads and 5 retries checked at the end
    // can only come from the signal handler.
    queue.apply_settings(settings_);
    ftp_control connection;
    int applied = 0;
    // The handler checks that the dialog is already hidden when the signal arrives. It captures
    // locals of this test by reference and stays connected as long as dialog_ lives, so the signal
    // must not be emitted after the test body ends.
    QObject::connect(&dialog_, &settings_dialog::settings_applied, &dialog_, [&] {
        ++applied;
        EXPECT_FALSE(dialog_.isVisible());
        queue.apply_settings(settings_);
        connection.passive = settings_.is_passive ? 1 : 0;
        connection.allow_passive_drop_to_port = settings_.allow_passive_drop_to_port ? 1 : 0;
    });

    bool left_open = false;
    const int result = open([&] {
        choose(settings_dialog::connection_page);
        tick(box("cbPassive"));
        QSpinBox* threads = find<QSpinBox>("eThreads");
        threads->setFocus();
        for (int i = 0; i < 4; ++i) QTest::keyClick(threads, Qt::Key_Up);  // 5 -> 9
        QSpinBox* tries = find<QSpinBox>("eTries");
        tries->setFocus();
        for (int i = 0; i < 5; ++i) QTest::keyClick(tries, Qt::Key_Up);  // 3 -> 5, no further
        EXPECT_EQ(tries->value(), 5);
        // Below the lower limit on purpose. The field accepts it while typing, and OK raises it to
        // 10, both in the stored value and in the text of the edit.
        retype(edit("eIdle"), "5");

        choose(settings_dialog::files_page);
        tick(box("cbSensitiveSort"));
        // Clamped at every keystroke: "9" becomes 30 at once, then the zeros follow.
        edit("eSyncTimeInterval")->setFocus();
        // Typed over the selection, not with retype: its Backspace would leave an empty field,
        // which clamps to 30 at once, and the keys would then be added to that 30 instead of
        // replacing it.
        edit("eSyncTimeInterval")->selectAll();
        QTest::keyClicks(edit("eSyncTimeInterval"), QStringLiteral("900"));
        EXPECT_EQ(edit("eSyncTimeInterval")->text(), QStringLiteral("3000"));

        choose(settings_dialog::logs_page);
        tick(box("cbCommandLog"));
        // The file stores values between tags, so a name with angle brackets and an ampersand
        // shows whether they survive writing and reading; the reread below expects the same text.
        retype(edit("eCommandLog"), "cmds <1> & more.txt");

        choose(settings_dialog::sounds_page);
        // Sounds are stored as bits in one number. It starts at 15, all four set, and clearing the
        // disconnect bit, worth 2, gives the 13 expected below.
        tick(box("cbDisconnect"));

        choose(settings_dialog::firewall_page);
        tick(box("cbFWEnabled"));
        retype(edit("eHost"), "gate2.local");
        retype(edit("ePassword"), "new-Pass-5521");

        QTest::keyClick(edit("ePassword"), Qt::Key_Return);  // Enter is OK
    }, &left_open);
    EXPECT_FALSE(left_open);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(edit("eIdle")->text(), QStringLiteral("10"));

    // The settings object...
    EXPECT_FALSE(settings_.is_passive);
    EXPECT_EQ(settings_.max_download_threads, 9);
    EXPECT_EQ(settings_.retry_count, 5);
    EXPECT_EQ(settings_.idle_timeout, 10);
    EXPECT_FALSE(settings_.case_insensitive_sort);
    EXPECT_EQ(settings_.local_sort, SORT_NAME);
    EXPECT_EQ(settings_.remote_sort, SORT_SIZE);
    EXPECT_EQ(settings_.sync_time_equal_interval, 3000);
    EXPECT_TRUE(settings_.do_command_log);
    EXPECT_EQ(text(settings_.command_log_file_name), "cmds <1> & more.txt");
    EXPECT_EQ(settings_.sounds, 13);
    EXPECT_EQ(settings_.proxies.default_proxy_type, PROXY_USE_DEFAULT);
    EXPECT_EQ(text(settings_.proxies.first()->proxy_host), "gate2.local");
    // ...the running parts...
    EXPECT_EQ(queue.max_threads.load(), 9);
    EXPECT_EQ(queue.retry_count.load(), 5);
    EXPECT_EQ(connection.passive, 0);
    // ...and the file, which holds no password in the clear.
    const std::string bytes = file();
    EXPECT_EQ(bytes.find("new-Pass-5521"), std::string::npos);
    EXPECT_EQ(bytes.find(proxy_secret), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(dir_.file("vexo_gfs.txt").c_str(), &st), 0);
    // The low six bits are the rights of group and others. All must be zero, so just the owner can
    // have access to the file.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // A second settings object takes its values from the file alone, which proves that they were
    // written and not merely kept in memory.
    global_ftp_settings reread;
    reread.file_path.assign(dir_.file("vexo_gfs.txt").c_str());
    ASSERT_EQ(reread.load(), 0);
    EXPECT_EQ(reread.max_download_threads, 9);
    EXPECT_EQ(reread.idle_timeout, 10);
    EXPECT_EQ(reread.sounds, 13);
    EXPECT_EQ(text(reread.command_log_file_name), "cmds <1> & more.txt");
    EXPECT_EQ(reread.proxies.default_proxy_type, PROXY_USE_DEFAULT);
    // The password is not in the file in the clear, so after load it must be deciphered with the
    // key it was saved under before it can be compared.
    EXPECT_EQ(reread.proxies.decipher_passwords(vxval(master_key_text)), 1);
    EXPECT_EQ(text(reread.proxies.first()->proxy_password), "new-Pass-5521");
}

TEST_F(SettingsDialog, UntouchedTextsKeepTheirBytes) {
    // Bytes that are not UTF-8 cannot be shown as they are; OK must not replace them.
    settings_.download_file_name.assign("log\xe9.txt");
    // A hex escape in a C++ literal takes in every hex digit that follows it. It ends here because
    // s is not one; a letter from a to f in that place would become part of the escape and change
    // the text.
    settings_.proxies.first()->proxy_username.assign("fw\xfcser");
    settings_.proxies.first()->ftp_command.assign("USER \xe9\r\nSITE %host%");
    open([&] {
        choose(settings_dialog::logs_page);
        // Another field is edited so that OK has a real change to store, while the three texts
        // with unusual bytes are left alone and must come out byte for byte as they went in.
        retype(edit("eCommandLog"), "changed.txt");
        QTest::mouseClick(find<QPushButton>("butOK"), Qt::LeftButton);
    });
    EXPECT_EQ(text(settings_.download_file_name), "log\xe9.txt");
    EXPECT_EQ(text(settings_.proxies.first()->proxy_username), "fw\xfcser");
    EXPECT_EQ(text(settings_.proxies.first()->ftp_command), "USER \xe9\r\nSITE %host%");
    EXPECT_EQ(text(settings_.command_log_file_name), "changed.txt");
}

TEST_F(SettingsDialog, CancelStoresNothingAndTheNextShowingReloads) {
    QSignalSpy applied(&dialog_, &settings_dialog::settings_applied);
    // The first pass leaves by the Cancel button, the second by the Escape key. Both make the same
    // edits, and the second also depends on the controls having been reloaded from the unchanged
    // settings.
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape);
        const int result = open([&] {
            choose(settings_dialog::connection_page);
            tick(box("cbPasvToPort"));
            find<QSpinBox>("eThreads")->setValue(0);
            choose(settings_dialog::firewall_page);
            retype(edit("eHost"), "elsewhere");
            // Changing the type also replaces the port and the commands in the controls. The last
            // part of this test expects port 2121 again, which shows that this side effect is
            // dropped along with the typed edits.
            find<QComboBox>("cbFWType")->setCurrentIndex(5);
            retype(edit("ePassword"), "typed");
            if (escape) QTest::keyClick(edit("eHost"), Qt::Key_Escape);
            else QTest::mouseClick(find<QPushButton>("butCancel"), Qt::LeftButton);
        });
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_TRUE(settings_.allow_passive_drop_to_port);
        EXPECT_EQ(settings_.max_download_threads, 5);
        const ftp_proxy* p = settings_.proxies.first();
        EXPECT_EQ(text(p->proxy_host), "gate.local");
        EXPECT_EQ(p->type, 1);
        EXPECT_EQ(text(p->proxy_password), proxy_secret);
    }
    EXPECT_EQ(applied.count(), 0);
    // SetUp only names the file and does not create it, so its absence shows that neither way of
    // cancelling wrote anything.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_.file("vexo_gfs.txt"))));
    // Shown again: the controls come from the settings, not from the cancelled edits.
    open([&] {
        EXPECT_TRUE(box("cbPasvToPort")->isChecked());
        EXPECT_EQ(find<QSpinBox>("eThreads")->value(), 5);
        EXPECT_EQ(edit("eHost")->text(), QStringLiteral("gate.local"));
        EXPECT_EQ(edit("ePort")->text(), QStringLiteral("2121"));
        EXPECT_EQ(edit("ePassword")->text(), QString::fromLatin1(proxy_secret));
        dialog_.reject();
    });
}

TEST_F(SettingsDialog, FieldsClampAsTyped) {
    open([&] {
        choose(settings_dialog::files_page);
        QLineEdit* sync = edit("eSyncTimeInterval");
        sync->setFocus();
        sync->selectAll();
        QTest::keyClick(sync, Qt::Key_Backspace);
        EXPECT_EQ(sync->text(), QStringLiteral("30"));  // empty reads as 0
        sync->selectAll();
        QTest::keyClicks(sync, QStringLiteral("5"));
        EXPECT_EQ(sync->text(), QStringLiteral("30"));
        QTest::keyClicks(sync, QStringLiteral("000"));
        // Each zero is added to the clamped 30, giving 300, 3000 and 30000, all within the limits.
        // One more makes 300000, which is cut to the upper limit of 86400, the seconds in a day.
        EXPECT_EQ(sync->text(), QStringLiteral("30000"));
        QTest::keyClicks(sync, QStringLiteral("0"));
        EXPECT_EQ(sync->text(), QStringLiteral("86400"));
        sync->selectAll();
        QTest::keyClicks(sync, QStringLiteral("x"));
        // A text that is not a number is treated like an empty one and becomes the lower limit.
        // This is the last edit of the field, so 30 is also what accept stores.
        EXPECT_EQ(sync->text(), QStringLiteral("30"));

        choose(settings_dialog::connection_page);
        // The idle time is free while typed and clamped on OK only.
        retype(edit("eIdle"), "99999");
        EXPECT_EQ(edit("eIdle")->text(), QStringLiteral("99999"));
        QSpinBox* threads = find<QSpinBox>("eThreads");
        threads->setValue(30);
        threads->setFocus();
        // The box already stands at its upper limit of 30, so one step up must neither pass it nor
        // wrap round to the low end.
        QTest::keyClick(threads, Qt::Key_Up);
        EXPECT_EQ(threads->value(), 30);

        choose(settings_dialog::firewall_page);
        QLineEdit* port = edit("ePort");
        retype(port, "99999");
        EXPECT_EQ(port->text(), QStringLiteral("65535"));
        retype(port, "8o");
        // The letter is dropped and the digit stays, so port 8 is what accept stores.
        EXPECT_EQ(port->text(), QStringLiteral("8"));
        dialog_.accept();
    });
    // The 99999 left in the field is cut to the upper limit of 1800 on accept, the counterpart of
    // the 5 that another test sees raised to 10.
    EXPECT_EQ(settings_.idle_timeout, 1800);
    EXPECT_EQ(settings_.sync_time_equal_interval, 30);
    EXPECT_EQ(settings_.max_download_threads, 30);
    EXPECT_EQ(settings_.proxies.first()->proxy_port, 8);
}

TEST_F(SettingsDialog, FirewallTypeChangeSetsPortAndTemplate) {
    open([&] {
        choose(settings_dialog::firewall_page);
        QComboBox* type = find<QComboBox>("cbFWType");
        QPlainTextEdit* commands = find<QPlainTextEdit>("mCommands");
        // The combo box signals a change only when the index really differs, so neighbouring rows
        // must have different types and the first must not be 1, the type set in SetUp. The last
        // row is the one that accept stores.
        const struct {
            int type;
            const char* port;
            bool commands;
            int phrase;
            bool password;  // SOCKS 4 has no password
        } rows[] = {{4, "1080", false, 451, false}, {0, "21", true, 447, true}, {5, "1080", false, 452, true},
                    {2, "21", true, 449, true}};
        for (const auto& r : rows) {
            SCOPED_TRACE(r.type);
            type->setFocus();
            type->setCurrentIndex(r.type);
            EXPECT_EQ(edit("ePort")->text(), QString::fromLatin1(r.port));
            EXPECT_EQ(commands->isEnabled(), r.commands);
            // The row after type 4 expects the password field enabled again, so this checks that
            // the change back works as well as the disabling.
            EXPECT_EQ(edit("ePassword")->isEnabled(), r.password);
            EXPECT_EQ(commands->toPlainText(), QString::fromUtf8(english()->phrase(r.phrase)));
        }
        dialog_.accept();
    });
    const ftp_proxy* p = settings_.proxies.first();
    EXPECT_EQ(p->type, 2);
    EXPECT_EQ(p->proxy_port, 21);
    // Stored with CR LF between the lines, as the login splits it.
    EXPECT_EQ(text(p->ftp_command), "USER %firewall_username%\r\nPASS %firewall_password%\r\nUSER %username%@%host%:%port%");
}

TEST_F(SettingsDialog, WithoutAProxyTheFirstTypeIsOfferedWithItsPortAndCommands) {
    settings_.proxies.clear();
    // A new dialog, because dialog_ was built while the settings may still have held a proxy. It
    // is not shown, so what is checked here is what the constructor alone puts into the controls.
    settings_dialog fresh(settings_, ui_, english(), QString::fromStdString(dir_.path()));
    auto* type = fresh.findChild<QComboBox*>(QStringLiteral("cbFWType"));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->currentIndex(), 0);
    EXPECT_EQ(fresh.findChild<QLineEdit*>(QStringLiteral("ePort"))->text(), QStringLiteral("21"));
    auto* commands = fresh.findChild<QPlainTextEdit*>(QStringLiteral("mCommands"));
    // The same phrase that the type change test expects for type 0, so the controls match the
    // offered type although no change of type took place.
    EXPECT_EQ(commands->toPlainText(), QString::fromUtf8(english()->phrase(447)));
    EXPECT_TRUE(commands->isEnabled());
}

TEST_F(SettingsDialog, EmptyCollectionGetsAProxyOnOk) {
    settings_.proxies.clear();
    open([&] {
        choose(settings_dialog::firewall_page);
        tick(box("cbFWEnabled"));
        find<QComboBox>("cbFWType")->setCurrentIndex(5);
        retype(edit("eHost"), "socks.local");
        retype(edit("eUser"), "su");
        retype(edit("ePassword"), "sp");
        QTest::mouseClick(find<QPushButton>("butOK"), Qt::LeftButton);
    });
    ASSERT_EQ(settings_.proxies.count(), 1);
    const ftp_proxy* p = settings_.proxies.first();
    EXPECT_EQ(p->type, 5);
    EXPECT_EQ(text(p->proxy_host), "socks.local");
    // The port was not typed: choosing type 5 put 1080 into the field.
    EXPECT_EQ(p->proxy_port, 1080);
    EXPECT_EQ(text(p->proxy_password), "sp");
    // The proxy that OK adds must also become the default one, since PROXY_USE_DEFAULT on the next
    // line refers to it.
    EXPECT_EQ(settings_.proxies.default_proxy(), p);
    EXPECT_EQ(settings_.proxies.default_proxy_type, PROXY_USE_DEFAULT);
}

TEST_F(SettingsDialog, IncompleteFirewallAsksAndStaysOpen) {
    QSignalSpy applied(&dialog_, &settings_dialog::settings_applied);
    bool visible_after = false;
    open([&] {
        choose(settings_dialog::sounds_page);
        // An edit on another page, so that the check at the end shows more than the firewall being
        // held back: if OK stored the pages before the check failed, sounds would no longer be 15.
        tick(box("cbConnect"));
        choose(settings_dialog::firewall_page);
        tick(box("cbFWEnabled"));
        retype(edit("eHost"), "");
        // Leaves the firewall page before OK, so the check after the click proves that the dialog
        // itself moved to the page with the missing host.
        choose(settings_dialog::sounds_page);
        QTest::mouseClick(find<QPushButton>("butOK"), Qt::LeftButton);
        visible_after = dialog_.isVisible();
        EXPECT_EQ(dialog_.current_page(), settings_dialog::firewall_page);
        dialog_.reject();
    });
    EXPECT_TRUE(visible_after);
    EXPECT_EQ(ui_.count(fake_ui_services::kind::warning), 1);
    EXPECT_TRUE(ui_.last(fake_ui_services::kind::warning).text.contains(QStringLiteral("host name")));
    EXPECT_EQ(applied.count(), 0);
    EXPECT_EQ(settings_.sounds, 15);  // nothing stored
}

TEST_F(SettingsDialog, SaveFailureKeepsTheDialogOpenAndChangesNothing) {
    // A settings file path in a folder that does not exist: the write fails.
    const std::string bad = dir_.path() + "/missing/vexo_gfs.txt";
    settings_.file_path.assign(bad.c_str());
    QSignalSpy applied(&dialog_, &settings_dialog::settings_applied);
    bool visible_after = false;
    open([&] {
        find<QSpinBox>("eThreads")->setValue(12);
        tick(box("cbPassive"));
        choose(settings_dialog::firewall_page);
        retype(edit("eHost"), "other");
        retype(edit("ePassword"), "other-Pass-9");
        // This first OK fails in the write. New values, the password included, must not remain in
        // settings_, while the controls keep the edits so that OK can be tried again.
        QTest::mouseClick(find<QPushButton>("butOK"), Qt::LeftButton);
        visible_after = dialog_.isVisible();
        // The settings are as they were, the edits still in the dialog.
        EXPECT_EQ(settings_.max_download_threads, 5);
        EXPECT_TRUE(settings_.is_passive);
        EXPECT_EQ(text(settings_.proxies.first()->proxy_host), "gate.local");
        EXPECT_EQ(text(settings_.proxies.first()->proxy_password), proxy_secret);
        EXPECT_EQ(applied.count(), 0);
        EXPECT_EQ(find<QSpinBox>("eThreads")->value(), 12);
        // With a good path OK goes through.
        settings_.file_path.assign(dir_.file("vexo_gfs.txt").c_str());
        QTest::mouseClick(find<QPushButton>("butOK"), Qt::LeftButton);
    });
    EXPECT_TRUE(visible_after);
    // One error for two clicks on OK: the failed write reports once and the successful one adds
    // nothing.
    ASSERT_EQ(ui_.count(fake_ui_services::kind::error), 1);
    const auto error = ui_.last(fake_ui_services::kind::error);
    EXPECT_EQ(error.caption, QStringLiteral("Error"));
    EXPECT_TRUE(error.text.contains(QString::fromStdString(bad))) << error.text.toStdString();
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(settings_.max_download_threads, 12);
    EXPECT_FALSE(settings_.is_passive);
    EXPECT_EQ(text(settings_.proxies.first()->proxy_password), "other-Pass-9");
    EXPECT_EQ(file().find("other-Pass-9"), std::string::npos);
}

TEST_F(SettingsDialog, FileTypesAndHelpOpenFilesOfTheProgramFolder) {
    // Without a help hook, Help opens the page from the program folder itself.
    const struct {
        const char* button;
        int page;
        const char* file;
    } rows[] = {{"bFileTypes", settings_dialog::files_page, "ext.txt"},
                {"butHelp", settings_dialog::firewall_page, "help/0420.html"}};
    for (const auto& r : rows) {
        for (bool opens : {true, false}) {
            SCOPED_TRACE(std::string(r.file) + (opens ? " opens" : " fails"));
            const QString path = QString::fromStdString(dir_.file(r.file));
            ui_.opens_succeed = opens;
            // ui_ is shared by all passes of both loops. Without this the error of one pass would
            // still be counted in the next, where 0 or 1 is expected.
            ui_.requests.clear();
            open([&] {
                choose(r.page);
                QTest::mouseClick(find<QPushButton>(r.button), Qt::LeftButton);
                dialog_.reject();
            });
            // The request is checked in both cases, since the path asked for must be the same
            // whether or not the opening succeeds.
            EXPECT_EQ(ui_.last(fake_ui_services::kind::open).text, path);
            EXPECT_EQ(ui_.count(fake_ui_services::kind::error), opens ? 0 : 1);
            if (!opens) {
                EXPECT_EQ(ui_.last(fake_ui_services::kind::error).text, QStringLiteral("Can't open file ") + path);
            }
        }
    }
}

}  // namespace

// The transfer queue's group: the existing-target default ("Ask" first) and the two rate
// limits, clamped as typed, stored on OK, written to the file and undone by a failed save.
TEST_F(SettingsDialog, QueueDefaultsAndRateLimitsAreStoredAndUndone) {
    settings_.existing_target_action = 0;
    settings_.download_limit_kib = 100;
    open([&] {
        choose(settings_dialog::connection_page);
        QComboBox* action = find<QComboBox>("cbExistingTarget");
        EXPECT_EQ(action->count(), 6);
        EXPECT_EQ(action->currentIndex(), 0);
        EXPECT_EQ(action->currentText(), QStringLiteral("Ask"));
        EXPECT_EQ(edit("eDownloadLimit")->text(), QStringLiteral("100"));
        EXPECT_EQ(edit("eUploadLimit")->text(), QStringLiteral("0"));
        for (const char* name : {"cbExistingTarget", "eDownloadLimit", "eUploadLimit"})
            EXPECT_FALSE(accessible_name(find<QWidget>(name)).isEmpty()) << name;
        action->setFocus();
        // Picks the last entry by keyboard, so the check after accept ties the end of the list to
        // existing_target_action::skip; an entry added behind it would break this.
        QTest::keyClick(action, Qt::Key_End);  // Skip, the last
        retype(edit("eDownloadLimit"), "99999999");
        EXPECT_EQ(edit("eDownloadLimit")->text(), QString::number(speed_limit_range.high));
        retype(edit("eUploadLimit"), "64x");
        EXPECT_EQ(edit("eUploadLimit")->text(), QStringLiteral("64"));
        dialog_.accept();
    });
    EXPECT_EQ(settings_.existing_target_action, static_cast<int>(existing_target_action::skip));
    EXPECT_EQ(settings_.download_limit_kib, speed_limit_range.high);
    EXPECT_EQ(settings_.upload_limit_kib, 64);
    // Looks for the tag and the value together, since a bare 64 could belong to some other
    // setting.
    EXPECT_NE(file().find("<upload_limit_kib>64</upload_limit_kib>"), std::string::npos);

    // A save that fails leaves the values as the file still holds them.
    settings_.file_path.assign((dir_.path() + "/missing/vexo_gfs.txt").c_str());
    open([&] {
        retype(edit("eUploadLimit"), "1");
        find<QComboBox>("cbExistingTarget")->setCurrentIndex(1);
        dialog_.accept();
        // The failed save keeps the dialog open after accept, so reject is needed to end the modal
        // loop. The edits, 1 and the second entry, must then be gone from settings_.
        dialog_.reject();
    });
    EXPECT_EQ(settings_.upload_limit_kib, 64);
    EXPECT_EQ(settings_.existing_target_action, static_cast<int>(existing_target_action::skip));
}
