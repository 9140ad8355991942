/*
 * Tests the tray icon: what it is made of, what its clicks and menu items do, and how it fits into
 * a full run of the shell. Most tests create the tray directly on a fixture and call the callbacks
 * stored in the fake tray's description. The last two run the real builder with create_tray as
 * set-up hook and a small service that records the events it sees, which makes the order of ready,
 * set-up and exit visible in a log.
 */
#include "tray/tray_icon.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_platform.hpp"
#include "shell/builder.hpp"
#include "window/main_window.hpp"

namespace bw::tray {
namespace {

// Fills the 4096 bytes with a counting pattern that wraps at 256, so swapped or shifted pixel data
// would show up in the comparison.
platform::RgbaImage icon_32() {
    platform::RgbaImage icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
    for (std::size_t i = 0; i < icon.rgba.size(); ++i)
        icon.rgba[i] = static_cast<std::uint8_t>(i);
    return icon;
}

// One app with a main window and no tray yet. The platform comes before the app because the app is
// constructed with it and must be destroyed first.
struct Fixture {
    testing::FakePlatform platform;
    shell::App app;
    testing::FakeWindow* main = nullptr;

    // The icon goes into the context as the default window icon, and passing an empty image stands
    // for an app without one.
    explicit Fixture(platform::RgbaImage icon = icon_32())
        : app(platform, shell::Context{{}, {}, std::move(icon), {}}, "key", {}, 1) {
        app.set_window_event_hooks({window::on_window_event});
        EXPECT_TRUE(app.create_window(shell::WindowConfig{}));
        main = platform.windows.back();
    }

