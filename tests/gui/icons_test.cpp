/*
 * These tests check how icons are composed, decoded and shared. Pictures are built in memory and
 * judged by single pixels: plain colours show which layer ended up on top, and alpha shows what
 * stayed transparent. The file icon list is tried on real files, links and folders in a temporary
 * directory, where QIcon::cacheKey() tells whether two requests gave the same icon or a separately
 * marked one.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <unistd.h>
#include <sys/stat.h>

#include "gui/icons.h"
#include "tests/support/temp_dir.h"

namespace {

// Adds a pixmap for each entry of icon_sizes, so every size tested has an exact picture and no
// scaling blurs the colours.
QIcon solid_icon(const QColor& colour) {
    QIcon icon;
    for (int side : icon_sizes) {
        QPixmap p(side, side);
        p.fill(colour);
        icon.addPixmap(p);
    }
    return icon;
}

TEST(IconOverlay, MarkDrawnOverTheLowerLeftOfEverySize) {
    const QIcon base = solid_icon(Qt::red);
    const QIcon mark = solid_icon(Qt::blue);
    const QIcon marked = icon_overlay(base, mark);
    ASSERT_FALSE(marked.isNull());
    for (int side : icon_sizes) {
        SCOPED_TRACE(side);
        const QImage image = marked.pixmap(QSize(side, side)).toImage();
        ASSERT_EQ(image.size(), QSize(side, side));
        // Rows count downwards: for side 16 this is (1, 14), near the lower left corner, and the
        // next check reads (14, 1), near the upper right.
        EXPECT_EQ(QColor(image.pixel(1, side - 2)), QColor(Qt::blue));   // under the mark
        EXPECT_EQ(QColor(image.pixel(side - 2, 1)), QColor(Qt::red));    // base elsewhere
    }
    // The base itself is left alone.
    EXPECT_EQ(QColor(base.pixmap(QSize(16, 16)).toImage().pixel(1, 14)), QColor(Qt::red));
}

TEST(IconOverlay, TransparencyOfBothIsKept) {
    QPixmap half(16, 16);
    half.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is copied into an icon; a pixmap
        // should not be used elsewhere while a painter is active on it.
        QPainter p(&half);
        p.fillRect(8, 0, 8, 16, Qt::red);  // only the right half is painted
    }
    const QIcon marked = icon_overlay(QIcon(half), link_mark_icon());
    ASSERT_FALSE(marked.isNull());
    const QImage image = marked.pixmap(QSize(16, 16)).toImage();
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);       // uncovered by either: still transparent
    EXPECT_GT(qAlpha(image.pixel(2, 13)), 0);      // the mark covers it
    EXPECT_EQ(QColor(image.pixel(13, 2)), QColor(Qt::red));
}

TEST(IconOverlay, NullWhenAnIconIsMissing) {
    // Either argument being null is enough to give a null result, rather than the other icon
    // unmarked.
    EXPECT_TRUE(icon_overlay(QIcon(), link_mark_icon()).isNull());
    EXPECT_TRUE(icon_overlay(solid_icon(Qt::red), QIcon()).isNull());
    EXPECT_FALSE(link_mark_icon().isNull());
    EXPECT_FALSE(executable_mark_icon().isNull());
}

TEST(IconFromBytes, PicturesAndNonsense) {
    QImage image(24, 24, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QIcon icon = icon_from_bytes(png);
    ASSERT_FALSE(icon.isNull());
    // PNG is lossless, so the decoded colour can be compared exactly.
    EXPECT_EQ(QColor(icon.pixmap(QSize(24, 24)).toImage().pixel(5, 5)), QColor(Qt::green));
    EXPECT_TRUE(icon_from_bytes(QByteArray()).isNull());
    // The length 18 is the 8-byte PNG signature plus the 10 characters of " truncated": the data
    // starts like a picture but holds no image.
    EXPECT_TRUE(icon_from_bytes(QByteArray("\x89PNG\r\n\x1a\n truncated", 18)).isNull());
    EXPECT_TRUE(icon_from_bytes(QByteArray(4096, '\xff')).isNull());
}

TEST(FileIconList, SharedIconsAndMarksForLinksAndExecutables) {
    temp_dir dir;
    ASSERT_TRUE(write_bytes(dir.file("a.txt"), "hello"));
    ASSERT_TRUE(write_bytes(dir.file("b.txt"), "world"));
    ASSERT_TRUE(write_bytes(dir.file("run.sh"), "#!/bin/sh\n"));
    // The mark for executables depends on this mode; the script's content alone would give the
    // plain type icon.
    ASSERT_EQ(chmod(dir.file("run.sh").c_str(), 0755), 0);
    // The relative target is resolved from the link's own folder, so this link reaches a.txt while
    // the next one leads nowhere.
    ASSERT_EQ(symlink("a.txt", dir.file("link.txt").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);

    // The theme resolves on the offscreen platform too (set up by the test main as the
    // program does).
    EXPECT_TRUE(QIcon::hasThemeIcon(QStringLiteral("folder")));
    EXPECT_TRUE(QIcon::hasThemeIcon(QStringLiteral("text-x-generic")));

    file_icon_list icons;
    const auto path = [&](const char* name) { return QString::fromStdString(dir.file(name)); };
    const QIcon a = icons.icon_for_path(path("a.txt"));
    const QIcon b = icons.icon_for_path(path("b.txt"));
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a.cacheKey(), b.cacheKey());  // one shared icon per type
    const QIcon link = icons.icon_for_path(path("link.txt"));
    EXPECT_NE(link.cacheKey(), a.cacheKey());
    // Asking twice gives the same key, so the marked icon is kept and not composed anew on each
    // call.
    EXPECT_EQ(link.cacheKey(), icons.icon_for_path(path("link.txt")).cacheKey());
    // Compares the script with the unmarked icon of its type, so the difference is the mark.
    EXPECT_NE(icons.icon_for_path(path("run.sh")).cacheKey(),
              icons.icon_for_mime(QStringLiteral("application/x-shellscript")).cacheKey());
    EXPECT_FALSE(icons.icon_for_path(path("dangling")).isNull());
    EXPECT_EQ(icons.icon_for_path(path("sub")).cacheKey(), icons.folder_icon().cacheKey());
    // No such file exists here: the name alone has to be enough, as for an entry on a server.
    EXPECT_FALSE(icons.icon_for_name(QStringLiteral("remote.zip"), false).isNull());
    EXPECT_FALSE(icons.icon_for_mime(QStringLiteral("no/such-type")).isNull());
    EXPECT_FALSE(icons.type_name_for_path(path("a.txt")).isEmpty());
    EXPECT_FALSE(icons.type_name_for_path(path("sub")).isEmpty());
}

}  // namespace
