/*
 * Threads started by the constructor loop in work(), taking tasks from the front of one queue that
 * spawn() fills at the back. The mutex guards the queue and the stopping flag, and the condition
 * variable wakes sleeping threads when either changes. Tasks are taken in the order they were
 * queued, though they may finish in another.
 */
#include "shell/worker_runtime.hpp"

#include <algorithm>

namespace bw::shell {

WorkerRuntime::WorkerRuntime(std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { work(); });
    }
}

WorkerRuntime::~WorkerRuntime() {
    shutdown();
}

void WorkerRuntime::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

void WorkerRuntime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

bool WorkerRuntime::on_worker_thread() const {
    const auto self = std::this_thread::get_id();
    return std::any_of(m_threads.begin(), m_threads.end(),
                       [self](const std::thread& thread) { return thread.get_id() == self; });
}

void WorkerRuntime::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // Stopping alone does not end the loop: a thread leaves only once the queue is empty
            // too, so tasks queued before shutdown still run.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs outside the lock, so other threads can take tasks meanwhile and the task may itself
        // call spawn().
        task();
    }
}

}  // namespace bw::shell
