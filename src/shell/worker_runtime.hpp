#pragma once

// A fixed pool of worker threads for command handlers that block (network,
// disk, waiting on the system).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace bw::shell {

class WorkerRuntime {
public:
    explicit WorkerRuntime(std::size_t threads);
    // Stops as shutdown() does.
    ~WorkerRuntime();
    WorkerRuntime(const WorkerRuntime&) = delete;
    WorkerRuntime& operator=(const WorkerRuntime&) = delete;

    // Thread-safe. Tasks spawned after shutdown began are dropped.
    void spawn(std::function<void()> task);
    // True on one of this pool's threads.
    bool on_worker_thread() const;
    // Runs the tasks already queued, then joins the threads; later tasks are
    // dropped. Call it from outside the pool; calling it again does nothing.
    void shutdown();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace bw::shell
