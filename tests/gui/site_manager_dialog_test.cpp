// The site manager on the offscreen platform: creating, saving and reloading entries with
// their passwords, connecting to a real server, the unsaved-changes question, bad input and
// the tree's moves.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "browsers/remote_file_lister.h"
#include "config/ftp_profile.h"
#include "config/ftp_profile_store.h"
#include "config/global_ftp_settings.h"
#include "ftp/ftp_control.h"
#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/site_manager_dialog.h"
#include "net/tls_types.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_servers.h"

namespace {

std::string str(const vxval& value) {
    vxval copy(value);
    return copy.str();
}

QString phrase(int n) {
    return phrase_text(english(), n);
}

ftp_profile* add(ftp_profile_tree& tree, ftp_profile* parent, int kind, const char* label) {
    auto record = std::make_unique<ftp_profile>();
    record->kind = static_cast<int16_t>(kind);
    record->label.assign(label);
    return add_profile(tree, std::move(record), parent);
}

struct site_manager_fixture {
    temp_dir dir;
    ftp_profile_tree sites;
    ftp_profile* top;
    vxval key{"master key of the site manager test"};
    fake_ui_services ui;
    QString file;
    std::unique_ptr<site_manager_dialog> dialog;

    explicit site_manager_fixture(const QString& site_file = QString()) {
        top = reset_profiles(sites, english());
        file = site_file.isEmpty() ? QString::fromStdString(dir.file("site_profiles.xml")) : site_file;
    }
    site_manager_dialog& open() {
        dialog = std::make_unique<site_manager_dialog>(sites, file, key, ui, english());
        return *dialog;
    }
    template <class W>
    W* control(const char* name) {
        W* w = dialog->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* edit(const char* name) { return control<QLineEdit>(name); }
    QCheckBox* box(const char* name) { return control<QCheckBox>(name); }
    // Replaces a field's text as typing would.
    void type(const char* name, const QString& text) {
        QLineEdit* e = edit(name);
        e->selectAll();
        e->del();
        QTest::keyClicks(e, text);
    }
    void trigger(const char* action) {
        QAction* a = dialog->action(action);
        ASSERT_NE(a, nullptr) << action;
        ASSERT_TRUE(a->isEnabled()) << action;
        a->trigger();
    }
    QStringList child_labels(const ftp_profile* entry) {
        QStringList out;
        QTreeWidgetItem* item = dialog->item_of(entry);
        for (int i = 0; item && i < item->childCount(); ++i) out << item->child(i)->text(0);
        return out;
    }
};

// A server of the test run as the user would type it.
struct server_account {
    QString host, port, user, password;
};

server_account pyftpdlib_account() {
    const test_server_env* env = test_servers();
    if (!env) return {};
    return {QString::fromStdString(env->value("HOST")), QString::fromStdString(env->value("PY_PORT")),
            QString::fromStdString(env->value("PY_USER")), QString::fromStdString(env->value("PY_PASSWORD"))};
}

TEST(SiteManager, TheTopGroupAllowsOnlyNewEntriesCloseAndHelp) {
    site_manager_fixture f;
    site_manager_dialog& d = f.open();
    EXPECT_EQ(d.objectName(), "TSiteManagerForm");
    EXPECT_EQ(d.current_entry(), f.top);
    EXPECT_EQ(d.status_text(), phrase(222));  // an empty tree
    struct enabling {
        const char* action;
        bool on;
    };
    for (const enabling& e : {enabling{"miNewGroup", true}, {"miNewSite", true}, {"miNewBookmark", false},
                              {"miDelete", false}, {"miConnect", false}, {"miSave", false}, {"miUndo", false},
                              {"miClose", true}, {"tbHelp", true}}) {
        SCOPED_TRACE(e.action);
        ASSERT_NE(d.action(e.action), nullptr);
        EXPECT_EQ(d.action(e.action)->isEnabled(), e.on);
    }
    // The buttons follow their commands; the top group's name is not editable.
    EXPECT_FALSE(f.control<QPushButton>("butConnect")->isEnabled());
    EXPECT_FALSE(f.control<QPushButton>("butOK")->isEnabled());
    EXPECT_FALSE(f.edit("eLabel")->isEnabled());
    EXPECT_EQ(f.edit("eLabel")->text(), phrase(200));
    // Help opens its page with the desktop; a page that does not open is reported.
    f.trigger("tbHelp");
    EXPECT_TRUE(f.ui.last(fake_ui_services::kind::open).text.endsWith("help/0200.html"));
    f.ui.opens_succeed = false;
    f.trigger("tbHelp");
    EXPECT_TRUE(f.ui.last(fake_ui_services::kind::error).text.startsWith(phrase(64)));
    // Every named control carries an accessible name.
    for (const char* name : {"tv1", "eLabel", "eHost", "ePort", "cbEncryption", "cbAnonymous", "eUser", "ePassword", "cbSavePassword",
                             "eDirectory", "eLocalDirectory", "sbBrowseLocalDirectory", "cbDetectTimeDiff", "eList",
                             "cbListMode", "cbCharset", "mCustomCommands", "butConnect", "butOK", "butCancel", "tbNewGroup", "tbNewSite",
                             "tbNewBookmark", "tbDelete", "tbHelp"}) {
        QWidget* w = d.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        EXPECT_FALSE(w->accessibleName().isEmpty()) << name;
    }
    EXPECT_EQ(f.edit("ePassword")->echoMode(), QLineEdit::Password);
}

// The whole round: entries made in the dialog, saved, loaded into a new tree and a new dialog as
// at the next start, and connected to a real server with the stored password.
TEST(SiteManager, EntriesSurviveARestartAndConnectWithTheStoredPassword) {
    const server_account account = pyftpdlib_account();
    ASSERT_FALSE(account.host.isEmpty());
    const QString group_label = QStringLiteral("Work <&> \"servers\"");
    QString local_folder;
    {
        site_manager_fixture f;
        site_manager_dialog& d = f.open();
        local_folder = QString::fromStdString(f.dir.path());
        f.trigger("miNewGroup");
        EXPECT_EQ(d.status_text(), phrase(225));
        EXPECT_EQ(f.edit("eLabel")->text(), phrase(217));
        f.type("eLabel", group_label);
        f.trigger("miSave");
        EXPECT_EQ(d.status_text(), phrase(227));

        f.trigger("miNewSite");  // inside the group
        EXPECT_EQ(d.status_text(), phrase(226));
        EXPECT_TRUE(d.follows_label());
        f.type("eHost", account.host);
        EXPECT_EQ(f.edit("eLabel")->text(), account.host);  // the label follows the host
        f.type("ePort", account.port);
        f.type("eUser", account.user);
        f.type("ePassword", account.password);
        f.type("eLabel", QStringLiteral("pyftpdlib"));
        EXPECT_FALSE(d.follows_label());
        f.type("eHost", account.host);
        EXPECT_EQ(f.edit("eLabel")->text(), "pyftpdlib");
        f.control<QPushButton>("butOK")->click();
        EXPECT_FALSE(d.modified());

        f.trigger("miNewBookmark");
        f.type("eDirectory", QStringLiteral("/dir"));
        EXPECT_EQ(f.edit("eLabel")->text(), "/dir");
        f.ui.chosen_folders.push_back(local_folder);
        f.control<QToolButton>("sbBrowseLocalDirectory")->click();
        EXPECT_EQ(f.ui.last(fake_ui_services::kind::folder).caption, phrase(230));
        EXPECT_EQ(f.edit("eLocalDirectory")->text(), local_folder);
        EXPECT_TRUE(d.modified());
        f.trigger("miSave");
        EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 0);

        // The file holds the entries but never the password in the clear.
        const std::string bytes = read_bytes(f.file.toStdString());
        EXPECT_NE(bytes.find("password=\""), std::string::npos) << bytes;
        EXPECT_EQ(bytes.find(account.password.toStdString()), std::string::npos) << bytes;
        EXPECT_NE(bytes.find("Work &lt;&amp;&gt;"), std::string::npos) << bytes;
        f.dialog.reset();

        // The next start: a new tree from the file and a new dialog over it.
        ftp_profile_tree loaded;
        vxval path(f.file.toStdString());
        ASSERT_EQ(load_profiles(path, f.key, english(), loaded), PROFILES_LOADED);
        site_manager_dialog again(loaded, f.file, f.key, f.ui, english());
        EXPECT_EQ(again.status_text(), phrase(223));
        ftp_profile* group = ftp_profile_tree::first_child_of(loaded.root);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(str(group->label), group_label.toStdString());
        EXPECT_EQ(again.item_of(group)->text(0), group_label);
        ftp_profile* site = ftp_profile_tree::first_child_of(group);
        ASSERT_NE(site, nullptr);
        ftp_profile* bookmark = ftp_profile_tree::first_child_of(site);
        ASSERT_NE(bookmark, nullptr);
        ASSERT_TRUE(again.select_entry(site));
        EXPECT_EQ(again.findChild<QLineEdit*>("ePassword")->text(), account.password);
        ASSERT_TRUE(again.select_entry(bookmark));
        EXPECT_FALSE(again.modified());

        // Connect from the bookmark: the hook gets it with the site's connection fields.
        global_ftp_settings settings;
        vx_ftp_file_lister browser(settings, english());
        int connect_result = -1;
        QString went_to;
        again.on_connect = [&](ftp_profile& entry) {
            EXPECT_EQ(&entry, bookmark);
            browser.post([&] { connect_result = browser.connect_profile(entry); });
            browser.wait_idle();
        };
        again.on_local_folder = [&](const QString& folder) { went_to = folder; };
        again.show();
        again.action("miConnect")->trigger();
        EXPECT_EQ(again.result(), QDialog::Accepted);
        EXPECT_FALSE(again.isVisible());
        EXPECT_EQ(connect_result, 0);
        EXPECT_TRUE(browser.is_connected());
        EXPECT_EQ(str(browser.connection().password), account.password.toStdString());
        EXPECT_EQ(went_to, local_folder);
        browser.post([&] { browser.disconnect(); });
        browser.wait_idle();
    }
}

// An IPv6 address in the Host field, with or without the brackets of a URL, is stored bare and
// reaches the server on ::1.
TEST(SiteManager, TheHostFieldTakesIpv6Addresses) {
    const test_server_env* env = test_servers();
    ASSERT_NE(env, nullptr);
    ASSERT_TRUE(env->has("PY6_PORT")) << "no IPv6 server in " << env->path;
    for (const QString& typed : {QStringLiteral("[::1]"), QStringLiteral(" ::1 ")}) {
        SCOPED_TRACE(typed.toStdString());
        site_manager_fixture f;
        site_manager_dialog& d = f.open();
        f.trigger("miNewSite");
        f.type("eHost", typed);
        f.type("ePort", QString::fromStdString(env->value("PY6_PORT")));
        f.type("eUser", QString::fromStdString(env->value("PY6_USER")));
        f.type("ePassword", QString::fromStdString(env->value("PY6_PASSWORD")));
        f.trigger("miSave");
        EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 0);
        ftp_profile* site = d.current_entry();
        ASSERT_NE(site, nullptr);
        EXPECT_EQ(str(site->host), "::1");
        global_ftp_settings settings;
        vx_ftp_file_lister browser(settings, english());
        int connect_result = -1;
        d.on_connect = [&](ftp_profile& entry) {
            browser.post([&] { connect_result = browser.connect_profile(entry); });
            browser.wait_idle();
        };
        d.action("miConnect")->trigger();
        EXPECT_EQ(connect_result, 0);
        EXPECT_TRUE(browser.is_connected());
        browser.post([&] { browser.disconnect(); });
        browser.wait_idle();
    }
}

