/*
 * Spawns 200 tasks on a WorkerRuntime of three threads and checks that they all ran there, not on
 * the test's own thread.
 */
#include "shell/worker_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace bw::shell {
namespace {

TEST(WorkerRuntime, runs_every_task_on_its_threads_before_shutting_down) {
    std::atomic<int> done{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    {
        WorkerRuntime runtime(3);
        for (int i = 0; i < 200; ++i) {
            runtime.spawn([&] {
                EXPECT_TRUE(runtime.on_worker_thread());
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
                ++done;
            });
        }
        EXPECT_FALSE(runtime.on_worker_thread());
    }
    // Nothing waits for the tasks explicitly: the runtime's destructor, at the end of the block,
    // has to finish them first.
    EXPECT_EQ(done.load(), 200);
    EXPECT_LE(threads.size(), 3u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

}  // namespace
}  // namespace bw::shell
