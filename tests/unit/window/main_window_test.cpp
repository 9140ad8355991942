/*
 * Checks how the main window is brought forward and what a request to close it does. Showing runs
 * a fixed series of steps on the window labelled "main", queued for the main thread when a worker
 * asks. Closing never destroys the window: it hides while a tray host shows the icon and minimises
 * otherwise. The fake window logs each call in order, and most tests compare that log.
 */
#include "window/main_window.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fakes/fake_platform.hpp"

namespace bw::window {
namespace {

struct Fixture {
    testing::FakePlatform platform;
    shell::App app{platform, shell::Context{}, "key", {}, 2};

    // Creates a window whose events go to on_window_event, which is how request_close() in the
    // tests below reaches the code that hides or minimises.
    testing::FakeWindow& make_window(const std::string& label) {
        shell::WindowConfig config;
        config.label = label;
        app.set_window_event_hooks({on_window_event});
        auto made = app.create_window(config);
        EXPECT_TRUE(made);
        return *platform.windows.back();
    }

    // Hands the tray to the app but returns the fake behind it, so a test can change host
    // afterwards. The host flag stands for a desktop that really displays the icon; a tray can
    // exist without one.
    testing::FakeTray& add_tray(bool host) {
        platform::TraySpec spec;
        spec.id = "main";
        auto made = platform.create_tray(std::move(spec));
        EXPECT_TRUE(made);
        testing::FakeTray& tray = *platform.trays.back();
        tray.host = host;
        app.add_tray(std::move(*made));
        return tray;
    }
};

TEST(MainWindow, show_runs_show_unminimize_focus_in_order_even_after_a_failure) {
    Fixture f;
    testing::FakeWindow& main = f.make_window("main");
    main.visible = false;
    main.minimized = true;
    // Calls named here are logged and then fail, so the log still holds "show" although the window
    // stays hidden.
    main.failing = {"show"};
    show_main_window(f.app);
    EXPECT_EQ(main.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_FALSE(main.minimized);
    EXPECT_TRUE(main.focused);
}

TEST(MainWindow, show_from_a_worker_queues_the_steps_and_returns_at_once) {
    Fixture f;
    testing::FakeWindow& main = f.make_window("main");
    main.visible = false;
    std::promise<void> returned;
    // Runs the helper off the main thread, where it may only queue its steps.
    f.app.runtime().spawn([&] {
        show_main_window(f.app);
        returned.set_value();
    });
    // The main thread takes no tasks yet, so the helper must have returned
    // without waiting for its steps.
    ASSERT_EQ(returned.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(main.calls.empty());
    // Posted after the helper's steps, so run() carries those out first and then returns.
    f.app.post([&] { f.app.exit(0); });
    f.platform.run();
    EXPECT_EQ(main.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_TRUE(main.visible);
}

TEST(MainWindow, a_hand_over_gives_the_window_its_launch_tokens_before_it_is_shown) {
    Fixture f;
    testing::FakeWindow& main = f.make_window("main");
    main.visible = false;
    // The tokens must reach the window before "show" and "focus", since the desktop uses them to
    // decide whether the window may come to the front.
    show_main_window(f.app, {"id_TIME5", "token"});
    EXPECT_EQ(main.calls,
              (std::vector<std::string>{"launch id_TIME5 token", "show", "unminimize", "focus"}));
    // A launch without tokens brings the window forward as before.
    main.calls.clear();
    show_main_window(f.app, {});
    EXPECT_EQ(main.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

TEST(MainWindow, show_without_a_main_window_does_nothing) {
    Fixture f;
    // The window is looked up by its label, so one with another label must not be shown in its
    // place.
    testing::FakeWindow& other = f.make_window("other");
    show_main_window(f.app);
    EXPECT_TRUE(other.calls.empty());
}

TEST(MainWindow, close_request_hides_while_a_tray_host_shows_the_icon_and_is_cancelled) {
    // A failed hide still cancels the close. The window then simply stays visible, with no
    // fall-back to minimising, so visible ends up equal to hide_fails.
    for (bool hide_fails : {false, true}) {
        Fixture f;
        testing::FakeWindow& main = f.make_window("main");
        f.add_tray(true);
        if (hide_fails) main.failing = {"hide"};
        main.request_close();
        EXPECT_FALSE(main.closed);
        EXPECT_EQ(main.calls, (std::vector<std::string>{"request_close", "hide"}));
        EXPECT_EQ(main.visible, hide_fails);
        // The app must still hold the window, or a later show would find nothing to bring back.
        EXPECT_EQ(f.app.window("main"), &main);
    }
}

TEST(MainWindow, close_request_without_a_tray_host_minimises_and_keeps_the_window) {
    // No tray at all, and a tray whose icon no host shows.
    for (bool tray : {false, true}) {
        Fixture f;
        testing::FakeWindow& main = f.make_window("main");
        if (tray)
            f.add_tray(false);
        main.request_close();
        EXPECT_FALSE(main.closed);
        // With no icon to bring it back, a hidden window would be out of the user's reach, so it
        // is minimised instead.
        EXPECT_EQ(main.calls, (std::vector<std::string>{"request_close", "minimize"}));
        EXPECT_TRUE(main.visible);
        EXPECT_TRUE(main.minimized);
    }
}

TEST(MainWindow, close_follows_the_host_as_it_comes_and_goes) {
    Fixture f;
    testing::FakeWindow& main = f.make_window("main");
    testing::FakeTray& tray = f.add_tray(false);
    main.request_close();
    // The host is looked up at each close and not remembered, so the same tray gives "minimize"
    // first and "hide" after this change.
    tray.host = true;
    main.request_close();
    EXPECT_EQ(main.calls,
              (std::vector<std::string>{"request_close", "minimize", "request_close", "hide"}));
}

TEST(MainWindow, other_window_events_are_ignored) {
    Fixture f;
    testing::FakeWindow& main = f.make_window("main");
    for (auto kind : {platform::WindowEventKind::focused, platform::WindowEventKind::resized,
                      platform::WindowEventKind::moved}) {
        // The handler returns true for events it leaves alone and makes no call on the window.
        EXPECT_TRUE(main.on_event(main, {kind, {}, {}}));
    }
    EXPECT_TRUE(main.calls.empty());
}

}  // namespace
}  // namespace bw::window