// Picks an item of a combo box with the arrow keys, as a user would (which reports it activated).
void choose(QComboBox* box, int index) {
    box->setFocus();
    while (box->currentIndex() < index) QTest::keyClick(box, Qt::Key_Down);
    while (box->currentIndex() > index) QTest::keyClick(box, Qt::Key_Up);
}

int mode_at(QComboBox* box, tls_mode mode) { return box->findData(static_cast<int>(mode)); }

// The encryption choice: new sites use TLS when offered, implicit TLS brings its own port (and
// leaving it gives the standard one back), the choice survives a restart, and a site from a
// file without the key (written before encryption existed) stays plain.
TEST(SiteManager, EncryptionChoiceDefaultsSavesAndKeepsOldFilesPlain) {
    site_manager_fixture f;
    ftp_profile* old_site = add(f.sites, f.top, PROFILE_SITE, "old");
    old_site->host.assign("old.example");
    site_manager_dialog& d = f.open();
    d.show();
    auto* box = f.control<QComboBox>("cbEncryption");
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->count(), 4);
    for (auto [mode, n] : {std::pair{tls_mode::explicit_optional, 841}, {tls_mode::explicit_required, 842},
                           {tls_mode::implicit, 843}, {tls_mode::plain, 844}})
        EXPECT_EQ(box->itemText(mode_at(box, mode)), phrase(n));
    EXPECT_EQ(f.control<QLabel>("lEncryption")->buddy(), box);
    EXPECT_EQ(box->accessibleName(), phrase(840).remove('&').remove(':'));

    ASSERT_TRUE(d.select_entry(old_site));
    EXPECT_EQ(box->currentIndex(), mode_at(box, tls_mode::plain));
    ASSERT_TRUE(d.select_entry(f.top));
    EXPECT_FALSE(box->isEnabled());

    f.trigger("miNewSite");
    ftp_profile* site = d.current_entry();
    EXPECT_EQ(box->currentIndex(), mode_at(box, tls_mode::explicit_optional));
    EXPECT_FALSE(d.modified());
    f.type("eHost", QStringLiteral("tls.example"));
    EXPECT_EQ(f.edit("ePort")->text(), "21");
    choose(box, mode_at(box, tls_mode::implicit));
    EXPECT_EQ(f.edit("ePort")->text(), "990");
    choose(box, mode_at(box, tls_mode::explicit_required));
    EXPECT_EQ(f.edit("ePort")->text(), "21");
    // A port of the user's own stays whatever the choice.
    f.type("ePort", QStringLiteral("2121"));
    choose(box, mode_at(box, tls_mode::implicit));
    EXPECT_EQ(f.edit("ePort")->text(), "2121");
    choose(box, mode_at(box, tls_mode::explicit_required));
    EXPECT_EQ(f.edit("ePort")->text(), "2121");
    EXPECT_TRUE(d.modified());
    f.trigger("miSave");
    EXPECT_EQ(site->encryption, static_cast<int>(tls_mode::explicit_required));

    // A bookmark shows its site's choice without offering to change it.
    f.trigger("miNewBookmark");
    EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(box->currentIndex(), mode_at(box, tls_mode::explicit_required));
    f.trigger("miSave");
    f.dialog.reset();

    ftp_profile_tree loaded;
    vxval path(f.file.toStdString());
    ASSERT_EQ(load_profiles(path, f.key, english(), loaded), PROFILES_LOADED);
    ftp_profile* old_again = ftp_profile_tree::first_child_of(loaded.root);
    ASSERT_NE(old_again, nullptr);
    ftp_profile* site_again = ftp_profile_tree::next_of(old_again);
    ASSERT_NE(site_again, nullptr);
    EXPECT_EQ(old_again->encryption, static_cast<int>(tls_mode::plain));
    EXPECT_EQ(site_again->encryption, static_cast<int>(tls_mode::explicit_required));
    site_manager_dialog again(loaded, f.file, f.key, f.ui, english());
    auto* box_again = again.findChild<QComboBox*>("cbEncryption");
    ASSERT_TRUE(again.select_entry(site_again));
    EXPECT_EQ(box_again->currentIndex(), mode_at(box_again, tls_mode::explicit_required));
    EXPECT_EQ(again.findChild<QLineEdit*>("ePort")->text(), "2121");
    ASSERT_TRUE(again.select_entry(old_again));
    EXPECT_EQ(box_again->currentIndex(), mode_at(box_again, tls_mode::plain));
    EXPECT_FALSE(again.modified());
}

