/*
 * Checks the small GUI helpers: centring, font-aware sizes, phrase lookup, message boxes, copied
 * menus, the about box, the splash window and the real desktop services. The widget tests build
 * real Qt windows, so they need a running QApplication. Message boxes go through a fake service
 * that records what would have been shown and hands out scripted answers. Expected captions are
 * looked up in the English phrase table, so those checks pin the phrase number rather than the
 * wording.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "gui/about_box.h"
#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/menu_copies.h"
#include "gui/splash.h"
#include "tests/support/temp_dir.h"
#include "tests/gui/gui_test_support.h"

namespace {

TEST(Centring, OnAScreenArea) {
    struct centre_case {
        QRect area;
        QSize window;
        QPoint expected;
    };
    // The position is the area's origin plus half the leftover space, with a negative leftover
    // counted as zero. On the second screen x is 1920 + (1280 - 280) / 2 = 2420 and y is 30 +
    // (1000 - 200) / 2 = 430; without the origin the window would land on the wrong screen.
    const centre_case cases[] = {
        {{0, 0, 1920, 1080}, {400, 200}, {760, 440}},
        {{0, 0, 1921, 1081}, {400, 200}, {760, 440}},       // odd leftover rounds down
        {{0, 0, 1920, 1080}, {1920, 1080}, {0, 0}},
        {{0, 0, 800, 600}, {1000, 200}, {0, 200}},          // too wide: left edge only
        {{0, 0, 800, 600}, {200, 900}, {300, 0}},           // too high: top edge only
        {{1920, 30, 1280, 1000}, {280, 200}, {2420, 430}},  // a second screen, below a panel
    };
    for (const centre_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.area.x() << "," << c.area.y() << " " << c.window.width());
        EXPECT_EQ(centred_on_area(c.area, c.window), c.expected);
    }
}

TEST(Centring, OverAnotherWindowWithoutClamping) {
    // Here a negative leftover is kept, so a larger window sticks out evenly on both sides: 10 +
    // (100 - 300) / 2 = -90.
    EXPECT_EQ(centred_over(QRect(100, 100, 600, 400), QSize(200, 100)), QPoint(300, 250));
    EXPECT_EQ(centred_over(QRect(10, 10, 100, 100), QSize(300, 300)), QPoint(-90, -90));
    EXPECT_EQ(centred_over(QRect(-500, 0, 201, 101), QSize(100, 50)), QPoint(-450, 25));

    QWidget other;
    other.setGeometry(200, 150, 640, 480);
    other.show();
    QWidget window;
    window.resize(100, 80);
    window.show();
    centre_over_window(&window, &other);
    // Frame rectangles are compared because a window manager may add a title bar and borders.
    // Taking them from the live windows makes the check hold with or without decorations.
    const QRect frame = other.frameGeometry();
    EXPECT_EQ(window.frameGeometry().topLeft(), centred_over(frame, window.frameGeometry().size()));
    centre_over_window(&window, nullptr);  // nothing to centre over: stays
}

TEST(DesignScale, NeverSmallerThanTheFontNeeds) {
    QLabel label(QStringLiteral("Mg"));
    EXPECT_GE(design_px(&label, 16), label.fontMetrics().height());
    // A 32 pixel font needs a line taller than 16, so returning the design value unchanged would
    // fail here.
    QFont big = label.font();
    big.setPixelSize(32);
    label.setFont(big);
    EXPECT_GE(design_px(&label, 16), label.fontMetrics().height());
}

TEST(Phrases, TextsOrEmpty) {
    ASSERT_NE(english(), nullptr);
    EXPECT_EQ(phrase_text(english(), 13), QStringLiteral("OK"));
    EXPECT_EQ(phrase_text(english(), 47), QStringLiteral("Cancel"));
    EXPECT_TRUE(phrase_text(english(), 999999).isEmpty());
    EXPECT_TRUE(phrase_text(nullptr, 13).isEmpty());
}

TEST(MessageBoxes, CaptionsComeFromThePhraseTable) {
    fake_ui_services ui;
    show_error_box(ui, english(), nullptr, QStringLiteral("Can't open file /x"));
    show_warning_box(ui, english(), nullptr, QStringLiteral("Connect first"));
    // Only one answer is scripted and the first question uses it up. After that a yes/no question
    // gets no and a yes/no/cancel question gets cancel, so a test that forgets its script does not
    // agree to a deletion.
    ui.answers.push_back(ui_answer::yes);
    EXPECT_EQ(ask_question(ui, nullptr, QStringLiteral("Delete"), QStringLiteral("Delete 3 files?")), ui_answer::yes);
    // No scripted answer left: the cautious one.
    EXPECT_EQ(ask_question(ui, nullptr, QStringLiteral("Delete"), QStringLiteral("Again?")), ui_answer::no);
    EXPECT_EQ(ask_question(ui, nullptr, QStringLiteral("Replace"), QStringLiteral("?"), ui_question_buttons::yes_no_cancel),
              ui_answer::cancel);
    EXPECT_EQ(ui.last(fake_ui_services::kind::error).caption, phrase_text(english(), 12));
    EXPECT_EQ(ui.last(fake_ui_services::kind::error).text, QStringLiteral("Can't open file /x"));
    EXPECT_EQ(ui.last(fake_ui_services::kind::warning).caption, phrase_text(english(), 196));
    EXPECT_EQ(ui.count(fake_ui_services::kind::question), 3);
}

TEST(MenuCopies, ShareStateAndHandlerWithTheSource) {
    QMenu source;
    QAction* refresh = source.addAction(QStringLiteral("&Refresh"));
    refresh->setObjectName(QStringLiteral("miRefresh"));
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    source.addSeparator();
    QAction* hidden = source.addAction(QStringLiteral("Hidden files"));
    hidden->setCheckable(true);
    int runs = 0;
    QObject::connect(refresh, &QAction::triggered, [&] { ++runs; });

    QMenu copy;
    // The separator counts as a placed entry, which makes the checkable action index 2.
    const QList<QAction*> placed = add_menu_copies(&copy, &source);
    ASSERT_EQ(placed.size(), 3);
    ASSERT_EQ(copy.actions().size(), 3);
    EXPECT_TRUE(copy.actions()[1]->isSeparator());

    refresh->setEnabled(false);
    hidden->setChecked(true);
    EXPECT_FALSE(copy.actions()[0]->isEnabled());
    EXPECT_TRUE(copy.actions()[2]->isChecked());
    EXPECT_EQ(copy.actions()[0]->shortcut(), QKeySequence(Qt::Key_F5));
    // Qt ignores trigger() on a disabled action, so the source is enabled again first. The handler
    // is connected to the source alone; a count of one shows that the copy reaches it, and only
    // once.
    refresh->setEnabled(true);
    copy.actions()[0]->trigger();
    EXPECT_EQ(runs, 1);
    // Found by name once, wherever it is placed.
    EXPECT_EQ(copy.actions()[0]->objectName(), QStringLiteral("miRefresh"));
    EXPECT_TRUE(add_menu_copies(nullptr, &source).isEmpty());
}

TEST(AboutBox, TextsFromThePhraseTableAndOwnLines) {
    vx_about_box box(english());
    EXPECT_EQ(box.windowTitle(), phrase_text(english(), 1));
    EXPECT_EQ(box.label(2)->text(), phrase_text(english(), 2));
    EXPECT_EQ(box.button()->text(), phrase_text(english(), 3));
    EXPECT_TRUE(box.label(0)->text().startsWith(QStringLiteral("KQV ")));
    EXPECT_TRUE(box.label(1)->text().contains(QStringLiteral("Copyright")));
    EXPECT_FALSE(box.label(3)->text().isEmpty());
    EXPECT_TRUE(box.label(2)->wordWrap());
    // exec() blocks in its own event loop, so the key press is passed as a callable to be
    // delivered while the box is open.
    run_modal(box, [&] { return box.exec(); }, [&] { QTest::keyClick(box.button(), Qt::Key_Return); });
    EXPECT_EQ(box.result(), QDialog::Accepted);

    // Without a phrase table the title and button must still have text.
    vx_about_box plain;
    EXPECT_FALSE(plain.windowTitle().isEmpty());
    EXPECT_FALSE(plain.button()->text().isEmpty());
}

TEST(Splash, DrawnPictureLoadsAndSizesTheWindow) {
    vexo_splash_form splash;
    EXPECT_FALSE(splash.load_picture(QByteArray("not a picture")));
    ASSERT_TRUE(splash.load_picture(splash_picture_bytes()));
    EXPECT_EQ(splash.size(), QSize(320, 320));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    splash.show_splash();
    splash.repaint_now();
    EXPECT_TRUE(splash.isVisible());
    splash.hide_splash();
    EXPECT_FALSE(splash.isVisible());
    // Scaled pictures keep the square.
    vexo_splash_form big;
    ASSERT_TRUE(big.load_picture(splash_picture_bytes(1.5)));
    EXPECT_EQ(big.size(), QSize(480, 480));
}

}  // namespace

namespace {

// The real services refuse what cannot work instead of handing it to the desktop.
TEST(QtUiServices, MissingFilesAreRefused) {
    // Nothing is written into this folder, so the named files do not exist. The folder itself does
    // exist and is refused too: a sound has to be a file.
    temp_dir dir;
    qt_ui_services ui;
    EXPECT_FALSE(ui.play_sound(QString::fromStdString(dir.file("missing.wav"))));
    EXPECT_FALSE(ui.play_sound(QString::fromStdString(dir.path())));  // a folder
    EXPECT_FALSE(ui.play_sound(QString()));
    EXPECT_FALSE(ui.open_with_desktop(QString::fromStdString(dir.file("missing.txt"))));
    EXPECT_FALSE(ui.open_with_desktop(QString()));
}

}  // namespace
