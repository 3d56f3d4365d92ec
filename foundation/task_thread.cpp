/*
 * Runs jobs one after another on a single thread that post starts on first use. posted_ and done_,
 * both guarded by lock_, are equal exactly when no job is pending or running; post, wait and the
 * destructor all wait for that state, so job_ needs room for one job only.
 */
#include "foundation/task_thread.h"

#include <system_error>

task_thread::~task_thread() {
    {
        std::unique_lock<std::mutex> lk(lock_);
        finished_.wait(lk, [this] { return done_ == posted_; });
        quit_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

bool task_thread::post(std::function<void()> job) {
    std::unique_lock<std::mutex> lk(lock_);
    finished_.wait(lk, [this] { return done_ == posted_; });
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { main(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    job_ = std::move(job);
    ++posted_;
    lk.unlock();
    wake_.notify_one();
    return true;
}

void task_thread::wait() {
    std::unique_lock<std::mutex> lk(lock_);
    finished_.wait(lk, [this] { return done_ == posted_; });
}

void task_thread::main() {
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        wake_.wait(lk, [this] { return quit_ || done_ != posted_; });
        if (done_ != posted_) {
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            lk.unlock();
            // Runs unlocked. A job must not post to or wait on its own task_thread, since done_
            // rises only after it returns.
            job();
            job = nullptr;  // whatever the job holds goes before the poster hears it ended
            lk.lock();
            ++done_;
            lk.unlock();
            finished_.notify_all();
            lk.lock();
            continue;
        }
        if (quit_) return;
    }
}
