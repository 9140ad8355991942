#include "window/badge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "fakes/fake_platform.hpp"
#include "window/badge_icon.hpp"
#include "window/main_window.hpp"

namespace bw::window {
namespace {

using namespace std::chrono_literals;

struct Answer {
    std::optional<shell::InvokeResponse> response;
    int calls = 0;
};

// A set_badge call whose answer lands in `answer`; `body` is JSON text.
shell::Invocation badge_call(const std::string& body, Answer& answer) {
    shell::Invocation call;
    call.command = call.full_command = "set_badge";
    call.body = nlohmann::json::parse(body);
    call.respond = [&answer](shell::InvokeResponse response) {
        answer.response = std::move(response);
        ++answer.calls;
    };
    return call;
}

struct Fixture {
    testing::FakePlatform platform;
    shell::App app{platform, shell::Context{}, "key", {}, 2};

    testing::FakeTray& make_tray(const std::string& id = tray_id) {
        auto made = platform.create_tray({id, "Brindlewick", "Brindlewick", {}, {}, {}, {}});
        EXPECT_TRUE(made);
        app.add_tray(std::move(*made));
        return *platform.trays.back();
    }

    Answer set_badge(const std::string& body) {
        Answer answer;
        auto call = badge_call(body, answer);
        EXPECT_TRUE(handle_set_badge(app, call));
        return answer;
    }
};

void expect_null(const Answer& answer, const std::string& what) {
    ASSERT_EQ(answer.calls, 1) << what;
    EXPECT_EQ(answer.response->kind, shell::InvokeResponse::Kind::ok_json) << what;
    EXPECT_EQ(answer.response->json, "null") << what;
}

TEST(Badge, text_for_counts) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "Brindlewick"},
        {-5, "Brindlewick"},
        {std::numeric_limits<std::int64_t>::min(), "Brindlewick"},
        {1, "Brindlewick \xE2\x80\x94 1 unread"},
        {1000, "Brindlewick \xE2\x80\x94 1000 unread"},
        {9223372036854775807, "Brindlewick \xE2\x80\x94 9223372036854775807 unread"},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(badge_text(count), text) << count;
}

TEST(Badge, set_badge_sets_the_tooltip_and_answers_null) {
    Fixture f;
    testing::FakeTray& tray = f.make_tray();
    expect_null(f.set_badge(R"({"count": 3})"), "first call");
    EXPECT_EQ(tray.tooltip(), "Brindlewick \xE2\x80\x94 3 unread");
    expect_null(f.set_badge(R"({"count": 0})"), "second call");
    EXPECT_EQ(tray.tooltip(), "Brindlewick");
    EXPECT_EQ(tray.tooltip_threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

TEST(Badge, argument_errors_name_count_and_leave_the_tooltip) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"count": 9223372036854775808})",
         "number 9223372036854775808 is out of range for a signed 64-bit integer"},
        {R"({"count": 2.0})", "number 2.0 is not an integer"},
        {R"({"count": "3"})", nullptr},
        {R"({"count": null})", nullptr},
        {R"({})", "command set_badge missing required key count"},
    };
    Fixture f;
    testing::FakeTray& tray = f.make_tray();
    ASSERT_TRUE(tray.set_tooltip("Brindlewick \xE2\x80\x94 7 unread"));
    for (const auto& [body, reason] : cases) {
        const Answer answer = f.set_badge(body);
        ASSERT_EQ(answer.calls, 1) << body;
        ASSERT_EQ(answer.response->kind, shell::InvokeResponse::Kind::error) << body;
        const auto message = nlohmann::json::parse(answer.response->json);
        ASSERT_TRUE(message.is_string()) << body;
        const std::string prefix = "invalid args `count` for command `set_badge`: ";
        EXPECT_EQ(message.get<std::string>().substr(0, prefix.size()), prefix) << body;
        if (reason) {
            EXPECT_EQ(message.get<std::string>(), prefix + reason) << body;
        }
        EXPECT_EQ(tray.tooltip(), "Brindlewick \xE2\x80\x94 7 unread") << body;
    }
    EXPECT_EQ(tray.tooltip_threads.size(), 1u);
}

