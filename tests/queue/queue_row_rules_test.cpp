// The queue view's rules without a display: widths, mode letters, progress steps and the
// progress of one row.
#include <gtest/gtest.h>

#include "config/global_ftp_settings.h"
#include "queue/queue_row_rules.h"

TEST(QueueRowRules, StoredWidthsClampAndDamagedEntriesTakeTheDefault) {
    global_ftp_settings s;
    s.q_cw.clear();
    const char* stored[] = {"0", "5", "6", "-7", "x12", "", "99999999", "120"};
    for (const char* w : stored) s.q_cw.push(vxval(w));
    int widths[QUEUE_COLUMNS];
    load_queue_widths(s, widths);
    const int expected[QUEUE_COLUMNS] = {5, 5, 6, 5, 90, 80, 80, 120, 150, 45, 70};
    for (int i = 0; i < QUEUE_COLUMNS; ++i) EXPECT_EQ(widths[i], expected[i]) << "column " << i;

    // Stored and read back unchanged.
    widths[2] = 333;
    store_queue_widths(s, widths);
    int again[QUEUE_COLUMNS];
    load_queue_widths(s, again);
    for (int i = 0; i < QUEUE_COLUMNS; ++i) EXPECT_EQ(again[i], widths[i]);
}

TEST(QueueRowRules, ModeLetterStepEstimateAndTexts) {
    EXPECT_EQ(queue_mode_letter("ORA", 0), 'O');
    EXPECT_EQ(queue_mode_letter("ORA", 2), 'A');
    EXPECT_EQ(queue_mode_letter("ORA", 3), '?');
    EXPECT_EQ(queue_mode_letter("ORA", -1), '?');
    EXPECT_EQ(queue_mode_letter("", 0), '?');

    struct { double fraction; int step; } steps[] = {
        {0, 0}, {-1, 0}, {0.07, 0}, {1.0 / 14, 1}, {0.5, 7}, {13.0 / 14, 13}, {0.99, 13}, {1, 14}, {7.5, 14}};
    for (auto& c : steps) EXPECT_EQ(queue_progress_step(c.fraction), c.step) << c.fraction;

    EXPECT_EQ(queue_estimate_seconds(10, 0.25), 30);
    EXPECT_EQ(queue_estimate_seconds(10, 1), 0);
    EXPECT_EQ(queue_estimate_seconds(10, 0), 0);

    EXPECT_EQ(queue_percent_text(0.125), "13%");  // half up, not to even
    EXPECT_EQ(queue_percent_text(0.004), "0%");
    EXPECT_EQ(queue_percent_text(3), "100%");
    EXPECT_EQ(queue_status_text("Items in queue: ", 0), "Items in queue: 0");
    EXPECT_EQ(queue_status_text("Items in queue: ", 10000), "Items in queue: 10000");
}

TEST(QueueRowRules, ProgressRefreshesTimesOnlyAfterAHundredthAndNeverGoesBack) {
    queue_row_progress r;
    r.size = 1000;
    // The first report shows the times; then 0.5% to 1.4% does not refresh them, 1.5% does.
    EXPECT_EQ(apply_queue_progress(r, 5, 0), QUEUE_SHOWN_TOTAL | QUEUE_SHOWN_DONE | QUEUE_SHOWN_TIMES);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.shown_total, 1000);
    EXPECT_EQ(r.elapsed, 1);
    EXPECT_EQ(r.estimate, 199);
    EXPECT_EQ(apply_queue_progress(r, 10, 2), QUEUE_SHOWN_DONE);
    EXPECT_EQ(apply_queue_progress(r, 14, 3), QUEUE_SHOWN_DONE);
    EXPECT_EQ(r.elapsed, 1);
    EXPECT_EQ(apply_queue_progress(r, 15, 4), QUEUE_SHOWN_DONE | QUEUE_SHOWN_TIMES);
    EXPECT_EQ(r.elapsed, 4);
    EXPECT_EQ(apply_queue_progress(r, 15, 5), 0u);  // nothing new
    apply_queue_progress(r, 500, 10);
    EXPECT_EQ(r.step, 7);
    // A retry's lower figure does not take the bar back.
    r.shown_fraction = 0;
    apply_queue_progress(r, 100, 11);
    EXPECT_EQ(r.step, 7);
}

TEST(QueueRowRules, ProgressEdgeSizes) {
    queue_row_progress empty;
    empty.size = 0;
    EXPECT_EQ(apply_queue_progress(empty, 0, 5), 0u);
    EXPECT_FALSE(empty.started);

    // An ASCII transfer that grows beyond the listed size stays at 100%.
    queue_row_progress grown;
    grown.size = 100;
    apply_queue_progress(grown, 150, 1);
    EXPECT_DOUBLE_EQ(grown.shown_fraction, 1.0);
    EXPECT_EQ(grown.step, QUEUE_PROGRESS_STEPS - 1);
    EXPECT_EQ(grown.estimate, 0);

    // Unknown size: the bytes so far are the total, shown as they grow.
    queue_row_progress unknown;
    unknown.size = -1;
    EXPECT_EQ(apply_queue_progress(unknown, 0, 1), 0u);
    EXPECT_TRUE(apply_queue_progress(unknown, 4096, 1) & QUEUE_SHOWN_TOTAL);
    EXPECT_EQ(unknown.shown_total, 4096);
    EXPECT_TRUE(apply_queue_progress(unknown, 8192, 2) & QUEUE_SHOWN_TOTAL);
    EXPECT_EQ(unknown.shown_total, 8192);

    // Seconds below 1 count as 1.
    queue_row_progress fast;
    fast.size = 100;
    apply_queue_progress(fast, 50, 0);
    EXPECT_EQ(fast.elapsed, 1);
    EXPECT_EQ(fast.estimate, 1);
}
