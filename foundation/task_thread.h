// task_thread: one thread that stays and runs posted jobs one at a time. A connection keeps
// one for the data side of its transfers, so a run of small files does not create and tear
// down a thread per file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class task_thread {
public:
    task_thread() = default;
    task_thread(const task_thread&) = delete;
    task_thread& operator=(const task_thread&) = delete;
    // Waits for the job that runs, then ends the thread.
    ~task_thread();

    // Runs job on the thread (started on first use). Waits first for a job still running.
    // False when the thread cannot be created; the job is then not run.
    bool post(std::function<void()> job);
    // Waits until every posted job has finished.
    void wait();

private:
    void main();

    std::mutex lock_;
    std::condition_variable wake_;      // the thread's: a job or the end
    std::condition_variable finished_;  // the posters': a job ended
    std::function<void()> job_;
    uint64_t posted_ = 0;
    uint64_t done_ = 0;
    bool quit_ = false;
    std::thread thread_;
};
