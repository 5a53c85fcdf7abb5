#include "task_pool.hpp"

namespace qevo {

TaskPool::TaskPool(unsigned workers, PostToUi post_to_ui) : m_post_to_ui(std::move(post_to_ui))
{
    for (unsigned i = 0; i < (workers ? workers : 1); ++i)
        m_workers.emplace_back([this] { worker_loop(); });
}

TaskPool::~TaskPool() { stop_and_join(); }

void TaskPool::stop_and_join()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_stopping_flag = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers)
        if (worker.joinable())
            worker.join();
}

void TaskPool::run(std::function<Reply()> work, Respond done)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return; // the program is ending; nobody waits for the answer
        m_queue.emplace_back([this, work = std::move(work), done = std::move(done)]() mutable {
            auto reply = run_handler([&](const Json&) { return work(); }, nullptr);
            m_post_to_ui([done = std::move(done), reply = std::move(reply)]() mutable { done(std::move(reply)); });
        });
    }
    m_wake.notify_one();
}

void TaskPool::worker_loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Queued work still finishes at shutdown, so no call is left without an answer.
            if (m_queue.empty())
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        job();
    }
}

} // namespace qevo