    // Creates the tray on the call, so a test uses it once and keeps the reference. A second call
    // would not meet the expected count of one.
    testing::FakeTray& tray() {
        EXPECT_TRUE(create_tray(app));
        EXPECT_EQ(platform.trays.size(), 1u);
        return *platform.trays.back();
    }
};

TEST(TrayIcon, made_with_its_id_texts_icon_and_two_item_menu) {
    Fixture f;
    testing::FakeTray& tray = f.tray();
    // The app must hand out the very object the platform made, under the id "main".
    EXPECT_EQ(f.app.tray("main"), &tray);
    EXPECT_EQ(tray.desc.id, "main");
    EXPECT_EQ(tray.desc.title, "Brindlewick");
    EXPECT_EQ(tray.desc.tooltip, "Brindlewick");
    ASSERT_TRUE(tray.desc.icon);
    EXPECT_EQ(tray.desc.icon->width, 32u);
    EXPECT_EQ(tray.desc.icon->height, 32u);
    EXPECT_EQ(tray.desc.icon->rgba, icon_32().rgba);
    std::vector<std::string> menu;
    for (const auto& item : tray.desc.menu) {
        menu.push_back(item.id + " " + item.text + (item.enabled ? "" : " (disabled)") +
                       (item.checked ? " (check)" : ""));
    }
    EXPECT_EQ(menu, (std::vector<std::string>{"show Open Brindlewick",
                                              "autostart Start at Login (check)", "quit Quit"}));
}

TEST(TrayIcon, without_a_default_window_icon_the_tray_has_no_image) {
    Fixture f{platform::RgbaImage{}};
    EXPECT_FALSE(f.tray().desc.icon);
}

TEST(TrayIcon, a_tray_the_platform_cannot_make_fails_with_its_error) {
    Fixture f;
    f.platform.fail_trays = true;
    auto made = create_tray(f.app);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, "no tray in the fake platform");
    // A failed creation must not leave an entry registered under the id.
    EXPECT_EQ(f.app.tray("main"), nullptr);
}

TEST(TrayIcon, show_item_and_left_click_bring_the_hidden_main_window_forward) {
    const std::pair<const char*, std::function<void(testing::FakeTray&)>> triggers[] = {
        {"show item", [](testing::FakeTray& t) { t.desc.on_menu_item("show"); }},
        {"left click", [](testing::FakeTray& t) { t.desc.on_click(platform::MouseButton::left); }},
    };
    for (const auto& [name, trigger] : triggers) {
        // Each trigger gets a fresh fixture, so the second cannot pass on state left by the first.
        Fixture f;
        testing::FakeTray& tray = f.tray();
        // With the tray present, a close request hides the window, which gives the trigger
        // something to bring back.
        f.main->request_close();
        f.main->minimized = true;
        // Drops the calls made so far, so the log below holds just what the trigger caused, in its
        // exact order.
        f.main->calls.clear();
        trigger(tray);
        EXPECT_EQ(f.main->calls, (std::vector<std::string>{"show", "unminimize", "focus"})) << name;
        EXPECT_TRUE(f.main->visible) << name;
        EXPECT_FALSE(f.main->minimized) << name;
        EXPECT_TRUE(f.main->focused) << name;
    }
}

TEST(TrayIcon, right_and_middle_clicks_and_unknown_items_leave_the_window_alone) {
    Fixture f;
    testing::FakeTray& tray = f.tray();
    f.main->request_close();
    f.main->calls.clear();
    tray.desc.on_click(platform::MouseButton::right);
    tray.desc.on_click(platform::MouseButton::middle);
    // The menu's ids are show, autostart and quit, so "open" and the empty id match nothing and
    // must be ignored.
    tray.desc.on_menu_item("open");
    tray.desc.on_menu_item("");
    EXPECT_TRUE(f.main->calls.empty());
    EXPECT_FALSE(f.main->visible);
}

// Records the run events it sees and chooses the tray's quit item once the
// shell is set up.
class QuitThroughTray final : public shell::Service {
public:
    // Keeps a reference to the caller's log, which therefore has to outlive the service.
    explicit QuitThroughTray(std::vector<std::string>& log) : m_log(log) {}
    std::string_view name() const override { return "quit-through-tray"; }
    void on_run_event(shell::App& app, const shell::RunEvent& event) override {
        if (event.kind == shell::RunEvent::Kind::ready) {
            m_log.push_back("ready");
            // Runs after the set-up hook, which follows the ready event.
            app.post([&app, this] {
                // The tray is looked up when the posted task runs. At the ready event itself the
                // set-up hook has not created it yet, and the lookup would find nothing.
                auto* tray = dynamic_cast<testing::FakeTray*>(app.tray("main"));
                m_log.push_back(tray ? "quit item" : "no tray");
                if (tray)
                    tray->desc.on_menu_item("quit");
            });
        } else if (event.kind == shell::RunEvent::Kind::exit) {
            // Notes whether the tray is still registered when the exit event arrives.
            m_log.push_back("exit " + std::to_string(event.exit_status) +
                            (app.tray("main") ? " with tray" : " without tray"));
        }
    }

private:
    std::vector<std::string>& m_log;
};

// One run with the tray's set-up hook and a service that quits through the
// tray's menu, logging what it sees.
shell::RunOutcome run_with_tray(testing::FakePlatform& platform, std::vector<std::string>& log) {
    auto builder = shell::Builder::create();
    // An ASSERT macro cannot be used in a function that returns a value, so the failure is
    // recorded here and the early return keeps the builder from being dereferenced.
    EXPECT_TRUE(builder);
    if (!builder)
        return {1, "no builder"};
    builder->add_service(std::make_unique<QuitThroughTray>(log)).set_setup_hook(create_tray);
    shell::Context context;
    context.config.windows.push_back(shell::WindowConfig{});
    return builder->run(std::move(context), platform);
}

TEST(TrayIcon, quit_item_ends_the_run_with_status_zero_after_the_exit_event) {
    std::vector<std::string> log;
    testing::FakePlatform platform;
    const shell::RunOutcome outcome = run_with_tray(platform, log);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(outcome.fatal_message);
    // The tray is still there during the exit event, so services can reach it while they shut
    // down.
    EXPECT_EQ(log, (std::vector<std::string>{"ready", "quit item", "exit 0 with tray"}));
}

TEST(TrayIcon, setup_failure_is_fatal_with_the_tray_error) {
    std::vector<std::string> log;
    testing::FakePlatform platform;
    platform.fail_trays = true;
    const shell::RunOutcome outcome = run_with_tray(platform, log);
    EXPECT_NE(outcome.status, 0);
    EXPECT_EQ(outcome.fatal_message, "Failed to setup app: no tray in the fake platform");
    // The service sees ready, then set-up fails: the posted quit task does not run and no exit
    // event is logged.
    EXPECT_EQ(log, (std::vector<std::string>{"ready"}));
}

}  // namespace
}  // namespace bw::tray