// The listing command and the character set: an old site (no keys) is automatic, a choice is an
// edit that survives a restart, and a set the list does not name (written by hand) is kept.
TEST(SiteManager, ListModeAndCharsetSaveAndKeepOldFilesAutomatic) {
    site_manager_fixture f;
    ftp_profile* old_site = add(f.sites, f.top, PROFILE_SITE, "old");
    ftp_profile* odd = add(f.sites, f.top, PROFILE_SITE, "odd");
    odd->charset.assign("CP437");
    site_manager_dialog& d = f.open();
    d.show();
    auto* mode = f.control<QComboBox>("cbListMode");
    auto* charset = f.control<QComboBox>("cbCharset");
    ASSERT_NE(mode, nullptr);
    ASSERT_NE(charset, nullptr);
    EXPECT_EQ(f.control<QLabel>("lListMode")->buddy(), mode);
    EXPECT_EQ(f.control<QLabel>("lCharset")->buddy(), charset);
    EXPECT_EQ(mode->itemText(0), phrase(1006));
    EXPECT_EQ(charset->itemText(0), phrase(1010));
    ASSERT_TRUE(d.select_entry(old_site));
    EXPECT_EQ(mode->currentData().toInt(), LIST_MODE_AUTO);
    EXPECT_EQ(charset->currentData().toString(), QString());
    ASSERT_TRUE(d.select_entry(odd));
    EXPECT_EQ(charset->currentText(), "CP437");
    ASSERT_TRUE(d.select_entry(f.top));
    EXPECT_FALSE(mode->isEnabled());
    EXPECT_FALSE(charset->isEnabled());

    ASSERT_TRUE(d.select_entry(old_site));
    EXPECT_FALSE(d.modified());
    choose(mode, mode->findData(LIST_MODE_LIST));
    choose(charset, charset->findData(QStringLiteral("WINDOWS-1251")));
    EXPECT_TRUE(d.modified());
    f.trigger("miSave");
    EXPECT_EQ(old_site->list_mode, LIST_MODE_LIST);
    EXPECT_EQ(vxval(old_site->charset).str(), "WINDOWS-1251");
    f.dialog.reset();

    ftp_profile_tree loaded;
    vxval path(f.file.toStdString());
    ASSERT_EQ(load_profiles(path, f.key, english(), loaded), PROFILES_LOADED);
    ftp_profile* first = ftp_profile_tree::first_child_of(loaded.root);
    ASSERT_NE(first, nullptr);
    ftp_profile* second = ftp_profile_tree::next_of(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->list_mode, LIST_MODE_LIST);
    EXPECT_EQ(vxval(first->charset).str(), "WINDOWS-1251");
    EXPECT_EQ(second->list_mode, LIST_MODE_AUTO);
    EXPECT_EQ(vxval(second->charset).str(), "CP437");
    // What a connection to the site is given.
    ftp_control connection;
    apply_to_connection(*first, connection);
    EXPECT_EQ(connection.list_mode, LIST_MODE_LIST);
    EXPECT_EQ(connection.charset_name, "WINDOWS-1251");
}

