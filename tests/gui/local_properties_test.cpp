/*
 * Checks two steps and the path that joins them: real entries made in a temporary folder are read
 * into a local_entry_properties, and that struct is then put into the dialog, whose fields are
 * looked up by object name. Most tests call the reader first and hand its result to
 * show_properties, so one struct is checked both as raw values and as displayed text. The last
 * test runs the combined modal call and counts error boxes through a fake UI service. Expected
 * wording comes from the same phrase table as the product code, by number.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/local_properties_dialog.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// English (US) number and date formats for the test, then the previous default again.
class us_locale {
public:
    // The initialiser copies the current default before the body replaces it, so the destructor
    // has the earlier locale to put back.
    us_locale() : old_(QLocale()) { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~us_locale() { QLocale::setDefault(old_); }

private:
    QLocale old_;
};

// Asks the form layout for the row's state, because a child widget's own isVisible() stays false
// until its window is shown. A missing layout or field also gives false.
bool row_shown(local_properties_dialog& d, const char* name) {
    auto* rows = d.findChild<QFormLayout*>();
    QLineEdit* e = d.field(QString::fromLatin1(name));
    return rows && e && rows->isRowVisible(e);
}

TEST(LocalProperties, PermissionLetters) {
    struct mode_case {
        uint mode;
        const char* letters;
    };
    // Each special bit shares a column with an execute bit: lower case means both are set, upper
    // case means the special bit stands alone. So 04755 gives rws for the owner, while 04644,
    // which lacks the owner's execute bit, gives rwS. The 02000 bit does the same in the group
    // column and 01000 in the last one, with t and T.
    for (const mode_case& c : {mode_case{0644, "rw-r--r--"}, mode_case{0, "---------"}, mode_case{0777, "rwxrwxrwx"},
                               mode_case{04755, "rwsr-xr-x"}, mode_case{04644, "rwSr--r--"},
                               mode_case{02750, "rwxr-s---"}, mode_case{02640, "rw-r-S---"},
                               mode_case{01777, "rwxrwxrwt"}, mode_case{01776, "rwxrwxrwT"}}) {
        local_entry_properties p;
        p.mode = c.mode;
        EXPECT_EQ(p.permission_letters().toStdString(), c.letters) << std::oct << c.mode;
    }
}

TEST(LocalProperties, AFileWithGroupedSizeTypeOwnerAndPermissions) {
    const us_locale locale;
    temp_dir dir;
    const QString path = q(dir.file("report.txt"));
    ASSERT_TRUE(write_bytes(path.toStdString(), std::string(1234567, 'a')));
    // A new file's mode depends on the umask of whoever runs the test, so it is set explicitly
    // before being compared.
    ASSERT_EQ(::chmod(path.toUtf8().constData(), 0640), 0);
    local_entry_properties p;
    QString message;
    ASSERT_TRUE(read_local_properties(path, p, english(), &message)) << message.toStdString();
    EXPECT_EQ(p.what, local_entry_properties::kind::file);
    EXPECT_EQ(p.size, 1234567u);
    EXPECT_EQ(p.mime_name, QStringLiteral("text/plain"));
    EXPECT_EQ(p.mode, 0640u);
    EXPECT_EQ(p.uid, ::getuid());
    EXPECT_TRUE(p.modified.isValid());
    // 1234567 / 1048576 is about 1.177, which rounds to 1.18 MiB.
    EXPECT_EQ(grouped_size_text(p.size, english()), QStringLiteral("1,234,567 bytes (1.18 MiB)"));
    // The value is above 4294967295, so a size cut to 32 bits would show here. Only the first 19
    // characters, the byte part, are compared.
    EXPECT_EQ(grouped_size_text(5000000000ull, english()).left(19), QStringLiteral("5,000,000,000 bytes"));

    local_properties_dialog d(english());
    d.show_properties(p);
    EXPECT_EQ(d.field("eLocation")->text(), path);
    EXPECT_TRUE(d.field("eType")->text().contains(QStringLiteral("text/plain")));
    EXPECT_EQ(d.field("eSize")->text(), QStringLiteral("1,234,567 bytes (1.18 MiB)"));
    EXPECT_EQ(d.field("ePermissions")->text(), QStringLiteral("rw-r----- (0640)"));
    // Only the numeric id in brackets is fixed; the text before it depends on the machine's
    // accounts.
    EXPECT_TRUE(d.field("eOwner")->text().endsWith(QStringLiteral("(") + QString::number(::getuid()) + ")"));
    EXPECT_TRUE(row_shown(d, "eSize"));
    EXPECT_FALSE(row_shown(d, "eTarget"));
    EXPECT_FALSE(row_shown(d, "eContents"));
    for (QLineEdit* e : d.findChildren<QLineEdit*>()) {
        EXPECT_TRUE(e->isReadOnly()) << e->objectName().toStdString();
        EXPECT_FALSE(e->accessibleName().isEmpty()) << e->objectName().toStdString();
    }
}

TEST(LocalProperties, AFolderCountsItsEntries) {
    const us_locale locale;
    temp_dir dir;
    QDir().mkpath(q(dir.file("f/sub")));
    write_bytes(dir.file("f/a"), "a");
    write_bytes(dir.file("f/.hidden"), "h");
    local_entry_properties p;
    ASSERT_TRUE(read_local_properties(q(dir.file("f")), p, english(), nullptr));
    EXPECT_EQ(p.what, local_entry_properties::kind::folder);
    // The three are sub, a and .hidden: hidden names count, the "." and ".." entries do not.
    EXPECT_EQ(p.entries, 3);
    EXPECT_EQ(p.mime_name, QStringLiteral("inode/directory"));
    local_properties_dialog d(english());
    d.show_properties(p);
    EXPECT_FALSE(row_shown(d, "eSize"));
    EXPECT_EQ(d.field("eContents")->text(), QStringLiteral("3") + phrase_text(english(), 584));
}

TEST(LocalProperties, LinksShowTheirTargetAndABrokenOneSaysSo) {
    temp_dir dir;
    write_bytes(dir.file("target.txt"), "12345");
    // A relative target is resolved from the link's own folder, so target.txt is found whatever
    // the current folder is.
    ASSERT_EQ(::symlink("target.txt", dir.file("good").c_str()), 0);
    ASSERT_EQ(::symlink("../nowhere/x", dir.file("broken").c_str()), 0);
    ASSERT_EQ(::symlink(".", dir.file("here").c_str()), 0);

    local_entry_properties p;
    ASSERT_TRUE(read_local_properties(q(dir.file("good")), p, english(), nullptr));
    EXPECT_EQ(p.what, local_entry_properties::kind::link);
    EXPECT_EQ(p.link_target, QStringLiteral("target.txt"));
    EXPECT_FALSE(p.link_broken);
    // This is the size of the target's content, "12345". The link itself would measure 10, the
    // length of the text "target.txt".
    EXPECT_EQ(p.size, 5u);
    EXPECT_EQ(p.mime_name, QStringLiteral("text/plain"));
    local_properties_dialog d(english());
    d.show_properties(p);
    EXPECT_EQ(d.field("eTarget")->text(), QStringLiteral("target.txt"));
    EXPECT_TRUE(d.field("eType")->text().startsWith(phrase_text(english(), 70)));
    EXPECT_TRUE(row_shown(d, "eSize"));

    // The struct and the dialog are both reused, so values and rows left from the good link must
    // be replaced: the size row was visible a moment ago and has to disappear.
    ASSERT_TRUE(read_local_properties(q(dir.file("broken")), p, english(), nullptr));
    EXPECT_TRUE(p.link_broken);
    d.show_properties(p);
    EXPECT_EQ(d.field("eTarget")->text(), QStringLiteral("../nowhere/x") + phrase_text(english(), 585));
    EXPECT_FALSE(row_shown(d, "eSize"));

    ASSERT_TRUE(read_local_properties(q(dir.file("here")), p, english(), nullptr));
    EXPECT_EQ(p.what, local_entry_properties::kind::link);
    // The link leads back to the temporary folder, which holds target.txt, good, broken and here,
    // so entries are counted through the link.
    EXPECT_GE(p.entries, 4);
}

TEST(LocalProperties, OddNamesAreShownAndMissingEntriesAreErrors) {
    temp_dir dir;
    const QString odd = q(dir.file("two\nlines \xc3\xa9"));
    write_bytes(odd.toStdString(), "x");
    local_entry_properties p;
    ASSERT_TRUE(read_local_properties(odd, p, english(), nullptr));
    local_properties_dialog d(english());
    d.show_properties(p);
    EXPECT_FALSE(d.field("eLocation")->text().contains(QLatin1Char('\n')));
    // U+240A is the visible symbol for a line feed; it keeps the path on one line while still
    // showing that the name contains a break.
    EXPECT_TRUE(d.field("eLocation")->text().contains(QChar(0x240A)));
    EXPECT_TRUE(d.findChild<QLabel*>("lName")->text().endsWith(QStringLiteral("lines \u00e9")));

    // Shown modally; Escape closes it.
    fake_ui_services ui;
    QWidget parent;
    // Queued before the modal call, because that call returns only once the dialog closes; the
    // timer fires inside the dialog's own event loop and ends it.
    QTimer::singleShot(0, [] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            EXPECT_EQ(w->objectName(), QStringLiteral("local_properties_dialog"));
            static_cast<QDialog*>(w)->reject();
        }
    });
    EXPECT_TRUE(show_local_properties(odd, ui, english(), &parent));
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
    // An entry that vanished is an error box, not an empty window.
    EXPECT_FALSE(show_local_properties(q(dir.file("gone")), ui, english(), &parent));
    // No closing timer was queued for this second call, so it has to return without opening the
    // dialog. The fake is shared by both calls, hence 0 before and 1 now.
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 1);

    QString message;
    EXPECT_FALSE(read_local_properties(q(dir.file("gone")), p, english(), &message));
    EXPECT_TRUE(message.startsWith(phrase_text(english(), 587) + q(dir.file("gone")))) << message.toStdString();
    // An empty path is a failure too, not the current folder.
    EXPECT_FALSE(read_local_properties(QString(), p, english(), &message));
}

}  // namespace
