/*
 * Checks how a file is offered to and opened by desktop applications: splitting an Exec line into
 * arguments, choosing and ordering the applications of a MIME type, and the actions of the
 * resulting menu. The fixture writes desktop entries and a mimeapps.list into a temporary folder,
 * and its xdg_locations point the lookups there, so each entry has to be on disk before the list
 * or menu that should show it is built. The parsing tests compare whole argument lists. The menu
 * tests trigger actions and then look either at what a real child process received or at the
 * requests the fake desktop services recorded.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTest>
#include <memory>

#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/open_with.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Table test of exec_command. The Exec text here has already lost the escapes of the desktop file
// itself, so only quoting and field codes are left to handle. The outer backslashes belong to the
// C++ literals: the row with "b" and $c hands over backslash-quote and backslash-dollar, which
// must come out as a plain quote and dollar sign.
TEST(OpenWithExec, FieldCodesQuotingAndEscapes) {
    struct exec_case {
        const char* exec;
        const char* file;
        // An empty list means that the line gives no command to start.
        QStringList expected;
    };
    const exec_case cases[] = {
        {"gedit %U", "/tmp/a b.txt", {"gedit", "file:///tmp/a%20b.txt"}},
        {"gedit %u", "/tmp/100%.txt", {"gedit", "file:///tmp/100%25.txt"}},
        {"vim %f", "/tmp/a b.txt", {"vim", "/tmp/a b.txt"}},
        {"app --open %F", "/tmp/x", {"app", "--open", "/tmp/x"}},
        {"\"/opt/My App/bin/app\" %f", "/tmp/x", {"/opt/My App/bin/app", "/tmp/x"}},
        {"app --file=%f", "/tmp/x", {"app", "--file=/tmp/x"}},
        {"app %i %c %k %d %D %n %N %v %m %f", "/tmp/x", {"app", "/tmp/x"}},
        {"app 100%% %f", "/tmp/x", {"app", "100%", "/tmp/x"}},
        // No file code: the file goes last.
        {"app --new-window", "/tmp/x", {"app", "--new-window", "/tmp/x"}},
        // Codes inside quotes are not expanded: a name never becomes words of a shell command.
        {"sh -c \"cat %f\"", "/tmp/x;rm -rf ~", {"sh", "-c", "cat %f", "/tmp/x;rm -rf ~"}},
        {"app \"a \\\"b\\\" \\$c \\\\d \\`e\" %f", "/tmp/x", {"app", "a \"b\" $c \\d `e", "/tmp/x"}},
        {"app \"\" %f", "/tmp/x", {"app", "", "/tmp/x"}},
        // A name holding field codes stays as it is.
        {"app %f", "/tmp/%u %f.txt", {"app", "/tmp/%u %f.txt"}},
        {"  app   %f  ", "/tmp/x", {"app", "/tmp/x"}},
        {"app ; rm -rf ~ $(touch x) `y` | z %f", "/tmp/x",
         {"app", ";", "rm", "-rf", "~", "$(touch", "x)", "`y`", "|", "z", "/tmp/x"}},
        // Malformed: nothing runs.
        {"app \"unterminated %f", "/tmp/x", {}},
        {"\"\" %f", "/tmp/x", {}},
        {"%i", "/tmp/x", {}},
        {"", "/tmp/x", {}},
    };
    for (const exec_case& c : cases) {
        // Names the Exec line in a failure, since the loop goes on after a mismatch.
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(exec_command(QString::fromUtf8(c.exec), QString::fromUtf8(c.file)), c.expected);
    }
}

// A set of freedesktop folders in a temporary folder.
class app_fixture {
public:
    // Creates the folders up front, because the entries are later written straight into them. The
    // two data_dirs are in order of precedence, and "applications/sub" is there for an entry in a
    // nested folder.
    app_fixture() {
        where.config_home = q(dir.file("config"));
        where.config_dirs = {q(dir.file("etc-xdg"))};
        where.data_home = q(dir.file("data-home"));
        where.data_dirs = {q(dir.file("data1")), q(dir.file("data2"))};
        for (const QString& d : {where.config_home, where.config_dirs[0], where.data_home + "/applications/sub",
                                 where.data_dirs[0] + "/applications", where.data_dirs[1] + "/applications"})
            QDir().mkpath(d);
    }
    // The id is a path below "applications" and may hold a slash, as in "sub/code.desktop"; that
    // subfolder must already exist under the given root.
    void app(const QString& root, const QString& id, const QString& body) {
        write_bytes((root + "/applications/" + id).toStdString(), body.toStdString());
    }
    // The extra text lands in the same group, after MimeType, so each line in it must bring its
    // own line end. The launch test replaces the exact text "Exec=true %f", so a change here has
    // to be made there too.
    static QString entry(const QString& name, const QString& mime, const QString& extra = {}) {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true %f\nMimeType=" + mime + "\n" + extra;
    }
    // The paths in where point into this folder, so they are of use only while the fixture lives.
    temp_dir dir;
    xdg_locations where;
};

// Keeps the order of the list, so that comparing ids also checks the ranking.
QStringList ids(const QList<desktop_application>& apps) {
    QStringList out;
    for (const desktop_application& a : apps) out.append(a.id);
    return out;
}

TEST(OpenWithApps, RegisteredApplicationsInTheDesktopsOrder) {
    app_fixture f;
    // The same id is written under two roots. The one in data_home must hide the one in data_dirs,
    // leaving a single "editor.desktop" with the name "Home Editor".
    f.app(f.where.data_home, "editor.desktop", app_fixture::entry("Home Editor", "text/plain;"));
    f.app(f.where.data_dirs[0], "editor.desktop", app_fixture::entry("System Editor", "text/plain;"));
    // The last type has no closing semicolon and must still count.
    f.app(f.where.data_dirs[0], "viewer.desktop", app_fixture::entry("Viewer", "image/png;text/plain"));
    // Claims no type itself, so only the Added Associations line below can bring it into the list.
    f.app(f.where.data_dirs[1], "added.desktop", app_fixture::entry("Added", ""));
    // The folder becomes part of the id: "sub/code.desktop" is expected as "sub-code.desktop".
    f.app(f.where.data_home, "sub/code.desktop", app_fixture::entry("Code", "text/x-csrc;"));
    // From here to "removed.desktop" the entries all name text/plain, yet none may be listed. Each
    // differs from a usable entry in one respect: hidden, terminal only, a TryExec program that
    // does not exist, a link, no Exec, or keys outside the main group.
    f.app(f.where.data_dirs[0], "hidden.desktop", app_fixture::entry("Hidden", "text/plain;", "Hidden=true\n"));
    f.app(f.where.data_dirs[0], "term.desktop", app_fixture::entry("Term", "text/plain;", "Terminal=true\n"));
    f.app(f.where.data_dirs[0], "missing.desktop",
          app_fixture::entry("Missing", "text/plain;", "TryExec=/nonexistent/kqv-no-such-program\n"));
    f.app(f.where.data_dirs[0], "link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=x\nMimeType=text/plain;\n");
    f.app(f.where.data_dirs[0], "noexec.desktop", "[Desktop Entry]\nType=Application\nName=N\nMimeType=text/plain;\n");
    f.app(f.where.data_dirs[0], "other-group.desktop",
          "[Desktop Action x]\nType=Application\nExec=true\nMimeType=text/plain;\n");
    f.app(f.where.data_dirs[0], "removed.desktop", app_fixture::entry("Removed", "text/plain;"));
    // Two layers of escapes. The file holds two backslashes before "sname" and a backslash-s
    // before %f. Reading the file turns them into one backslash and a space; exec_command then
    // keeps that one backslash, because "s" needs no escape inside quotes.
    f.app(f.where.data_dirs[0], "escaped.desktop",
          "[Desktop Entry]\nType=Application\nName=Escaped\nExec=\"/opt/odd\\\\sname/app\"\\s%f\nMimeType=text/plain;\n");
    // "viewer.desktop" is both the default and registered for the type, but may appear only once,
    // at the front. "nonexistent.desktop" has no file and is passed over.
    write_bytes((f.where.config_home + "/mimeapps.list").toStdString(),
                "[Default Applications]\ntext/plain=viewer.desktop;\n"
                "[Added Associations]\ntext/plain=added.desktop;nonexistent.desktop;\n"
                "[Removed Associations]\ntext/plain=removed.desktop;\n");

    const QList<desktop_application> plain = applications_for_mime_type("text/plain", f.where);
    // Default first, then the added association, then the registered ones with data_home before
    // data_dirs.
    EXPECT_EQ(ids(plain), (QStringList{"viewer.desktop", "added.desktop", "editor.desktop", "escaped.desktop"}));
    ASSERT_EQ(plain.size(), 4);
    EXPECT_EQ(plain[2].name, "Home Editor");
    EXPECT_EQ(exec_command(plain[3].exec, "/f"), (QStringList{"/opt/odd\\sname/app", "/f"}));

    // A type derived from text/plain: its own applications first, then its parent's.
    EXPECT_EQ(ids(applications_for_mime_type("text/x-csrc", f.where)),
              (QStringList{"sub-code.desktop", "viewer.desktop", "added.desktop", "editor.desktop", "escaped.desktop"}));
    EXPECT_TRUE(applications_for_mime_type("application/x-kqv-nothing", f.where).isEmpty());
}

TEST(OpenWithLaunch, AHostileExecAndNameNeverReachAShell) {
    app_fixture f;
    const QString out = q(f.dir.file("args"));
    const QString recorder = q(f.dir.file("recorder"));
    // The script writes each argument followed by a line "--" to a temporary name and then renames
    // it, so the output file is complete as soon as it exists.
    write_bytes(recorder.toStdString(),
                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > \"" + out.toStdString() + ".tmp\"\n"
                "mv \"" + out.toStdString() + ".tmp\" \"" + out.toStdString() + "\"\n");
    QFile::setPermissions(recorder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    const QString pwned = q(f.dir.file("pwned"));
    f.app(f.where.data_dirs[0], "hostile.desktop",
          app_fixture::entry("Hostile", "text/plain;").replace(
              "Exec=true %f", "Exec=" + recorder + " ; touch " + pwned + "1 $(touch " + pwned + "2) `touch " + pwned +
                                  "3` %f"));
    const QString file = q(f.dir.file("a; touch pwned4 $(touch pwned5).txt"));
    write_bytes(file.toStdString(), "text\n");

    fake_ui_services ui;
    QWidget parent;
    std::unique_ptr<QMenu> menu(build_open_with_menu(file, ui, english(), &parent, f.where));
    QAction* action = menu->findChild<QAction*>("miOpenWith:hostile.desktop");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Hostile");
    // The names pwned4 and pwned5 are relative. A shell would create them in the current folder,
    // so that is moved to the folder searched at the end.
    const QString before = QDir::currentPath();
    QDir::setCurrent(q(f.dir.path()));
    action->trigger();
    const bool ran = QTest::qWaitFor([&] { return QFileInfo::exists(out); }, 20000);
    // Restored before the assertion, which would otherwise leave the test early with the folder
    // changed.
    QDir::setCurrent(before);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
    QFile args(out);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The output ends with a separator; skipping empty parts drops the empty piece after it.
    const QStringList got = QString::fromUtf8(args.readAll()).split("\n--\n", Qt::SkipEmptyParts);
    // Shell syntax arrives as plain words, split at spaces, while the file name stays one argument
    // in spite of its own spaces.
    EXPECT_EQ(got, (QStringList{";", "touch", pwned + "1", "$(touch", pwned + "2)", "`touch", pwned + "3`", file}));
    for (const char* n : {"pwned1", "pwned2", "pwned3", "pwned4", "pwned5"})
        EXPECT_FALSE(QFileInfo::exists(q(f.dir.file(n)))) << n;
}

TEST(OpenWithMenu, DefaultOpenContainingFolderAndFailures) {
    app_fixture f;
    const QString file = q(f.dir.file("notes.kqvunknowntype"));
    // The length is given because the first byte is zero and would end a plain C string at once.
    write_bytes(file.toStdString(), std::string("\x00\x01\x02", 3));
    fake_ui_services ui;
    QWidget parent;
    std::unique_ptr<QMenu> menu(build_open_with_menu(file, ui, english(), &parent, f.where));
    QAction* open = menu->findChild<QAction*>("miOpenDefault");
    QAction* folder = menu->findChild<QAction*>("miOpenFolder");
    QAction* none = menu->findChild<QAction*>("miOpenWithNone");
    ASSERT_TRUE(open && folder && none);
    EXPECT_EQ(open->text(), phrase_text(english(), 193));
    EXPECT_FALSE(none->isEnabled());

    open->trigger();
    EXPECT_EQ(ui.last(fake_ui_services::kind::open).text, file);
    folder->trigger();
    EXPECT_EQ(ui.last(fake_ui_services::kind::open).text, q(f.dir.path()));
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);

    // The desktop refuses: the user is told, naming the file.
    ui.opens_succeed = false;
    open->trigger();
    ASSERT_EQ(ui.count(fake_ui_services::kind::error), 1);
    EXPECT_TRUE(ui.last(fake_ui_services::kind::error).text.contains(file));

    // An application that cannot be started is an error too, not silence.
    f.app(f.where.data_dirs[0], "gone.desktop",
          "[Desktop Entry]\nType=Application\nName=Gone\nExec=/nonexistent/kqv-gone %f\nMimeType=text/plain;\n");
    const QString text_file = q(f.dir.file("t.txt"));
    write_bytes(text_file.toStdString(), "t");
    std::unique_ptr<QMenu> text_menu(build_open_with_menu(text_file, ui, english(), &parent, f.where));
    QAction* gone = text_menu->findChild<QAction*>("miOpenWith:gone.desktop");
    ASSERT_NE(gone, nullptr);
    gone->trigger();
    // The count includes the refused open above, so this launch added exactly one error.
    ASSERT_EQ(ui.count(fake_ui_services::kind::error), 2);
    EXPECT_TRUE(ui.last(fake_ui_services::kind::error).text.startsWith(phrase_text(english(), 577) + "Gone"));
}

}  // namespace