TEST(SiteManager, UnsavedChangesQuestionKeepsOrDropsTheEdits) {
    site_manager_fixture f;
    ftp_profile* a = add(f.sites, f.top, PROFILE_SITE, "a");
    a->host.assign("host-a");
    ftp_profile* b = add(f.sites, f.top, PROFILE_SITE, "b");
    site_manager_dialog& d = f.open();
    d.show();
    // Moving around fills the controls and counts as no edit.
    ASSERT_TRUE(d.select_entry(a));
    ASSERT_TRUE(d.select_entry(b));
    ASSERT_TRUE(d.select_entry(a));
    EXPECT_FALSE(d.modified());
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::question), 0);

    f.type("eHost", QStringLiteral("edited"));
    EXPECT_TRUE(d.modified());
    // Yes: back to the entry, with the edits.
    f.ui.answers = {ui_answer::yes};
    EXPECT_FALSE(d.select_entry(b));
    EXPECT_EQ(f.ui.last(fake_ui_services::kind::question).text, phrase(231));
    EXPECT_EQ(f.ui.last(fake_ui_services::kind::question).caption, phrase(232));
    EXPECT_EQ(d.current_entry(), a);
    EXPECT_EQ(f.control<QTreeWidget>("tv1")->currentItem(), d.item_of(a));
    EXPECT_EQ(f.edit("eHost")->text(), "edited");
    EXPECT_TRUE(d.modified());
    // A click on another node asks the same way and leaves the selection on the entry.
    auto* tree = f.control<QTreeWidget>("tv1");
    f.ui.answers = {ui_answer::yes};
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(d.item_of(b)).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(d.current_entry(), a);
    EXPECT_EQ(tree->currentItem(), d.item_of(a));
    EXPECT_EQ(tree->selectedItems(), (QList<QTreeWidgetItem*>{d.item_of(a)}));
    EXPECT_EQ(f.edit("eHost")->text(), "edited");
    // The same question guards a new entry and closing.
    f.ui.answers = {ui_answer::yes};
    EXPECT_FALSE(d.new_entry(PROFILE_SITE));
    EXPECT_EQ(f.child_labels(f.top), (QStringList{"a", "b"}));
    f.ui.answers = {ui_answer::yes};
    d.action("miClose")->trigger();
    EXPECT_TRUE(d.isVisible());
    // No: the edits are dropped and the selection moves on.
    f.ui.answers = {ui_answer::no};
    EXPECT_TRUE(d.select_entry(b));
    EXPECT_EQ(str(a->host), "host-a");
    EXPECT_FALSE(d.modified());
    ASSERT_TRUE(d.select_entry(a));
    EXPECT_EQ(f.edit("eHost")->text(), "host-a");
    // Undo shows the entry again.
    f.type("eUser", QStringLiteral("someone"));
    f.trigger("miUndo");
    EXPECT_EQ(f.edit("eUser")->text(), "");
    EXPECT_FALSE(d.modified());
    EXPECT_EQ(d.status_text(), phrase(228));
    d.action("miClose")->trigger();
    EXPECT_FALSE(d.isVisible());
    // Closing with No drops the edits: the dialog shown again shows the entry as stored.
    d.show();
    f.type("eUser", QStringLiteral("dropped"));
    f.ui.answers = {ui_answer::no};
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    d.show();
    EXPECT_EQ(f.edit("eUser")->text(), "");
    EXPECT_FALSE(d.modified());
    // The window's close box asks the same question.
    f.type("eUser", QStringLiteral("kept"));
    f.ui.answers = {ui_answer::yes};
    EXPECT_FALSE(d.close());
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(f.edit("eUser")->text(), "kept");
}