TEST(Badge, without_the_tray_or_when_the_change_fails_it_still_answers_null) {
    Fixture f;
    testing::FakeTray& other = f.make_tray("other");
    expect_null(f.set_badge(R"({"count": 4})"), "no tray main");
    EXPECT_TRUE(other.tooltip_threads.empty());

    testing::FakeTray& main = f.make_tray();
    main.fail_tooltip = true;
    expect_null(f.set_badge(R"({"count": 4})"), "failing tooltip");
    EXPECT_EQ(main.tooltip_threads.size(), 1u);
    EXPECT_EQ(main.tooltip(), "Brindlewick");
}

TEST(Badge, from_a_worker_the_change_runs_on_the_main_thread_before_the_answer) {
    Fixture f;
    testing::FakeTray& tray = f.make_tray();
    std::mutex mutex;
    std::vector<std::string> order;
    tray.on_set_tooltip = [&](const std::string&) {
        std::lock_guard lock(mutex);
        order.push_back("tooltip");
    };
    Answer answer;
    std::promise<void> answered;
    auto call = badge_call(R"({"count": 12})", answer);
    call.respond = [&, respond = call.respond](shell::InvokeResponse response) {
        {
            std::lock_guard lock(mutex);
            order.push_back("answer");
        }
        respond(std::move(response));
        answered.set_value();
        f.app.exit(0);
    };
    f.app.runtime().spawn([&] { EXPECT_TRUE(handle_set_badge(f.app, call)); });

    // The main thread takes no task yet: a handler that does not wait would
    // answer in this time.
    EXPECT_EQ(answered.get_future().wait_for(200ms), std::future_status::timeout);
    f.platform.run();
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"tooltip", "answer"}));
    EXPECT_EQ(tray.tooltip_threads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
    EXPECT_EQ(tray.tooltip(), "Brindlewick \xE2\x80\x94 12 unread");
    expect_null(answer, "worker call");
}

TEST(Badge, the_count_reaches_the_launcher_and_the_icon_and_a_rise_away_asks_for_attention) {
    Fixture f;
    testing::FakeTray& tray = f.make_tray();
    shell::WindowConfig config;
    ASSERT_TRUE(f.app.create_window(config));
    testing::FakeWindow& window = *f.platform.windows.back();
    BadgeMemory memory;
    const auto set = [&](std::int64_t count) {
        Answer answer;
        auto call = badge_call(R"({"count": )" + std::to_string(count) + "}", answer);
        EXPECT_TRUE(handle_set_badge(f.app, call, &memory));
        expect_null(answer, std::to_string(count));
    };
    window.visible = true;
    window.focused = true;
    set(3);  // seen by the user: no call for attention
    EXPECT_FALSE(tray.attention);
    ASSERT_EQ(tray.icons.size(), std::size(badge_icon_sizes));
    window.focused = false;
    set(2);  // a fall
    EXPECT_FALSE(tray.attention);
    set(5);
    EXPECT_TRUE(tray.attention);
    set(0);
    EXPECT_FALSE(tray.attention);
    EXPECT_TRUE(tray.icons.empty()) << "no default icon and no count: no image";
    using Entry = std::pair<std::string, std::int64_t>;
    const std::string uri = "application://" + f.app.config().identifier + ".desktop";
    EXPECT_EQ(f.platform.launcher_counts,
              (std::vector<Entry>{{uri, 3}, {uri, 2}, {uri, 5}, {uri, 0}}));

    // Focusing the window ends the call for attention.
    set(9);
    ASSERT_TRUE(tray.attention);
    f.app.set_window_event_hooks({on_window_event});
    window.on_event(window, {platform::WindowEventKind::focused, {}, {}});
    EXPECT_FALSE(tray.attention);
}

}  // namespace
}  // namespace bw::window
