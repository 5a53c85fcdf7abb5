#pragma once
// The task runtime of the host commands: work runs on a small pool of worker threads and its
// reply is handed back to the UI thread.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "commands.hpp"

namespace qevo {

// Queues a function to run on the UI thread (the shell posts it to the event loop).
using PostToUi = std::function<void(std::function<void()>)>;

class TaskPool {
public:
    TaskPool(unsigned workers, PostToUi post_to_ui);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs `work` on a worker; `done` gets its reply on the UI thread. An exception escaping
    // `work` rejects the call with its text.
    void run(std::function<Reply()> work, Respond done);

    // At exit: takes no more work, lets what is queued finish (a vault write is never cut in
    // half) and joins the workers. Safe to call twice; the destructor calls it too.
    void stop_and_join();
    // True from stop_and_join on: long work (a download) gives up early.
    [[nodiscard]] bool stopping() const { return m_stopping_flag.load(); }

private:
    void worker_loop();

    PostToUi m_post_to_ui;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::atomic<bool> m_stopping_flag = false;
    std::vector<std::thread> m_workers;
};

} // namespace qevo
