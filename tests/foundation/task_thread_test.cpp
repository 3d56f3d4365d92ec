/*
 * Checks that a task runner executes posted jobs one after another on a single thread of its own,
 * and that both wait() and destruction block until the running job has ended. The jobs write to
 * locals of the test through reference captures, so the main thread reads those locals after
 * wait() or after the runner's scope closes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/task_thread.h"

namespace {

TEST(TaskThread, RunsJobsInOrderOnOneReusedThread) {
    task_thread runner;
    std::vector<int> seen;
    std::vector<std::thread::id> ids;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(runner.post([&, i] {
            seen.push_back(i);
            ids.push_back(std::this_thread::get_id());
        }));
        runner.wait();
    }
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    for (auto id : ids) {
        EXPECT_EQ(id, ids.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(TaskThread, PostWaitsForTheJobStillRunning) {
    task_thread runner;
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    auto job = [&] {
        // fetch_add returns the count before the increment, so a job that starts during the
        // other's 20 ms sleep gets 1 and records the overlap.
        if (running.fetch_add(1) != 0) overlap = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        running.fetch_sub(1);
    };
    // No wait in between: the second post must not start its job beside the first.
    ASSERT_TRUE(runner.post(job));
    ASSERT_TRUE(runner.post(job));
    runner.wait();
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(running.load(), 0);
}

TEST(TaskThread, DestructionWaitsForTheJobAndFreesWhatItHeld) {
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    std::atomic<bool> finished{false};
    {
        task_thread runner;
        // The job takes over the one strong reference, so watch can expire only once the stored
        // closure is destroyed, not merely run.
        ASSERT_TRUE(runner.post([&finished, keep = std::move(held)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            finished = *keep == 7;
        }));
    }
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(watch.expired());
}

TEST(TaskThread, WaitWithoutJobsReturnsAtOnce) {
    task_thread runner;
    runner.wait();  // nothing posted: must not block
    SUCCEED();
}

}  // namespace
