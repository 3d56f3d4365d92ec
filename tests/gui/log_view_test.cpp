// The log view: marks and colours by kind, the 50-line limit, lines from several threads in
// order per producer, hostile lines, and lines that arrive after the view has gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gui/log_view.h"
#include "tests/gui/gui_test_support.h"

namespace {

void put(kqv_log_view& view, int kind, std::initializer_list<const char*> lines) {
    vxarr a;
    for (const char* l : lines) a.push(vxval(l));
    view.log_lines(a, kind);
    EXPECT_TRUE(a.empty());  // taken over
}

QStringList shown(const kqv_log_view& view) { return view.toPlainText().split(QLatin1Char('\n')); }

// The foreground of the block's text, or an invalid colour when it uses the default.
QColor colour_of(const QTextBlock& block) {
    const auto ranges = block.textFormats();
    if (ranges.isEmpty()) return {};
    const QBrush b = ranges.first().format.foreground();
    return b.style() == Qt::NoBrush ? QColor() : b.color();
}

bool wait_drained(kqv_log_view& view, int64_t lines) {
    return QTest::qWaitFor([&] { return view.lines_taken() >= lines; }, 20000);
}

}  // namespace

TEST(LogView, EveryKindHasItsMarkAndColour) {
    kqv_log_view view(english());
    EXPECT_EQ(view.objectName(), QStringLiteral("LogRichEdit"));
    EXPECT_FALSE(view.accessibleName().isEmpty());
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_EQ(view.lineWrapMode(), QPlainTextEdit::NoWrap);
    struct kind_case {
        int kind;
        const char* mark;
        QColor colour;  // invalid: the desktop's text colour (black in the table)
    } cases[] = {{0, "< ", QColor(0, 128, 0)}, {1, "> ", QColor(0, 0, 255)}, {2, "~ ", QColor()},
                 {3, "! ", QColor(255, 0, 0)}, {4, "-> ", QColor()},        {5, "<- ", QColor()}};
    for (auto& c : cases) put(view, c.kind, {"text\r\n"});
    ASSERT_TRUE(wait_drained(view, 6));
    const QStringList lines = shown(view);
    ASSERT_EQ(lines.size(), 6);
    QTextBlock block = view.document()->firstBlock();
    for (auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(lines[c.kind], QString::fromLatin1(c.mark) + QStringLiteral("text"));
        EXPECT_EQ(colour_of(block), c.colour);
        block = block.next();
    }
    // The caret ends at the end with no selection.
    EXPECT_FALSE(view.textCursor().hasSelection());
    EXPECT_TRUE(view.textCursor().atEnd());
}

TEST(LogView, AReplyOfThreeLinesIsThreeGreenLines) {
    kqv_log_view view(english());
    put(view, LOG_LINE_REPLY, {"220-Welcome\r\n", "220-to the\r\n", "220 server\r\n"});
    ASSERT_TRUE(wait_drained(view, 3));
    EXPECT_EQ(shown(view), (QStringList{"< 220-Welcome", "< 220-to the", "< 220 server"}));
    for (QTextBlock b = view.document()->firstBlock(); b.isValid(); b = b.next())
        EXPECT_EQ(colour_of(b), QColor(0, 128, 0));
}

TEST(LogView, KeepsTheLastFiftyLinesAcrossDrainsAndWithinOne) {
    for (bool one_drain : {false, true}) {
        SCOPED_TRACE(one_drain);
        kqv_log_view view(english());
        for (int i = 0; i < 60; ++i) {
            const std::string text = "line " + std::to_string(i) + "\r\n";
            vxarr a;
            a.push(vxval(text.c_str()));
            view.log_lines(a, i % 2 ? LOG_LINE_ERROR : LOG_LINE_COMMAND);
            if (!one_drain) view.drain_log();
        }
        view.drain_log();
        const QStringList lines = shown(view);
        ASSERT_EQ(lines.size(), kqv_log_view::max_lines);
        EXPECT_EQ(lines.first(), QStringLiteral("> line 10"));
        EXPECT_EQ(lines.last(), QStringLiteral("! line 59"));
        // New lines still get their own colours after the first lines were dropped.
        EXPECT_EQ(colour_of(view.document()->lastBlock()), QColor(255, 0, 0));
        EXPECT_EQ(colour_of(view.document()->lastBlock().previous()), QColor(0, 0, 255));
        EXPECT_EQ(view.lines_taken(), 60);
    }
}

