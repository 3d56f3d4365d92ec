/*
 * Moves real files, folders and links to a trash folder that lies inside a temporary directory,
 * then checks the result on disk: the entry under files, its restore record under info, and the
 * message when the move fails. Each test creates its temp_dir first and a test_home on it second,
 * since the trash location follows the environment variables that test_home sets. Destruction runs
 * in reverse, so the environment is put back before the temp_dir object goes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <unistd.h>

#include "gui/gui_support.h"
#include "gui/local_trash.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

// HOME and XDG_DATA_HOME inside a temporary folder for one test, put back afterwards.
class test_home {
public:
    // The old values are read in the initialisers, before the body overwrites them. An empty
    // data_home selects .local/share below the new home; only the home folder itself is created
    // here, so the data folder may not exist yet.
    explicit test_home(const temp_dir& dir, const QString& data_home = {})
        : old_home_(qgetenv("HOME")), old_data_(qgetenv("XDG_DATA_HOME")), had_data_(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
        home = QString::fromStdString(dir.file("home"));
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
        data = data_home.isEmpty() ? home + QStringLiteral("/.local/share") : data_home;
        qputenv("XDG_DATA_HOME", data.toUtf8());
    }
    ~test_home() {
        qputenv("HOME", old_home_);
        // qgetenv returns an empty array both for an unset variable and for an empty one, so the
        // separate flag decides between restoring and removing.
        if (had_data_) qputenv("XDG_DATA_HOME", old_data_);
        else qunsetenv("XDG_DATA_HOME");
    }
    QString home;
    QString data;

private:
    QByteArray old_home_;
    QByteArray old_data_;
    bool had_data_;
};

QString q(const std::string& s) { return QString::fromStdString(s); }

TEST(Trash, FilesFoldersAndLinksGoToTheTestTrashWithTheirOrigin) {
    temp_dir dir;
    const test_home home(dir);
    // An ASSERT, because going on with a different trash folder would move the test entries
    // outside the temporary directory.
    ASSERT_EQ(home_trash_folder(), home.data + QStringLiteral("/Trash"));
    QDir().mkpath(q(dir.file("work/folder/inner")));
    struct entry {
        const char* name;
        bool folder;
        bool link;
    };
    ASSERT_TRUE(write_bytes(dir.file("work/folder/inner/a.txt"), "a"));
    ASSERT_TRUE(write_bytes(dir.file("work/target.txt"), "keep"));
    ASSERT_EQ(::symlink("target.txt", dir.file("work/link").c_str()), 0);
    // The names stress the escaping in the restore record. A literal "%25" must be stored as
    // "%2525", or decoding would turn it into "%", and a raw line break would cut the Path line
    // short.
    for (const entry& e : {entry{"plain.txt", false, false}, entry{"with space %25 #.txt", false, false},
                           entry{"new\nline", false, false}, entry{"\xc3\xa9t\xc3\xa9.txt", false, false},
                           entry{"folder", true, false}, entry{"link", false, true}}) {
        SCOPED_TRACE(e.name);
        const QString path = q(dir.file(std::string("work/") + e.name));
        if (!e.folder && !e.link) {
            ASSERT_TRUE(write_bytes(path.toStdString(), "x"));
        }
        QString message, trashed;
        ASSERT_TRUE(move_to_trash(path, english(), &message, &trashed)) << message.toStdString();
        // exists() follows links and is false for a dangling one, so isSymLink() is needed to
        // notice a link left behind.
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
        EXPECT_TRUE(trashed.startsWith(home.data + QStringLiteral("/Trash/files/"))) << trashed.toStdString();
        // The moved link is relative and finds no target.txt beside it in the trash, so exists()
        // alone would report it as absent.
        EXPECT_TRUE(QFileInfo(trashed).isSymLink() || QFileInfo::exists(trashed));
        // The info file tells a desktop where to restore it to.
        QFile info(home.data + QStringLiteral("/Trash/info/") + QFileInfo(trashed).fileName() +
                   QStringLiteral(".trashinfo"));
        ASSERT_TRUE(info.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(info.readAll());
        const qsizetype at = text.indexOf(QStringLiteral("Path="));
        ASSERT_GE(at, 0);
        // Skips the five characters of "Path=" and keeps the text up to the next line break;
        // decoded, it must equal the full original path.
        const QString stored = text.mid(at + 5).section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(QUrl::fromPercentEncoding(stored.toUtf8()), path);
    }
    EXPECT_TRUE(QFileInfo::exists(home.data + QStringLiteral("/Trash/files/folder/inner/a.txt")));
    // The link went, its target stayed.
    EXPECT_EQ(read_bytes(dir.file("work/target.txt")), "keep");
}

TEST(Trash, ARefusingTrashLeavesTheEntryAndSaysWhy) {
    temp_dir dir;
    // Data home is a plain file: no trash folder can be made there.
    ASSERT_TRUE(write_bytes(dir.file("not-a-folder"), ""));
    const test_home home(dir, q(dir.file("not-a-folder")));
    QDir().mkpath(q(dir.file("work")));
    ASSERT_TRUE(write_bytes(dir.file("work/keep.txt"), "precious"));
    // Whatever the library does with its own current folder, nothing lands there.
    const QString before = QDir::currentPath();
    // With work as the current folder, a trash path wrongly taken as relative would create
    // work/files, which is checked below.
    ASSERT_TRUE(QDir::setCurrent(q(dir.file("work"))));
    QString message;
    const bool moved = move_to_trash(q(dir.file("work/keep.txt")), english(), &message);
    // The result is kept in a variable so that the current folder is restored before anything is
    // checked.
    QDir::setCurrent(before);
    EXPECT_FALSE(moved);
    EXPECT_EQ(read_bytes(dir.file("work/keep.txt")), "precious");
    EXPECT_FALSE(QFileInfo::exists(q(dir.file("work/files"))));
    EXPECT_TRUE(message.startsWith(phrase_text(english(), 30) + q(dir.file("work/keep.txt")))) << message.toStdString();
    EXPECT_TRUE(message.contains(phrase_text(english(), 572)));
}

TEST(Trash, AMissingEntryIsAFailureNotASuccess) {
    temp_dir dir;
    const test_home home(dir);
    QString message;
    EXPECT_FALSE(move_to_trash(q(dir.file("gone.txt")), english(), &message));
    // The reason differs from the one for an unusable trash folder, phrase 572, so the user can
    // tell the two failures apart.
    EXPECT_TRUE(message.contains(phrase_text(english(), 574)));
    EXPECT_FALSE(move_to_trash(QString(), english(), &message));
}

TEST(Trash, AMissingDataHomeIsCreated) {
    temp_dir dir;
    // Neither fresh nor fresh/data exists at this point, so the move has to create the whole chain
    // down to Trash/files.
    const test_home home(dir, q(dir.file("fresh/data")));
    ASSERT_TRUE(write_bytes(dir.file("x.txt"), "x"));
    QString message, trashed;
    ASSERT_TRUE(move_to_trash(q(dir.file("x.txt")), english(), &message, &trashed)) << message.toStdString();
    // The new trash holds nothing that could clash, so the entry keeps its own name and the full
    // path can be compared.
    EXPECT_EQ(trashed, q(dir.file("fresh/data/Trash/files/x.txt")));
}

}  // namespace
