// The existing-target question: each answer by its button or key, Escape skips, Rename takes
// only a usable name, Resume only where the target can be continued; the window's asker shows
// the question on the UI thread for a queue thread, keeps "the same for the rest", and answers
// Skip once the program closes instead of leaving a queue thread waiting.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <future>
#include <thread>

#include "gui/existing_target_dialog.h"
#include "tests/gui/gui_test_support.h"

namespace {

existing_target_question question(bool can_resume = true) {
    existing_target_question q;
    q.direction = 1;
    q.source_path = "/pub/report.pdf";
    q.target_path = "/home/u/report.pdf";
    q.source_size = 2000000;
    q.target_size = 1000000;
    q.source_time = 1700000000;
    q.target_time = 1600000000;
    q.can_resume = can_resume;
    q.free_name = "report (1).pdf";
    return q;
}

// Runs the dialog modally and acts on it once it shows; the answer it gave.
existing_target_answer answer_of(existing_target_dialog& d, const std::function<void()>& act) {
    bool left_open = false;
    run_modal(d, [&] { return d.exec(); }, act, &left_open);
    EXPECT_FALSE(left_open);
    return d.answer();
}

}  // namespace

TEST(ExistingTargetDialog, EachButtonGivesItsAnswerAndEscapeSkips) {
    struct {
        const char* what;
        std::function<void(existing_target_dialog&)> act;
        existing_target_action action;
        bool rest;
        std::string new_name;
    } cases[] = {
        {"Overwrite", [](existing_target_dialog& d) { QTest::mouseClick(d.overwrite_button(), Qt::LeftButton); },
         existing_target_action::overwrite, false, ""},
        {"Overwrite if newer, for the rest",
         [](existing_target_dialog& d) {
             d.same_for_rest_box()->setChecked(true);
             QTest::mouseClick(d.newer_button(), Qt::LeftButton);
         },
         existing_target_action::overwrite_if_newer, true, ""},
        {"Resume from the keyboard",
         [](existing_target_dialog& d) {
             d.resume_button()->setFocus();
             QTest::keyClick(d.resume_button(), Qt::Key_Space);
         },
         existing_target_action::resume, false, ""},
        {"Rename with the name offered", [](existing_target_dialog& d) { QTest::mouseClick(d.rename_button(), Qt::LeftButton); },
         existing_target_action::rename, false, "report (1).pdf"},
        {"Rename typed, Enter in the field",
         [](existing_target_dialog& d) {
             d.new_name_edit()->setFocus();
             d.new_name_edit()->selectAll();
             QTest::keyClicks(d.new_name_edit(), "mine.pdf");
             QTest::keyClick(d.new_name_edit(), Qt::Key_Return);
         },
         existing_target_action::rename, false, "mine.pdf"},
        {"Skip", [](existing_target_dialog& d) { QTest::mouseClick(d.skip_button(), Qt::LeftButton); },
         existing_target_action::skip, false, ""},
        {"Enter elsewhere skips", [](existing_target_dialog& d) { QTest::keyClick(d.skip_button(), Qt::Key_Return); },
         existing_target_action::skip, false, ""},
        {"Escape skips, for the rest",
         [](existing_target_dialog& d) {
             QTest::keyClick(d.same_for_rest_box(), Qt::Key_Space);
             QTest::keyClick(&d, Qt::Key_Escape);
         },
         existing_target_action::skip, true, ""},
    };
    for (const auto& c : cases) {
        existing_target_dialog d(question(), english());
        const existing_target_answer a = answer_of(d, [&] { c.act(d); });
        EXPECT_EQ(a.action, c.action) << c.what;
        EXPECT_EQ(a.same_for_rest, c.rest) << c.what;
        EXPECT_EQ(a.new_name, c.new_name) << c.what;
    }
}