TEST(SiteManager, NoToSavingBeforeConnectingKeepsTheEditsOutOfTheFileAlsoAtExit) {
    site_manager_fixture f;
    site_manager_dialog& d = f.open();
    std::vector<std::string> connected;
    d.on_connect = [&](ftp_profile& entry) { connected.push_back(str(entry.user_name)); };
    f.trigger("miNewSite");
    f.type("eHost", QStringLiteral("127.0.0.1"));
    f.type("eUser", QStringLiteral("kept user"));
    f.type("ePassword", QStringLiteral("kept password"));
    f.type("eLabel", QStringLiteral("saved site"));
    f.trigger("miSave");
    ftp_profile* saved = d.current_entry();
    // Edited, then connected without saving: the connection has the edits.
    f.type("eUser", QStringLiteral("changed user"));
    f.type("ePassword", QStringLiteral("wrong password"));
    f.ui.answers = {ui_answer::no};
    f.trigger("miConnect");
    EXPECT_EQ(f.ui.last(fake_ui_services::kind::question).text, phrase(245));
    EXPECT_EQ(str(saved->user_name), "changed user");
    EXPECT_EQ(d.last_connected(), saved);
    // A new site, never saved, connected the same way.
    f.trigger("miNewSite");
    f.type("eHost", QStringLiteral("127.0.0.1"));
    f.type("eUser", QStringLiteral("new user"));
    f.type("ePassword", QStringLiteral("new password"));
    f.type("eLabel", QStringLiteral("never saved"));
    f.ui.answers = {ui_answer::no};
    f.trigger("miConnect");
    EXPECT_EQ(connected, (std::vector<std::string>{"changed user", "new user"}));
    const std::string after_no = read_bytes(f.file.toStdString());
    EXPECT_EQ(after_no.find("changed user"), std::string::npos);
    EXPECT_EQ(after_no.find("never saved"), std::string::npos);

    // What the exit writes: the file's own fields for the one, nothing of the other.
    EXPECT_TRUE(d.has_declined_changes());
    d.drop_declined_changes();
    vxval path(f.file.toStdString());
    ASSERT_EQ(save_profiles(f.sites, path, f.key), PROFILES_SAVED);
    const std::string at_exit = read_bytes(f.file.toStdString());
    EXPECT_NE(at_exit.find("saved site"), std::string::npos) << at_exit;
    EXPECT_NE(at_exit.find("kept user"), std::string::npos) << at_exit;
    EXPECT_EQ(at_exit.find("changed user"), std::string::npos) << at_exit;
    EXPECT_EQ(at_exit.find("never saved"), std::string::npos) << at_exit;
    EXPECT_EQ(f.child_labels(f.top), (QStringList{"saved site"}));
    EXPECT_EQ(str(saved->password), "kept password");
    EXPECT_EQ(d.last_connected(), saved);  // the new one went: the one before it is the last used

    // Yes saves, and a later exit has nothing to take back.
    ASSERT_TRUE(d.select_entry(saved));
    f.type("eUser", QStringLiteral("second user"));
    f.ui.answers = {ui_answer::yes};
    f.trigger("miConnect");
    EXPECT_FALSE(d.has_declined_changes());
    EXPECT_NE(read_bytes(f.file.toStdString()).find("second user"), std::string::npos);
    EXPECT_EQ(d.last_connected(), saved);
}

