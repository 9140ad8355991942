/*
 * Checks how the shell starts, runs and shuts down through Builder and App on a fake platform.
 * Small services and setup hooks record or trigger what happens at init, at set-up and at the exit
 * event, and many of them call app.exit(0) so that the run ends. The later tests cover worker
 * tasks: they reach the main thread through run_on_main, must not block a failed start, and must
 * finish before the page bridge is destroyed. Tests that could deadlock run the builder on a
 * separate thread with a time limit.
 */
#include "shell/builder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "fakes/fake_platform.hpp"

namespace bw::shell {
namespace {

// Writes its init and exit into a log that belongs to the test. The log is held by reference and
// has to outlive the service.
class OrderService final : public Service {
public:
    OrderService(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    std::string_view name() const override { return m_name; }
    Result<void> init(App&) override {
        m_log.push_back("init " + m_name);
        return success();
    }
    void on_run_event(App&, const RunEvent& event) override {
        // Other kinds of run event are left out, since an extra entry would break the exact
        // comparison of the log.
        if (event.kind == RunEvent::Kind::exit) m_log.push_back("exit " + m_name);
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

// Gives the smallest context the tests need: a single window, with the label that the setup hook
// test looks up.
Context context_with_main_window() {
    Context context;
    WindowConfig main;
    main.label = "main";
    context.config.windows = {main};
    return context;
}

TEST(Builder, invoke_key_is_twenty_z85_characters_of_sixteen_random_bytes) {
    // Replaces the random source with the bytes 0 to 15, which makes the key predictable.
    auto builder = Builder::create([](std::span<std::uint8_t> bytes) -> Result<void> {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
        return success();
    });
    ASSERT_TRUE(builder);
    // Z85 turns four bytes into five characters, so sixteen bytes give twenty. The first group 00
    // 01 02 03 is the number 66051, in base 85 the digits 0, 0, 9, 12 and 6, which the alphabet
    // writes as `009c6`.
    EXPECT_EQ(builder->invoke_key(), "009c61o!#m2NH?C3>iWS");
    auto real = Builder::create();
    ASSERT_TRUE(real);
    EXPECT_EQ(real->invoke_key().size(), 20u);
    // Two builders with the default source must not share a key. With sixteen random bytes, an
    // equal pair by chance can be ruled out.
    EXPECT_NE(real->invoke_key(), Builder::create()->invoke_key());
}

TEST(Builder, services_initialise_and_see_exit_in_registration_order) {
    // Declared before the builder and therefore destroyed after it, because the services keep a
    // reference to it.
    std::vector<std::string> log;
    auto builder = Builder::create();
    ASSERT_TRUE(builder);
    for (const char* name : {"single-instance", "window-state", "notification"}) {
        builder->add_service(std::make_unique<OrderService>(name, log));
    }
    // Asks for the exit already during set-up, so the run ends without outside help and the
    // services still see the exit event.
    builder->set_setup_hook([](App& app) -> Result<void> {
        app.exit(0);
        return success();
    });
    testing::FakePlatform platform;
    RunOutcome outcome = builder->run(context_with_main_window(), platform);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(outcome.fatal_message);
    // Exit follows the order of registration just as init does; it is not reversed.
    EXPECT_EQ(log, (std::vector<std::string>{"init single-instance", "init window-state",
                                             "init notification", "exit single-instance",
                                             "exit window-state", "exit notification"}));
}

TEST(Builder, setup_hook_runs_after_the_main_window_exists) {
    auto builder = Builder::create();
    ASSERT_TRUE(builder);
    bool window_existed = false;
    builder->set_setup_hook([&](App& app) -> Result<void> {
        // The hook can rely on finding configured windows by label, so this order is part of what
        // Builder promises.
        window_existed = app.window("main") != nullptr;
        app.exit(0);
        return success();
    });
    testing::FakePlatform platform;
    builder->run(context_with_main_window(), platform);
    EXPECT_TRUE(window_existed);
}

TEST(Builder, setup_hook_failure_is_fatal_with_its_text) {
    std::vector<std::string> log;
    auto builder = Builder::create();
    ASSERT_TRUE(builder);
    builder->add_service(std::make_unique<OrderService>("probe", log));
    builder->set_setup_hook(
        [](App&) -> Result<void> { return make_error("cannot reach the session bus"); });
    testing::FakePlatform platform;
    RunOutcome outcome = builder->run(context_with_main_window(), platform);
    // Requires only a status other than zero and leaves the exact number open.
    EXPECT_NE(outcome.status, 0);
    ASSERT_TRUE(outcome.fatal_message);
    // An error from the setup hook gets this prefix. A failing service gets a different one, as a
    // later test shows.
    EXPECT_EQ(*outcome.fatal_message, "Failed to setup app: cannot reach the session bus");
}

TEST(App, run_on_main_runs_inline_on_the_main_thread_and_waits_from_a_worker) {
    testing::FakePlatform platform;
    App app(platform, context_with_main_window(), "key", {}, 2);
    EXPECT_EQ(app.run_on_main([] { return 7; }), 7);  // inline: no loop is running

    std::thread::id ran_on;
    int answer = 0;
    // The worker posts its function and waits for the result, which it can get only once
    // platform.run() below serves the main thread. After that it calls exit, which ends that loop.
    app.runtime().spawn([&] {
        answer = app.run_on_main([&] {
            ran_on = std::this_thread::get_id();
            return 42;
        });
        app.exit(0);
    });
    platform.run();
    // The worker stores the answer before it asks for the exit, so the value is in place when run
    // returns.
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace bw::shell

namespace bw::shell {
namespace {

// Runs `task` at one of its moments: at init, or at the exit event.
class TaskService final : public Service {
public:
    enum class When { init, exit };
    TaskService(std::string name, When when, std::function<Result<void>(App&)> task)
        : m_name(std::move(name)), m_when(when), m_task(std::move(task)) {}
    std::string_view name() const override { return m_name; }
    Result<void> init(App& app) override {
        // The result of the task becomes the result of init, so a task that returns an error makes
        // start-up fail.
        return m_when == When::init ? m_task(app) : success();
    }
    void on_run_event(App& app, const RunEvent& event) override {
        // A run event has no way to report failure, so the result is dropped on purpose.
        if (m_when == When::exit && event.kind == RunEvent::Kind::exit) (void)m_task(app);
    }

private:
    std::string m_name;
    When m_when;
    std::function<Result<void>(App&)> m_task;
};

// Runs the builder on a thread of its own; nothing when it does not return in time.
std::optional<RunOutcome> run_within(Builder& builder, std::chrono::seconds limit) {
    // The platform and the promise are shared because the detached thread may still be using them
    // after this function has given up waiting.
    auto platform = std::make_shared<testing::FakePlatform>();
    auto outcome = std::make_shared<std::promise<RunOutcome>>();
    auto future = outcome->get_future();
    std::thread([&builder, platform, outcome] {
        outcome->set_value(builder.run(context_with_main_window(), *platform));
    }).detach();
    // A deadlock then shows as an empty result that the caller can test, instead of hanging the
    // whole test program.
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

TEST(Builder, failed_start_up_ends_while_a_worker_waits_on_the_main_thread) {
    auto builder = Builder::create();
    ASSERT_TRUE(builder);
    builder->add_service(std::make_unique<TaskService>(
        "waits", TaskService::When::init, [](App& app) -> Result<void> {
            // This worker asks for the main thread while start-up is still going on, before a loop
            // runs to serve it.
            app.runtime().spawn([&app] { app.run_on_main([] { return 1; }); });
            return success();
        }));
    // Registered second, so the worker is already spawned when start-up fails. Shutdown has to
    // release that worker, or waiting for it would never end.
    builder->add_service(std::make_unique<TaskService>(
        "fails", TaskService::When::init,
        [](App&) -> Result<void> { return make_error("no socket"); }));
    const auto outcome = run_within(*builder, std::chrono::seconds(20));
    ASSERT_TRUE(outcome) << "start-up did not end";
    ASSERT_TRUE(outcome->fatal_message);
    EXPECT_EQ(*outcome->fatal_message, "error while running Brindlewick desktop: no socket");
}

// Says whether it still exists.
class MarkedBridge final : public PageBridge {
public:
    // The flag is shared with the test, which can therefore still read it after the bridge has
    // been destroyed.
    explicit MarkedBridge(std::shared_ptr<std::atomic<bool>> alive) : m_alive(std::move(alive)) {
        m_alive->store(true);
    }
    ~MarkedBridge() override { m_alive->store(false); }
    Result<void> install(App&) override { return success(); }
    void prepare_web_view(App&, const WindowConfig&, platform::WebViewSpec&) override {}

private:
    std::shared_ptr<std::atomic<bool>> m_alive;
};

TEST(Builder, worker_tasks_end_before_the_bridge_goes) {
    auto bridge_alive = std::make_shared<std::atomic<bool>>(false);
    // Stays -1 if the task never ran; 0 means that the bridge was already gone, and 1 that it
    // still existed.
    auto seen_alive = std::make_shared<std::atomic<int>>(-1);
    auto builder = Builder::create();
    ASSERT_TRUE(builder);
    builder->set_page_bridge(
        [bridge_alive](App&) { return std::make_unique<MarkedBridge>(bridge_alive); });
    builder->add_service(std::make_unique<TaskService>(
        "late", TaskService::When::exit, [bridge_alive, seen_alive](App& app) -> Result<void> {
            app.runtime().spawn([bridge_alive, seen_alive] {
                // The pause gives shutdown ample time to destroy the bridge, so the test fails if
                // shutdown does not wait for the task.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                seen_alive->store(bridge_alive->load() ? 1 : 0);
            });
            return success();
        }));
    builder->set_setup_hook([](App& app) -> Result<void> {
        app.exit(0);
        return success();
    });
    const auto outcome = run_within(*builder, std::chrono::seconds(20));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0);
    EXPECT_EQ(seen_alive->load(), 1);
    // The bridge must be gone once run has returned, so the flag proves that it was destroyed
    // after the task and not merely kept.
    EXPECT_FALSE(bridge_alive->load());
}

TEST(App, run_on_main_from_a_worker_gives_up_once_the_loop_has_ended) {
    testing::FakePlatform platform;
    App app(platform, context_with_main_window(), "key", {}, 1);
    // Marks the loop as ended without running it, so nobody is left to carry out work for the main
    // thread.
    app.mark_loop_ended();
    std::promise<int> answer;
    app.runtime().spawn([&] { answer.set_value(app.run_on_main([] { return 42; })); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The function that returns 42 is not run; the caller gets a zero int instead of waiting
    // forever.
    EXPECT_EQ(future.get(), 0);
}

}  // namespace
}  // namespace bw::shell