TEST(LogView, HostileLinesStayOneShortLineEach) {
    kqv_log_view view(english());
    std::string huge(1 << 20, 'x');
    huge += "\r\n";
    std::string escapes = "550 \x1b[2J\x07 bad\rinner\nsplit \u202Etxt.exe\r\n";
    std::string broken = "230 \xff\xfe ok\r\n";
    vxarr a;
    a.push(vxval(std::string_view(huge)));
    a.push(vxval(std::string_view(escapes)));
    a.push(vxval(std::string_view(broken)));
    a.push(vxval(""));  // no line end at all
    view.log_lines(a, LOG_LINE_REPLY);
    view.drain_log();
    const QStringList lines = shown(view);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_LE(lines[0].size(), kqv_log_view::max_line_chars + 1);
    EXPECT_TRUE(lines[0].endsWith(QChar(0x2026)));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("< 550 ")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("bad inner split")));
    for (QChar c : lines[1]) EXPECT_GE(c.unicode(), 0x20);
    EXPECT_FALSE(lines[1].contains(QChar(0x202E)));  // a direction override would reorder the line
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" ok")));
    EXPECT_EQ(lines[3], QStringLiteral("< "));
}

// Four producers write numbered lines while the UI thread drains; after every drain the lines
// shown of each producer are in order and never older than those already seen.
TEST(LogView, LinesFromSeveralThreadsArriveInOrderPerProducer) {
    kqv_log_view view(english());
    constexpr int producers = 4, per_producer = 3000;
    std::map<int, int> last_seen;
    bool in_order = true;
    QObject::connect(&view, &kqv_log_view::drained, [&] {
        std::map<int, int> this_drain;
        for (const QString& line : shown(view)) {
            const QStringList parts = line.mid(line.indexOf(QStringLiteral("p "))).split(QLatin1Char(' '));
            if (parts.size() != 3) {
                in_order = false;  // a line cut or merged
                continue;
            }
            const int p = parts[1].toInt(), n = parts[2].toInt();
            if (this_drain.count(p) && n <= this_drain[p]) in_order = false;
            this_drain[p] = n;
        }
        for (auto& [p, n] : this_drain) {
            if (last_seen.count(p) && n < last_seen[p]) in_order = false;
            last_seen[p] = n;
        }
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&view, p] {
            for (int n = 0; n < per_producer; ++n) {
                vxarr a;
                const std::string text = "p " + std::to_string(p) + " " + std::to_string(n) + "\r\n";
                a.push(vxval(text.c_str()));
                view.log_lines(a, p % LOG_LINE_KINDS);
            }
        });
    const bool all = wait_drained(view, int64_t(producers) * per_producer);
    for (auto& t : threads) t.join();
    ASSERT_TRUE(all);
    EXPECT_TRUE(in_order);
    // The last line drawn is the last line some producer wrote.
    EXPECT_TRUE(shown(view).last().endsWith(QStringLiteral(" %1").arg(per_producer - 1))) << shown(view).last().toStdString();
    EXPECT_EQ(view.lines_taken(), int64_t(producers) * per_producer);
    EXPECT_EQ(view.hand_over()->pending(), 0u);
}

// The view goes while producers still write through the shared hand-over: their lines are freed
// and nothing is drawn or posted to the gone view.
TEST(LogView, ClosingWhileProducersStillWrite) {
    auto view = std::make_unique<kqv_log_view>(english());
    std::shared_ptr<log_hand_over> hand_over = view->hand_over();
    void* context = view->log_context();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> dropped{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < 3; ++p)
        threads.emplace_back([&] {
            while (!stop) {
                vxarr a;
                a.push(vxval("226 done\r\n"));
                if (hand_over->closed()) ++dropped;
                kqv_log_view::log_hook(context, a, LOG_LINE_REPLY);
                if (!a.empty()) ++dropped;  // never: the lines are always taken
            }
        });
    QTest::qWait(50);
    view.reset();
    EXPECT_TRUE(hand_over->closed());
    QTest::qWait(20);
    QCoreApplication::processEvents();  // events posted to the gone view must not run
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(hand_over->pending(), 0u);
    EXPECT_GT(dropped.load(), 0);
}