TEST(SiteManager, TickingTheTimeDifferenceBoxAsksForDetectionAgain) {
    site_manager_fixture f;
    ftp_profile* site = add(f.sites, f.top, PROFILE_SITE, "site");
    site->host.assign("127.0.0.1");
    site->user_name.assign("user");
    site->time_difference_set = TIME_DIFFERENCE_FAILED;
    site_manager_dialog& d = f.open();
    d.on_connect = [](ftp_profile&) {};
    ASSERT_TRUE(d.select_entry(site));
    // Connecting again does not ask again in this run...
    f.trigger("miConnect");
    EXPECT_EQ(site->time_difference_set, TIME_DIFFERENCE_FAILED);
    // ...until the user ticks the box again.
    QCheckBox* detect = f.box("cbDetectTimeDiff");
    detect->click();
    EXPECT_FALSE(detect->isChecked());
    detect->click();
    f.ui.answers = {ui_answer::no};
    f.trigger("miConnect");
    EXPECT_EQ(site->time_difference_set, TIME_DIFFERENCE_DETECT);
}

TEST(SiteManager, BadInputIsRefusedWithItsMessage) {
    site_manager_fixture f;
    ftp_profile* site = add(f.sites, f.top, PROFILE_SITE, "s");
    site_manager_dialog& d = f.open();
    int connects = 0;
    d.on_connect = [&](ftp_profile&) { ++connects; };
    ASSERT_TRUE(d.select_entry(site));

    // The port field keeps the leading integer, typed key by key or pasted at once.
    struct port_case {
        const char* text;
        bool pasted;
        const char* shown;
    };
    for (const port_case& c : {port_case{"abc", false, "0"}, port_case{"21a5", false, "215"},
                               port_case{"21a5", true, "21"}, port_case{" +990", true, "990"},
                               port_case{"99999", false, "99999"}}) {
        if (c.pasted) {
            f.edit("ePort")->selectAll();
            f.edit("ePort")->insert(QString::fromLatin1(c.text));
        } else {
            f.type("ePort", QString::fromLatin1(c.text));
        }
        EXPECT_EQ(f.edit("ePort")->text(), c.shown) << c.text;
    }

    struct connect_case {
        const char* host;
        const char* port;
        const char* user;
        const char* password;
        int phrase;
    };
    for (const connect_case& c : {connect_case{"", "21", "u", "p", 240}, connect_case{"h", "99999", "u", "p", 241},
                                  connect_case{"h", "abc", "u", "p", 241}, connect_case{"h", "21", "", "p", 242},
                                  connect_case{"h", "21", "u", "", 479}}) {
        SCOPED_TRACE(c.phrase);
        f.type("eHost", QString::fromLatin1(c.host));
        f.type("ePort", QString::fromLatin1(c.port));
        f.type("eUser", QString::fromLatin1(c.user));
        f.type("ePassword", QString::fromLatin1(c.password));
        const int errors = f.ui.count(fake_ui_services::kind::error);
        d.show();
        d.action("miConnect")->trigger();
        ASSERT_EQ(f.ui.count(fake_ui_services::kind::error), errors + 1);
        EXPECT_EQ(f.ui.last(fake_ui_services::kind::error).caption, phrase(239));
        EXPECT_EQ(f.ui.last(fake_ui_services::kind::error).text, phrase(c.phrase));
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(connects, 0);
    }
    // Enter in the tree connects too: the checks pass now, the save question comes first.
    f.type("ePassword", QStringLiteral("p"));
    f.ui.answers = {ui_answer::no};
    QTest::keyClick(f.control<QTreeWidget>("tv1"), Qt::Key_Return);
    EXPECT_EQ(f.ui.last(fake_ui_services::kind::question).text, phrase(245));
    EXPECT_EQ(connects, 1);
    EXPECT_FALSE(d.modified());
    EXPECT_EQ(site->host_port, 21);
    EXPECT_FALSE(QFile::exists(f.file));  // No: not saved
}