TEST(ExistingTargetDialog, RenameTakesOnlyAUsableNameAndResumeOnlyWhenPossible) {
    existing_target_dialog d(question(false), english());
    EXPECT_TRUE(d.resume_button()->isHidden());
    EXPECT_FALSE(d.resume_button()->isEnabled());
    EXPECT_EQ(d.new_name_edit()->text(), QStringLiteral("report (1).pdf"));
    EXPECT_TRUE(d.rename_button()->isEnabled());
    // Nothing that would leave the folder or land on the target itself.
    for (const char* bad : {"", ".", "..", "sub/x.pdf", "report.pdf"}) {
        d.new_name_edit()->setText(QString::fromUtf8(bad));
        EXPECT_FALSE(d.rename_button()->isEnabled()) << bad;
    }
    d.new_name_edit()->setText(QStringLiteral("report-2.pdf"));
    EXPECT_TRUE(d.rename_button()->isEnabled());
    // Every control is named for assistive technology and found by its name.
    for (QWidget* w : std::initializer_list<QWidget*>{d.overwrite_button(), d.newer_button(), d.rename_button(),
                                                      d.skip_button(), d.new_name_edit(), d.same_for_rest_box()}) {
        EXPECT_FALSE(w->objectName().isEmpty());
        EXPECT_FALSE(accessible_name(w).isEmpty()) << w->objectName().toStdString();
    }
}

// The queue's thread asks and waits; the user answers in the window. "The same for the rest"
// answers the questions after it (Rename with each one's own free name, Resume where it cannot
// resume as Skip) until the queue runs empty.
TEST(ExistingTargetAsker, AQueueThreadWaitsForTheDialogAndTheRestFollowsTheFirstAnswer) {
    existing_target_window_asker asker(english(), nullptr);
    existing_target_answer first, second, third, after_forget;
    std::atomic<int> answered{0};
    std::thread queue_thread([&] {
        first = asker.ask_existing_target(question());
        ++answered;
        existing_target_question q = question(false);
        q.free_name = "other (1).pdf";
        second = asker.ask_existing_target(q);
        third = asker.ask_existing_target(question(false));
        ++answered;
    });
    QTRY_VERIFY(asker.current_dialog() && asker.current_dialog()->isVisible());
    QTest::qWait(50);
    EXPECT_EQ(answered.load(), 0);  // waits for the user
    existing_target_dialog* d = asker.current_dialog();
    d->same_for_rest_box()->setChecked(true);
    QTest::mouseClick(d->rename_button(), Qt::LeftButton);
    QTRY_COMPARE(answered.load(), 2);
    queue_thread.join();
    EXPECT_EQ(first.action, existing_target_action::rename);
    EXPECT_EQ(first.new_name, "report (1).pdf");
    EXPECT_EQ(second.action, existing_target_action::rename);
    EXPECT_EQ(second.new_name, "other (1).pdf");
    EXPECT_EQ(asker.current_dialog(), nullptr);  // no dialog for the rest

    // Resume for the rest: a target that cannot be continued is skipped, never overwritten.
    asker.forget_rest();
    std::thread again([&] { first = asker.ask_existing_target(question()); second = asker.ask_existing_target(question(false)); });
    QTRY_VERIFY(asker.current_dialog() && asker.current_dialog()->isVisible());
    asker.current_dialog()->same_for_rest_box()->setChecked(true);
    QTest::mouseClick(asker.current_dialog()->resume_button(), Qt::LeftButton);
    again.join();
    EXPECT_EQ(first.action, existing_target_action::resume);
    EXPECT_EQ(second.action, existing_target_action::skip);

    // A default action of the settings answers without a dialog.
    asker.forget_rest();
    asker.set_default_action(existing_target_action::overwrite);
    EXPECT_EQ(asker.ask_existing_target(question()).action, existing_target_action::overwrite);
    EXPECT_EQ(asker.current_dialog(), nullptr);
}

TEST(ExistingTargetAsker, ClosingAnswersSkipToEveryWaitingQueueThread) {
    existing_target_window_asker asker(english(), nullptr);
    std::vector<std::future<existing_target_action>> asked;
    for (int i = 0; i < 3; ++i)
        asked.push_back(std::async(std::launch::async, [&] { return asker.ask_existing_target(question()).action; }));
    QTRY_VERIFY(asker.current_dialog() && asker.current_dialog()->isVisible());
    QPointer<existing_target_dialog> shown = asker.current_dialog();
    asker.close();
    for (auto& a : asked) {
        // A thread left waiting would hold the program's shut-down: bounded here.
        ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(a.get(), existing_target_action::skip);
    }
    QTRY_VERIFY(!shown);  // the dialog went with the close
    // Asked after the close: Skip at once.
    EXPECT_EQ(asker.ask_existing_target(question()).action, existing_target_action::skip);
}
