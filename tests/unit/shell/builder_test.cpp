#include "shell/builder.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_platform.hpp"

namespace bw::shell {
namespace {

class OrderService final : public Service {
public:
    OrderService(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    std::string_view name() const override { return m_name; }
    Result<void> init(App&) override {
        m_log.push_back("init " + m_name);
        return success();
    }
    void on_run_event(App&, const RunEvent& event) override {
        if (event.kind == RunEvent::Kind::exit) m_log.push_back("exit " + m_name);
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

Context context_with_main_window() {
    Context context;
    WindowConfig main;
    main.label = "main";
    context.config.windows = {main};
    return context;
}

TEST(Builder, invoke_key_is_twenty_z85_characters_of_sixteen_random_bytes) {
    auto builder = Builder::create([](std::span<std::uint8_t> bytes) -> Result<void> {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
        return success();
    });
    ASSERT_TRUE(builder);
    EXPECT_EQ(builder->invoke_key(), "009c61o!#m2NH?C3>iWS");
    auto real = Builder::create();
    ASSERT_TRUE(real);
    EXPECT_EQ(real->invoke_key().size(), 20u);
    EXPECT_NE(real->invoke_key(), Builder::create()->invoke_key());
}

TEST(Builder, services_initialise_and_see_exit_in_registration_order) {
    std::vector<std::string> log;
    auto builder = Builder::create();
    ASSERT_TRUE(builder);
    for (const char* name : {"single-instance", "window-state", "notification"}) {
        builder->add_service(std::make_unique<OrderService>(name, log));
    }
    builder->set_setup_hook([](App& app) -> Result<void> {
        app.exit(0);
        return success();
    });
    testing::FakePlatform platform;
    RunOutcome outcome = builder->run(context_with_main_window(), platform);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(outcome.fatal_message);
    EXPECT_EQ(log, (std::vector<std::string>{"init single-instance", "init window-state",
                                             "init notification", "exit single-instance",
                                             "exit window-state", "exit notification"}));
}

TEST(Builder, setup_hook_runs_after_the_main_window_exists) {
    auto builder = Builder::create();
    ASSERT_TRUE(builder);
    bool window_existed = false;
    builder->set_setup_hook([&](App& app) -> Result<void> {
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
    EXPECT_NE(outcome.status, 0);
    ASSERT_TRUE(outcome.fatal_message);
    EXPECT_EQ(*outcome.fatal_message, "Failed to setup app: cannot reach the session bus");
}

TEST(App, run_on_main_runs_inline_on_the_main_thread_and_waits_from_a_worker) {
    testing::FakePlatform platform;
    App app(platform, context_with_main_window(), "key", {}, 2);
    EXPECT_EQ(app.run_on_main([] { return 7; }), 7);  // inline: no loop is running

    std::thread::id ran_on;
    int answer = 0;
    app.runtime().spawn([&] {
        answer = app.run_on_main([&] {
            ran_on = std::this_thread::get_id();
            return 42;
        });
        app.exit(0);
    });
    platform.run();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace bw::shell

namespace bw::shell {
namespace {

TEST(App, run_on_main_from_a_worker_gives_up_once_the_loop_has_ended) {
    testing::FakePlatform platform;
    App app(platform, context_with_main_window(), "key", {}, 1);
    app.mark_loop_ended();
    std::promise<int> answer;
    app.runtime().spawn([&] { answer.set_value(app.run_on_main([] { return 42; })); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), 0);
}

}  // namespace
}  // namespace bw::shell