TEST(SiteManager, AFailedSaveShowsItsMessageAndKeepsTheTree) {
    temp_dir dir;
    // A site file whose folder is a plain file cannot be written by anyone.
    ASSERT_TRUE(write_bytes(dir.file("not-a-folder"), "x"));
    site_manager_fixture f(QString::fromStdString(dir.file("not-a-folder/site_profiles.xml")));
    ftp_profile* site = add(f.sites, f.top, PROFILE_SITE, "old");
    site_manager_dialog& d = f.open();
    ASSERT_TRUE(d.select_entry(site));
    f.type("eLabel", QStringLiteral("renamed & kept"));
    f.type("ePassword", QStringLiteral("pw"));
    f.trigger("miSave");
    ASSERT_EQ(f.ui.count(fake_ui_services::kind::error), 1);
    EXPECT_EQ(f.ui.last(fake_ui_services::kind::error).caption, phrase(12));
    EXPECT_TRUE(f.ui.last(fake_ui_services::kind::error).text.startsWith(phrase(244)));
    EXPECT_NE(d.status_text(), phrase(227));
    // Nothing lost: the entry and its node hold the edits.
    EXPECT_EQ(str(site->label), "renamed & kept");
    EXPECT_EQ(str(site->password), "pw");
    EXPECT_EQ(d.item_of(site)->text(0), "renamed & kept");
    EXPECT_EQ(read_bytes(dir.file("not-a-folder")), "x");
}

TEST(SiteManager, WithoutAMasterKeyPasswordsAreLeftOutAndTheUserIsTold) {
    site_manager_fixture f;
    f.key.assign("");
    ftp_profile* site = add(f.sites, f.top, PROFILE_SITE, "s");
    site_manager_dialog& d = f.open();
    ASSERT_TRUE(d.select_entry(site));
    f.type("ePassword", QStringLiteral("clear-text-secret"));
    f.trigger("miSave");
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 0);
    ASSERT_EQ(f.ui.count(fake_ui_services::kind::warning), 1);
    EXPECT_EQ(f.ui.last(fake_ui_services::kind::warning).text, phrase(691));
    const std::string bytes = read_bytes(f.file.toStdString());
    EXPECT_NE(bytes.find("label=\"s\""), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("clear-text-secret"), std::string::npos) << bytes;
    EXPECT_EQ(str(site->password), "clear-text-secret");  // still usable in this run
}

TEST(SiteManager, EntriesShowByKindAndTheAnonymousBoxFillsTheLogin) {
    site_manager_fixture f;
    ftp_profile* group = add(f.sites, f.top, PROFILE_GROUP, "g");
    ftp_profile* site = add(f.sites, group, PROFILE_SITE, "s");
    site->host.assign("example.test");
    site->host_port = 2121;
    site->time_difference_set = TIME_DIFFERENCE_NEVER;
    site->custom_commands.assign("SITE one\r\nSITE two");
    ftp_profile* bookmark = add(f.sites, site, PROFILE_BOOKMARK, "b");
    site_manager_dialog& d = f.open();
    auto* pages = f.control<QTabWidget>("PageControl1");

    ASSERT_TRUE(d.select_entry(bookmark));
    EXPECT_EQ(f.edit("eHost")->text(), "example.test");
    EXPECT_EQ(f.edit("ePort")->text(), "2121");
    for (const char* name : {"eHost", "ePort", "eUser", "ePassword"}) EXPECT_FALSE(f.edit(name)->isEnabled()) << name;
    for (const char* name : {"eLabel", "eDirectory", "eLocalDirectory"}) EXPECT_TRUE(f.edit(name)->isEnabled()) << name;
    EXPECT_FALSE(pages->isTabVisible(1));
    EXPECT_EQ(d.status_text(), phrase(224));

    ASSERT_TRUE(d.select_entry(site));
    EXPECT_TRUE(pages->isTabVisible(1));
    EXPECT_FALSE(f.box("cbDetectTimeDiff")->isChecked());
    EXPECT_EQ(f.control<QPlainTextEdit>("mCustomCommands")->toPlainText(), "SITE one\nSITE two");
    f.box("cbAnonymous")->click();
    EXPECT_TRUE(d.modified());
    EXPECT_EQ(f.edit("eUser")->text(), phrase(235));
    EXPECT_EQ(f.edit("ePassword")->text(), phrase(236));
    for (const char* name : {"eUser", "ePassword"}) EXPECT_FALSE(f.edit(name)->isEnabled()) << name;
    EXPECT_FALSE(f.box("cbSavePassword")->isEnabled());
    EXPECT_FALSE(f.box("cbDetectTimeDiff")->isEnabled());  // an anonymous site cannot switch detection
    f.box("cbAnonymous")->click();
    EXPECT_TRUE(f.edit("eUser")->isEnabled());
    EXPECT_TRUE(f.box("cbDetectTimeDiff")->isEnabled());
    f.box("cbDetectTimeDiff")->click();
    f.trigger("miSave");
    EXPECT_EQ(site->time_difference_set, TIME_DIFFERENCE_DETECT);
    EXPECT_EQ(str(site->custom_commands), "SITE one\r\nSITE two");

    ASSERT_TRUE(d.select_entry(group));
    EXPECT_EQ(f.edit("eLabel")->text(), "g");
    EXPECT_TRUE(f.edit("eLabel")->isEnabled());
    EXPECT_TRUE(f.edit("eHost")->text().isEmpty());
    EXPECT_FALSE(f.edit("eDirectory")->isEnabled());
    EXPECT_EQ(d.status_text(), phrase(225));
}

