/*
 * Checks how a list of file paths travels through the clipboard as MIME data. file_list_mime_data
 * turns paths and a copy or cut mark into several formats at once, and read_file_list turns
 * whichever format it finds back into paths, a mark and the refused entries. The tests cover the
 * round trip, the exact bytes written, hand-made input in the shapes other programs use, and the
 * real application clipboard.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <memory>

#include "gui/file_clipboard.h"

namespace {

// Each entry holds something a careless encoder would lose. The name with "100% sure%20" must go
// out as "100%25%20sure%2520", since a bare "%20" would come back as a space; "#" and "?" would
// otherwise start a fragment or query, and a raw line break would split one entry in two.
const QStringList odd_names = {
    QStringLiteral("/home/user/plain.txt"),
    QStringLiteral("/home/user/with space.txt"),
    QStringLiteral("/home/user/100% sure%20.txt"),
    QStringLiteral("/home/user/new\nline"),
    QStringLiteral("/home/user/cr\rreturn"),
    QStringLiteral("/home/user/caf\u00e9 \u65e5\u672c.txt"),
    QStringLiteral("/home/user/#hash?query;semi"),
    QStringLiteral("/"),
};

TEST(FileClipboard, RoundTripKeepsOddNamesAndTheMark) {
    for (file_list_mark mark : {file_list_mark::copy, file_list_mark::cut}) {
        std::unique_ptr<QMimeData> data(file_list_mime_data(odd_names, mark));
        const file_list_paste back = read_file_list(data.get());
        EXPECT_EQ(back.paths, odd_names);
        EXPECT_EQ(back.mark, mark);
        EXPECT_TRUE(back.refused.isEmpty());

        // Each format alone decodes the same list, as another program reading only one would.
        for (const char* format : {"text/uri-list", "x-special/gnome-copied-files"}) {
            SCOPED_TRACE(format);
            QMimeData only;
            only.setData(QString::fromLatin1(format), data->data(QString::fromLatin1(format)));
            // A URI list has no place for the mark, so a cut needs the separate KDE flag beside
            // it. The GNOME format carries its verb in the first line and is read here without
            // help.
            if (mark == file_list_mark::cut && QByteArray(format) == "text/uri-list")
                only.setData(QStringLiteral("application/x-kde-cutselection"), "1");
            const file_list_paste one = read_file_list(&only);
            EXPECT_EQ(one.paths, odd_names);
            EXPECT_EQ(one.mark, mark);
        }
        // No raw line break inside an entry: each URL stays on its line.
        EXPECT_EQ(data->data(QStringLiteral("text/uri-list")).count('\n'), odd_names.size());
    }
}

TEST(FileClipboard, WritesTheFormatsFileManagersRead) {
    // Of the four paths only the two absolute ones may appear in the output; the relative and the
    // empty one are dropped without disturbing the order.
    std::unique_ptr<QMimeData> data(file_list_mime_data(
        {QStringLiteral("/tmp/a b"), QStringLiteral("relative/left/out"), QString(), QStringLiteral("/tmp/c%d")},
        file_list_mark::cut));
    EXPECT_EQ(data->data(QStringLiteral("text/uri-list")), QByteArray("file:///tmp/a%20b\r\nfile:///tmp/c%25d\r\n"));
    // Unlike the URI list, which ends every line with CRLF, this format separates with a single LF
    // and has none after the last entry.
    EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
              QByteArray("cut\nfile:///tmp/a%20b\nfile:///tmp/c%25d"));
    EXPECT_EQ(data->data(QStringLiteral("application/x-kde-cutselection")), QByteArray("1"));
    EXPECT_EQ(data->text(), QStringLiteral("/tmp/a b\n/tmp/c%d"));
    std::unique_ptr<QMimeData> copy(file_list_mime_data({QStringLiteral("/x")}, file_list_mark::copy));
    // A copy leaves the flag out altogether instead of writing another value.
    EXPECT_FALSE(copy->hasFormat(QStringLiteral("application/x-kde-cutselection")));
}

TEST(FileClipboard, ReadsWhatDesktopsPutThereAndRefusesWhatIsNotALocalFile) {
    struct paste_case {
        const char* name;
        const char* gnome;     // nullptr: format absent
        const char* uris;
        QStringList paths;
        file_list_mark mark;
        int refused;
    };
    const paste_case cases[] = {
        {"gnome copy", "copy\nfile:///home/u/a.txt\nfile:///home/u/b%20c.txt", nullptr,
         {QStringLiteral("/home/u/a.txt"), QStringLiteral("/home/u/b c.txt")}, file_list_mark::copy, 0},
        {"gnome cut with CRLF and trailing newline", "cut\r\nfile:///x/%C3%A9\r\n", nullptr,
         {QStringLiteral("/x/\u00e9")}, file_list_mark::cut, 0},
        {"uri list with comments and blank lines", nullptr, "# from a browser\r\nfile:///a\r\n\r\nfile://localhost/b\r\n",
         {QStringLiteral("/a"), QStringLiteral("/b")}, file_list_mark::copy, 0},
        {"other schemes and hosts refused", nullptr,
         "http://example.invalid/x\r\nsmb://server/share/f\r\nfile://otherhost/etc/passwd\r\nfile:///ok\r\n",
         {QStringLiteral("/ok")}, file_list_mark::copy, 3},
        {"relative, malformed, NUL and non-UTF-8 refused", nullptr,
         "file:relative\r\nfile:///a%00b\r\nfile:///bad%FFname\r\nnot a url at all\r\n%%%\r\n", {},
         file_list_mark::copy, 5},
        {"query and fragment are not part of a file name", nullptr, "file:///a?b\r\nfile:///c#d\r\n", {},
         file_list_mark::copy, 2},
        {"gnome list with an unknown verb falls back to the uri list", "move\nfile:///wrong", "file:///right\r\n",
         {QStringLiteral("/right")}, file_list_mark::copy, 0},
        {"gnome list wins", "copy\nfile:///g", "file:///u\r\n", {QStringLiteral("/g")}, file_list_mark::copy, 0},
        {"empty gnome list", "copy", nullptr, {}, file_list_mark::copy, 0},
        {"nothing at all", "", nullptr, {}, file_list_mark::copy, 0},
    };
    for (const paste_case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        // nullptr leaves the format out, while "" sets it with no bytes, so the last row reads a
        // format that is present but empty.
        if (c.gnome) data.setData(QStringLiteral("x-special/gnome-copied-files"), c.gnome);
        if (c.uris) data.setData(QStringLiteral("text/uri-list"), c.uris);
        const file_list_paste got = read_file_list(&data);
        EXPECT_EQ(got.paths, c.paths);
        EXPECT_EQ(got.mark, c.mark);
        EXPECT_EQ(got.refused.size(), c.refused);
    }
    EXPECT_FALSE(read_file_list(nullptr).has_files());
    // Plain text alone is not a file list.
    QMimeData text;
    text.setText(QStringLiteral("/etc/passwd"));
    EXPECT_FALSE(read_file_list(&text).has_files());
}

TEST(FileClipboard, ThroughTheApplicationClipboard) {
    QClipboard* clipboard = QApplication::clipboard();
    // The clipboard takes ownership of the data, so no unique_ptr may hold it here.
    clipboard->setMimeData(file_list_mime_data(odd_names, file_list_mark::cut));
    const file_list_paste back = read_file_list(clipboard->mimeData());
    EXPECT_EQ(back.paths, odd_names);
    EXPECT_EQ(back.mark, file_list_mark::cut);
    clipboard->clear();
}

}  // namespace
