// The help pages: every page the program opens lies in the program folder and its links and
// style sheet resolve there; a missing page gives the error box.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>

#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/help_pages.h"
#include "tests/gui/gui_test_support.h"

namespace {

// The macro has to expand to a string literal, because QStringLiteral builds its data at compile
// time.
const QString program_folder = QStringLiteral(KQV_PROGRAM_DIR);

TEST(HelpPages, EveryPageTheProgramOpensIsThereAndItsLinksResolve) {
    fake_ui_services ui;
    // Group 1 is the text between the double quotes. Compiling the expression once is enough for
    // all pages.
    static const QRegularExpression link(QStringLiteral("(?:href|src)=\"([^\"]+)\""));
    for (const QString& page : program_help_pages()) {
        const QString path = help_page_path(program_folder, page);
        ASSERT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(html.contains(QStringLiteral("<title>"))) << path.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("kqv.css"))) << path.toStdString();
        for (auto it = link.globalMatch(html); it.hasNext();) {
            const QString target = it.next().captured(1);
            // Targets on the web are passed over, so the test needs no network.
            if (target.startsWith(QStringLiteral("http"))) continue;
            // path() drops a fragment or query: help.html#top is looked up as help.html.
            const QString local = QUrl(target).path();
            // Links are relative to the page that holds them, not to the program folder, so a page
            // in a subfolder can reach up with "../".
            const QString resolved = QFileInfo(path).dir().filePath(local);
            EXPECT_TRUE(QFileInfo(resolved).isFile()) << path.toStdString() << " links to a missing " << target.toStdString();
        }
        EXPECT_TRUE(open_help_page(ui, english(), nullptr, program_folder, page));
        // The fake services record the request instead of starting a browser, and the recorded
        // text must be the very path whose file was checked above.
        EXPECT_EQ(ui.last(fake_ui_services::kind::open).text, path);
    }
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
}

TEST(HelpPages, WhereTheDesktopOpensNothingTheProgramsOwnWindowShowsThePageAndItsLinks) {
    fake_ui_services ui;
    // Makes the request to the desktop fail, so open_help_page has to fall back to its own window
    // and still report success.
    ui.opens_succeed = false;
    QWidget parent;
    ASSERT_TRUE(open_help_page(ui, english(), &parent, program_folder, QStringLiteral("help.html")));
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
    help_window* window = help_window::current();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QUrl start = window->browser()->source();
    // Canonical paths are compared because the same file can be spelled differently, for example
    // through a symbolic link or a ".." in the program folder.
    EXPECT_EQ(QFileInfo(start.toLocalFile()).canonicalFilePath(),
              QFileInfo(help_page_path(program_folder, QStringLiteral("help.html"))).canonicalFilePath());
    EXPECT_FALSE(window->browser()->toPlainText().isEmpty());
    EXPECT_FALSE(window->back_button()->isEnabled());

    // A link, reached and followed by the keyboard, opens its page in the same window.
    window->browser()->setFocus();
    const QString page_name = QFileInfo(start.toLocalFile()).fileName();
    // Tab moves the browser's text cursor from link to link. The loop stops at a link to a
    // different page, since following one to the current page would leave source() unchanged and
    // the wait below would time out. The limit of 30 ends the search on a page without such a
    // link.
    for (int tab = 0; tab < 30; ++tab) {
        QTest::keyClick(window->browser(), Qt::Key_Tab);
        const QString href = window->browser()->textCursor().charFormat().anchorHref();
        if (href.endsWith(QStringLiteral(".html")) && !href.endsWith(page_name)) break;
    }
    QTest::keyClick(window->browser(), Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return window->browser()->source() != start; }, 5000)) << "window->browser()->source() != start";
    const QUrl followed = window->browser()->source();
    EXPECT_TRUE(QFileInfo(followed.toLocalFile()).isFile()) << followed.toString().toStdString();
    EXPECT_TRUE(window->back_button()->isEnabled());
    window->back_button()->click();
    // Back and forward must return to the exact URLs noted before, which shows that following the
    // link entered the history.
    EXPECT_EQ(window->browser()->source(), start);
    EXPECT_TRUE(window->forward_button()->isEnabled());
    window->forward_button()->click();
    EXPECT_EQ(window->browser()->source(), followed);

    // Another page reuses the window; Escape closes it.
    ASSERT_TRUE(open_help_page(ui, english(), &parent, program_folder, QStringLiteral("support.html")));
    // The same pointer as before means the window was navigated, not replaced by a second one.
    EXPECT_EQ(help_window::current(), window);
    EXPECT_TRUE(window->browser()->source().toLocalFile().endsWith(QStringLiteral("support.html")));
    QTest::keyClick(window->browser(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);
}

TEST(HelpPages, AMissingOrUnopenablePageGivesTheErrorBox) {
    QTemporaryDir empty;
    // The desktop accepts requests in every row, so a failure can only come from the check of the
    // page itself.
    struct row {
        QString folder;
        QString page;
        bool desktop_opens;
        QString path_in_message;
    };
    const row rows[] = {
        {empty.path(), QStringLiteral("0200.html"), true, empty.path() + "/help/0200.html"},
        {empty.path(), QStringLiteral("help.html"), true, empty.path() + "/help.html"},
        // A name that would leave the help folders is never opened.
        {program_folder, QStringLiteral("../vexo_gfs.txt"), true, program_folder + "/../vexo_gfs.txt"},
    };
    for (const row& r : rows) {
        // A fresh recorder for each row, so that the count of exactly one error box starts from
        // zero.
        fake_ui_services ui;
        ui.opens_succeed = r.desktop_opens;
        EXPECT_FALSE(open_help_page(ui, english(), nullptr, r.folder, r.page)) << r.page.toStdString();
        ASSERT_EQ(ui.count(fake_ui_services::kind::error), 1);
        EXPECT_EQ(ui.last(fake_ui_services::kind::error).caption, phrase_text(english(), 12));
        EXPECT_EQ(ui.last(fake_ui_services::kind::error).text, phrase_text(english(), 64) + r.path_in_message);
        if (r.page.startsWith(QStringLiteral(".."))) {
            EXPECT_EQ(ui.count(fake_ui_services::kind::open), 0);
        }
    }
}

}  // namespace

#include <QXmlStreamReader>

#include "gui/app_icon.h"

namespace {

TEST(ApplicationIcon, TheSvgIsWellFormedAndThePaintedIconFillsItsTile) {
    QXmlStreamReader xml(application_icon_svg());
    int elements = 0;
    QString root;
    // atEnd() also becomes true after a parse error, so the loop ends on broken input too and
    // hasError() has to be asked afterwards. The first start element is the root.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            if (root.isEmpty()) root = xml.name().toString();
            ++elements;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(root, QStringLiteral("svg"));
    EXPECT_GT(elements, 10);
    for (int size : {16, 48, 256}) {
        const QImage image = draw_application_icon(size);
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the corners stay transparent";
        // The point lies on the vertical centre line, an eighth of the way down: (8, 2) at size 16
        // and (128, 32) at size 256.
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 8)), 255) << "the tile is opaque";
    }
    EXPECT_FALSE(application_icon().isNull());
}

}  // namespace