TEST(SiteManager, NewSiteBesideASiteDeleteAndDrop) {
    site_manager_fixture f;
    ftp_profile* office = add(f.sites, f.top, PROFILE_GROUP, "office");
    ftp_profile* sub = add(f.sites, office, PROFILE_GROUP, "sub");
    ftp_profile* s1 = add(f.sites, office, PROFILE_SITE, "s1");
    ftp_profile* s2 = add(f.sites, office, PROFILE_SITE, "s2");
    site_manager_dialog& d = f.open();

    // A new site while a site is current stands right after it, in the tree and on screen.
    ASSERT_TRUE(d.select_entry(s1));
    ASSERT_TRUE(d.new_entry(PROFILE_SITE));
    ftp_profile* made = d.current_entry();
    EXPECT_EQ(ftp_profile_tree::prev_of(made), s1);
    EXPECT_EQ(f.child_labels(office), (QStringList{"sub", "s1", phrase(218), "s2"}));
    EXPECT_TRUE(f.edit("eHost")->hasFocus() || !d.isVisible());

    // Delete asks; No keeps the entry, Yes removes it and the next sibling becomes current.
    f.ui.answers = {ui_answer::no};
    f.trigger("miDelete");
    // It names the entry, and Enter keeps it.
    EXPECT_EQ(f.ui.last(fake_ui_services::kind::question).text, phrase(234) + "\n\n" + phrase(218));
    EXPECT_EQ(f.ui.last(fake_ui_services::kind::question).buttons, ui_question_buttons::yes_no_default_no);
    EXPECT_EQ(d.current_entry(), made);
    f.ui.answers = {ui_answer::yes};
    QTest::keyClick(f.control<QTreeWidget>("tv1"), Qt::Key_Delete);
    EXPECT_EQ(d.current_entry(), s2);
    EXPECT_EQ(f.control<QTreeWidget>("tv1")->currentItem(), d.item_of(s2));
    EXPECT_EQ(f.child_labels(office), (QStringList{"sub", "s1", "s2"}));

    // Drops: a group never into its own subtree; a site onto a group becomes its first child.
    EXPECT_FALSE(d.drop_entry_onto(office, sub));
    EXPECT_FALSE(d.drop_entry_onto(s2, s1));
    EXPECT_EQ(f.child_labels(office), (QStringList{"sub", "s1", "s2"}));
    EXPECT_TRUE(d.drop_entry_onto(s2, sub));
    EXPECT_EQ(f.child_labels(sub), (QStringList{"s2"}));
    EXPECT_EQ(ftp_profile_tree::parent_of(s2), sub);
    EXPECT_TRUE(d.drop_entry_onto(sub, f.top));
    EXPECT_EQ(f.child_labels(f.top), (QStringList{"sub", "office"}));
    EXPECT_EQ(f.child_labels(sub), (QStringList{"s2"}));
    EXPECT_FALSE(d.modified());

    // Deleting a group with its subtree leaves no node behind.
    ASSERT_TRUE(d.select_entry(sub));
    f.ui.answers = {ui_answer::yes};
    f.trigger("miDelete");
    EXPECT_EQ(d.item_of(s2), nullptr);
    EXPECT_EQ(d.current_entry(), office);
    EXPECT_EQ(f.child_labels(f.top), (QStringList{"office"}));
}

}  // namespace

namespace {

// A site file may nest groups without limit; the tree view lays out and frees nested nodes
// recursively, so the deepest entries are left out of it and the user is told how many.
TEST(SiteManager, AVeryDeepTreeIsShownToALimitAndTheRestIsReported) {
    site_manager_fixture f;
    std::vector<ftp_profile*> chain{f.top};
    for (int i = 0; i < 200000; ++i) chain.push_back(add(f.sites, chain.back(), PROFILE_GROUP, "deep"));
    site_manager_dialog& d = f.open();
    ASSERT_NE(d.item_of(chain[1000]), nullptr);
    EXPECT_EQ(d.item_of(chain[1001]), nullptr);
    EXPECT_EQ(d.hidden_entries(), 200000 - 1000);
    d.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(f.ui.count(fake_ui_services::kind::warning), 1);
    EXPECT_TRUE(f.ui.last(fake_ui_services::kind::warning).text.startsWith(phrase(692)));
    EXPECT_TRUE(f.ui.last(fake_ui_services::kind::warning).text.endsWith("199000"));
    ASSERT_TRUE(d.select_entry(chain[1000]));
    EXPECT_EQ(f.edit("eLabel")->text(), "deep");
    // Every entry stays in the tree and reaches the file.
    f.trigger("miSave");
    ftp_profile_tree loaded;
    vxval path(f.file.toStdString());
    ASSERT_EQ(load_profiles(path, f.key, english(), loaded), PROFILES_LOADED);
    int depth = 0;
    for (const ftp_profile* p = loaded.root; p->first_child; p = ftp_profile_tree::first_child_of(p)) ++depth;
    EXPECT_EQ(depth, 200000);
    d.hide();
    f.dialog.reset();
}

}  // namespace
