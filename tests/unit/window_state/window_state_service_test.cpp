/*
 * Checks how saved window state is loaded, applied, updated and written, using a fake platform
 * instead of a desktop. A record usually starts as a file on disk, is read while Fixture sets up
 * the service, and is applied when make_main creates the window, whose fake notes the steps in
 * calls. Events and close requests then change the service's table, which record() reads back,
 * while CommandCaller reaches the same service through the dispatcher. Screens and positions_known
 * have to be set before make_main when the restore during creation should see them. The last test
 * runs a whole application through shell::Builder and reads the file left at exit.
 */
#include "services/window_state/window_state_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "bridge/dispatch.hpp"
#include "fakes/fake_platform.hpp"
#include "services/window_state/file_store.hpp"
#include "shell/builder.hpp"

namespace bw::window_state {
namespace {

namespace fs = std::filesystem;
using platform::WindowEventKind;
using shell::InvokeResponse;
using shell::Json;

constexpr const char* identifier = "com.example.tester";

class TempDir {
public:
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // and not a literal. The result is a new directory with a name of its own, which keeps
    // fixtures alive at the same time apart.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "bw-window-state-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A file that cannot be opened gives an empty string, not an error, so a caller that needs the
// file has to check the text it gets.
std::string slurp(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The single window is 1200 by 820, and the tests that expect a freshly measured size rely on
// these two numbers.
shell::Context test_context() {
    shell::Context context;
    context.config.identifier = identifier;
    shell::WindowConfig main;
    main.label = "main";
    main.width = 1200;
    main.height = 820;
    context.config.windows = {main};
    return context;
}

// Geometry and work area are the same rectangle, as on a screen without panels. Tests where the
// two differ fill in the monitor themselves.
platform::Monitor screen(double x, double y, double width, double height, double scale = 1) {
    return {"screen", {{x, y}, {width, height}}, {{x, y}, {width, height}}, scale, false};
}

// The service in an application on the fake platform, with its file in a
// temporary configuration directory.
struct Fixture {
    // Without a file nothing is created under the configuration directory, which lets later checks
    // tell whether the service made it. A given file has to be on disk before the service is built
    // and initialized, since the table is expected to reflect it right after init.
    explicit Fixture(std::optional<std::string> file = std::nullopt) {
        platform.config_dir = home.path / "config";
        platform.screens = {screen(0, 0, 1920, 1080)};
        if (file) {
            fs::create_directories(state_path().parent_path());
            std::ofstream(state_path(), std::ios::binary) << *file;
        }
        std::vector<std::unique_ptr<shell::Service>> services;
        services.push_back(std::make_unique<WindowStateService>());
        app.emplace(platform, test_context(), "key", std::move(services), 2);
        EXPECT_TRUE(service().init(*app));
    }

    WindowStateService& service() {
        // The cast is unchecked. It holds because the service registered above is the only one and
        // answers to this name.
        return static_cast<WindowStateService&>(*app->service("window-state"));
    }
    fs::path state_path() const { return platform.config_dir / identifier / ".window-state.json"; }

    // The restore has already run when this returns, so calls holds its steps. The newest window
    // is the last in the platform's list, and the reference stays useful only while the platform
    // keeps that window.
    testing::FakeWindow& make_main() {
        EXPECT_TRUE(app->create_window(app->config().windows.front()));
        return *platform.windows.back();
    }

    WindowRecord record(const std::string& label = "main") {
        // The table is copied first and found points into that copy, so the record has to be
        // returned by value. A missing label fails the test but still gives a default record, so
        // the caller goes on without a null pointer.
        StateTable table = service().table();
        WindowRecord* found = table.find(label);
        EXPECT_TRUE(found) << label;
        return found ? *found : WindowRecord{};
    }

    // Members are destroyed in reverse order: the application goes first, then the platform it was
    // built on, and the directory is removed last. Moving app above platform would leave it with a
    // destroyed platform during its own teardown.
    TempDir home;
    testing::FakePlatform platform;
    std::optional<shell::App> app;
};

// The text comes from the service's own writer, so the tests do not depend on the layout of the
// file. The records passed in list width, height, x, y, previous x, previous y, then maximized,
// visible, decorated and fullscreen, with an optional logical flag at the end.
std::string file_with_main(const WindowRecord& r) {
    StateTable table;
    table.set("main", r);
    return write_state_file(table).value();
}

TEST(WindowStateService, saved_record_is_applied_in_order_in_physical_pixels) {
    Fixture f(file_with_main({1000, 700, 100, 50, 0, 0, false, true, true, false}));
    testing::FakeWindow& main = f.make_main();
    // The whole sequence is compared, so an added, dropped or reordered step fails here.
    // Fullscreen appears although the record has it false: the step sets the state either way.
    EXPECT_EQ(main.calls, (std::vector<std::string>{"decorations", "move", "resize", "fullscreen",
                                                    "show", "focus"}));
    EXPECT_EQ(main.position.x, 100);
    EXPECT_EQ(main.position.y, 50);
    EXPECT_EQ(main.desc.size.width, 1000);
    EXPECT_EQ(main.desc.size.height, 700);

    // On a screen scaled by two, the same physical pixels are half as many
    // logical ones.
    Fixture scaled(file_with_main({1000, 700, 100, 50, 0, 0, false, true, true, false}));
    // 960 by 540 logical pixels at scale 2 are the same 1920 by 1080 physical ones as before. The
    // record's 100, 50 becomes 50, 25 and its 1000 by 700 becomes 500 by 350.
    scaled.platform.screens = {screen(0, 0, 960, 540, 2)};
    platform::WindowSpec spec;
    spec.label = "main";
    // Built by hand rather than by make_main, because make_main restores during creation, before a
    // test could set the scale.
    testing::FakeWindow other_main(spec, {}, {});
    other_main.scale = 2;
    testing::FakeWindow* window = &other_main;
    ASSERT_TRUE(scaled.service().restore(*scaled.app, *window, all_flags));
    EXPECT_EQ(window->position.x, 50);
    EXPECT_EQ(window->position.y, 25);
    EXPECT_EQ(window->desc.size.width, 500);
    EXPECT_EQ(window->desc.size.height, 350);
}

TEST(WindowStateService, a_window_keeps_its_logical_size_and_place_across_scales) {
    // The last value marks the record as logical, so its numbers are used without dividing by the
    // scale: 1000 by 700 at 100, 80 is expected at scale 1 and at scale 2 alike.
    WindowRecord saved{1000, 700, 100, 80, 0, 0, false, true, true, false, true};
    for (double scale : {1.0, 2.0}) {
        Fixture f(file_with_main(saved));
        // The desktop in logical pixels, as the toolkit gives it at any scale.
        f.platform.screens = {screen(0, 0, 1920 / scale, 1080 / scale, scale)};
        // Both rectangles are set to 1920 by 1080 whatever the scale, replacing the divided size
        // given just above. At scale 2 this leaves room for the saved 1000 by 700, which would not
        // fit a work area of 960 by 540.
        f.platform.screens.front().geometry = {{0, 0}, {1920, 1080}};
        f.platform.screens.front().work_area = {{0, 0}, {1920, 1080}};
        testing::FakeWindow& main = f.make_main();
        main.scale = scale;
        // Creation has already restored the window once, before its scale was set. Clearing place
        // and size makes sure that the values checked below come from the second restore.
        main.position = {};
        main.desc.size = {};
        ASSERT_TRUE(f.service().restore(*f.app, main, all_flags));
        EXPECT_EQ(std::tuple(main.position.x, main.position.y, main.desc.size.width,
                             main.desc.size.height),
                  std::tuple(100.0, 80.0, 1000.0, 700.0))
            << scale;
        // What the window reads back at this scale is saved as it is.
        main.position = {120, 80};
        // Only a move is reported, so x and y change to 120, 80 while the size stays 1000 by 700.
        // The record has to remain logical, or the next restore would divide these numbers by the
        // scale.
        main.on_event(main, {WindowEventKind::moved, {}, main.position});
        const WindowRecord now = f.record();
        EXPECT_EQ(std::tuple(now.x, now.y, now.width, now.height, now.logical),
                  std::tuple(120, 80, 1000u, 700u, true))
            << scale;
    }
}

// The limit is the work area, not the full screen: 1040 instead of 1080 high on the first screen,
// 492 instead of 512 on the second. 4294967295 is the largest 32-bit unsigned value and shows that
// the arithmetic does not wrap around. The last row already fits and has to come back unchanged.
TEST(WindowStateService, a_saved_size_larger_than_the_work_area_is_fitted_to_it) {
    // (saved width, saved height, position on the second screen, fitted size)
    const struct {
        std::uint32_t width, height;
        bool on_second;
        double fitted_width, fitted_height;
    } cases[] = {
        {30000, 30000, false, 1920, 1040}, {4294967295u, 4294967295u, false, 1920, 1040},
        {30000, 500, true, 640, 492},      {800, 30000, true, 640, 492},
        {1000, 700, false, 1000, 700},
    };
    for (const auto& c : cases) {
        // The saved place decides which work area applies. 2000 lies between 1920 and 2560, the
        // span of the second screen, and 10 lies on the first.
        const std::int32_t x = c.on_second ? 2000 : 10;
        Fixture f(file_with_main({c.width, c.height, x, 20, 0, 0, false, true, true, false}));
        // Work areas without their panels, in logical pixels: 40 at the
        // bottom of the first screen, 20 at the top of the second.
        f.platform.screens = {
            {"first", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1, true},
            {"second", {{1920, 0}, {640, 512}}, {{1920, 20}, {640, 492}}, 2, false},
        };
        testing::FakeWindow& main = f.make_main();
        EXPECT_EQ(main.desc.size.width, c.fitted_width) << c.width << "x" << c.height;
        EXPECT_EQ(main.desc.size.height, c.fitted_height) << c.width << "x" << c.height;
    }
}

// For a maximized record the window is moved to the previous position, 240, 130, and not to x and
// y, which are 0, 0 here. Move and resize come before maximize, so the window has its normal
// rectangle before it is enlarged.
TEST(WindowStateService, a_window_saved_maximized_comes_back_maximized_over_its_earlier_place) {
    Fixture f(file_with_main({900, 650, 0, 0, 240, 130, true, true, true, false}));
    testing::FakeWindow& main = f.make_main();
    EXPECT_EQ(main.calls, (std::vector<std::string>{"decorations", "move", "resize", "maximize",
                                                    "fullscreen", "show", "focus"}));
    EXPECT_EQ(main.position.x, 240);
    EXPECT_EQ(main.position.y, 130);
    EXPECT_TRUE(main.maximized);
}

// The only screen ends at 1920 by 1080, so a window at 5000, 4000 would be out of sight. The move
// step is left out altogether, while size and decorations are still applied.
TEST(WindowStateService, a_rectangle_on_no_monitor_keeps_its_size_and_leaves_the_place_alone) {
    Fixture f(file_with_main({1000, 700, 5000, 4000, 0, 0, false, true, false, false}));
    testing::FakeWindow& main = f.make_main();
    EXPECT_EQ(main.calls,
              (std::vector<std::string>{"decorations", "resize", "fullscreen", "show", "focus"}));
    EXPECT_EQ(main.desc.size.width, 1000);
    EXPECT_FALSE(main.desc.decorations);
}

TEST(WindowStateService, the_first_failing_step_ends_the_restore_and_creation_goes_on) {
    Fixture f(file_with_main({1000, 700, 100, 50, 0, 0, false, true, true, false}));
    auto& window = f.make_main();
    // The restore ran during creation; run it again with a failing step.
    window.calls.clear();
    // The fake still notes a failing call, so resize is the last entry expected. Fullscreen, show
    // and focus must not follow it, and the caller gets the message of the step that failed.
    window.failing = {"resize"};
    auto restored = f.service().restore(*f.app, window, all_flags);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message, "resize failed");
    EXPECT_EQ(window.calls, (std::vector<std::string>{"decorations", "move", "resize"}));
}

TEST(WindowStateService, no_record_or_the_default_record_measures_and_shows_the_window) {
    // A stored record equal to the default is treated like a missing one: no decorations, move or
    // resize step runs, and the record is filled from the window, giving the configured 1200 by
    // 820.
    for (auto file : {std::optional<std::string>{}, std::optional(file_with_main({}))}) {
        Fixture f(file);
        testing::FakeWindow& main = f.make_main();
        EXPECT_EQ(main.calls, (std::vector<std::string>{"show", "focus"}));
        const WindowRecord measured = f.record();
        EXPECT_EQ(measured.width, 1200u);
        EXPECT_EQ(measured.height, 820u);
        EXPECT_TRUE(measured.visible);
        EXPECT_TRUE(measured.decorated);
        EXPECT_FALSE(measured.maximized);
    }
}

TEST(WindowStateService, a_damaged_file_gives_an_empty_table) {
    // A width of -1 does not fit the unsigned field. The damage is not fatal: init still succeeds
    // in the fixture, and the window is then shown as on a first run.
    Fixture f(std::string(R"({"main": {"width": -1}})"));
    EXPECT_TRUE(f.service().table().empty());
    testing::FakeWindow& main = f.make_main();
    EXPECT_EQ(main.calls, (std::vector<std::string>{"show", "focus"}));
}

TEST(WindowStateService, moves_and_resizes_are_recorded_unless_minimized_or_maximized) {
    Fixture f;
    testing::FakeWindow& main = f.make_main();
    // An event carries both a size and a position. The calls below leave the one that does not
    // belong to the kind empty, so recording the wrong one would show up as zeros.
    auto event = [&](WindowEventKind kind, platform::Size size, platform::Position position) {
        main.on_event(main, {kind, size, position});
    };
    event(WindowEventKind::moved, {}, {300, 200});
    event(WindowEventKind::moved, {}, {310, 220});
    WindowRecord r = f.record();
    // A move shifts the old place into the previous one: after 300, 200 and then 310, 220 the
    // record holds 310, 220 with 300, 200 behind it. That pair is what a maximized window is
    // restored to.
    EXPECT_EQ(std::tuple(r.x, r.y, r.prev_x, r.prev_y), std::tuple(310, 220, 300, 200));

    event(WindowEventKind::resized, {1000, 0}, {});
    r = f.record();
    EXPECT_EQ(std::pair(r.width, r.height), std::pair(1000u, 0u));  // zero is stored too

    // The place and size reported while minimized are not those of the normal window. If they were
    // recorded, the next restore would bring back a tiny window far off the screen.
    main.minimized = true;
    event(WindowEventKind::moved, {}, {-32000, -32000});
    event(WindowEventKind::resized, {160, 28}, {});
    main.minimized = false;
    main.maximized = true;
    event(WindowEventKind::resized, {1920, 1080}, {});
    r = f.record();
    EXPECT_EQ(std::tuple(r.x, r.y, r.width, r.height), std::tuple(310, 220, 1000u, 0u));

    // Without decorations the window is not asked, and counts as not maximized.
    main.desc.decorations = false;
    // The fake still says it is maximized, yet this resize is recorded. The same event was dropped
    // a moment ago, when the window had decorations.
    event(WindowEventKind::resized, {1920, 1080}, {});
    EXPECT_EQ(f.record().width, 1920u);
}

TEST(WindowStateService, moves_caused_by_a_restore_are_not_recorded) {
    Fixture f(file_with_main({1000, 700, 100, 50, 0, 0, false, true, true, false}));
    testing::FakeWindow& main = f.make_main();
    // The fake raises these events from inside the restore's own move and resize calls. The
    // service has to ignore them while it restores, or 999, 999 and 10 by 10 would replace the
    // record being applied.
    main.on_call = [&main](const std::string& name) {
        if (name == "move")
            main.on_event(main, {WindowEventKind::moved, {}, {999, 999}});
        if (name == "resize")
            main.on_event(main, {WindowEventKind::resized, {10, 10}, {}});
    };
    ASSERT_TRUE(f.service().restore(*f.app, main, all_flags));
    const WindowRecord r = f.record();
    EXPECT_EQ(std::tuple(r.x, r.y, r.width, r.height), std::tuple(100, 50, 1000u, 700u));
}

TEST(WindowStateService, close_request_reads_the_window_into_memory_only) {
    Fixture f;
    testing::FakeWindow& main = f.make_main();
    // Place and size are changed without an event, so the values found afterwards can only come
    // from the service reading the window when it is asked to close.
    main.position = {40, 30};
    main.desc.size = {1100, 750};
    main.request_close();
    WindowRecord r = f.record();
    EXPECT_EQ(std::tuple(r.x, r.y, r.width, r.height), std::tuple(40, 30, 1100u, 750u));
    EXPECT_FALSE(fs::exists(f.state_path()));

    // A close request while minimized keeps the last normal size and position.
    main.minimized = true;
    main.position = {-32000, -32000};
    main.desc.size = {160, 28};
    main.request_close();
    r = f.record();
    EXPECT_EQ(std::tuple(r.x, r.y, r.width, r.height), std::tuple(40, 30, 1100u, 750u));
}

// Calls a window-state command through the page bridge's dispatcher, from a
// local page of the main window that the test tables grant it to.
struct CommandCaller {
    // The key, the command prefix and the window label given here and in grants() have to match
    // those that call() sends, or the dispatcher would not let the command through to the service.
    explicit CommandCaller(Fixture& fixture)
        : f(fixture),
          tables(grants(), {}, {}, false),
          dispatcher("KEY", tables, parse("brindlewick-app://localhost/"),
                     parse("brindlewick-app://localhost/"), plugins,
                     [](shell::Invocation&) { return false; }) {
        // The handler keeps a pointer to this object, so a CommandCaller must stay where it was
        // built. The tests use it as a temporary, which lives until call() has returned.
        plugins.register_plugin("window-state", [this](shell::Invocation& call) {
            return f.service().handle_command(*f.app, call);
        });
    }

    // Keys are the full command names, such as "plugin:window-state|filename". A further command
    // used in a test needs an entry here first.
    static acl::CommandTable grants() {
        acl::CommandTable table;
        for (const char* command : {"save_window_state", "restore_state", "filename"}) {
            table[std::string("plugin:window-state|") + command] = {
                acl::GrantEntry{acl::local_context(), {"main"}, {}, std::nullopt}};
        }
        return table;
    }
    static url::Url parse(std::string_view text) { return url::parse(text).value(); }

    // The answer; runs the main loop until it comes when it is not immediate.
    InvokeResponse call(const std::string& command, Json args) {
        bridge::InvokeRequest request;
        request.cmd = "plugin:window-state|" + command;
        request.origin = parse("brindlewick-app://localhost");
        request.body = std::move(args);
        request.invoke_key = "KEY";
        // The answer is shared between this function and the callback, so the callback has valid
        // storage to write to even if it runs after this call has given up waiting.
        auto answer = std::make_shared<std::optional<InvokeResponse>>();
        // The callback may run inside dispatch or later from the main loop. The loop is entered
        // only if nothing has arrived yet, because after an immediate answer no second one would
        // come to end it.
        dispatcher.dispatch(std::move(request), {"main", "main", {}},
                            [this, answer](InvokeResponse response) {
                                *answer = std::move(response);
                                f.platform.quit(0);
                            });
        if (!*answer)
            f.platform.run();
        return answer->value_or(InvokeResponse::fail("(no answer)"));
    }

    // Members are initialized in this order, whatever the constructor's list says. The dispatcher
    // is built from tables and plugins and therefore has to stay below them.
    Fixture& f;
    acl::Tables tables;
    bridge::PluginStore plugins;
    bridge::Dispatcher dispatcher;
};

// An error travels as a JSON string, so it is parsed to drop the quotes and escapes before
// comparing. Any other kind of answer gives a fixed text that makes the comparison fail readably.
std::string error_text(const InvokeResponse& response) {
    if (response.kind != InvokeResponse::Kind::error)
        return "(not an error)";
    return Json::parse(response.json).get<std::string>();
}

// A Wayland session neither tells nor takes window positions: the saved place
// stays in the file for a later X11 session, the rest is restored and saved.
TEST(WindowStateService, a_session_without_positions_keeps_the_saved_place) {
    Fixture f(file_with_main({900, 650, 100, 50, 20, 10, false, true, true, false}));
    f.platform.positions_known = false;
    testing::FakeWindow& main = f.make_main();
    EXPECT_EQ(main.calls,
              (std::vector<std::string>{"decorations", "resize", "fullscreen", "show", "focus"}));
    EXPECT_EQ(main.desc.size.width, 900);

    // The reported 0, 0 could overwrite the saved place in three ways: by this event, by the close
    // request and by the fresh reading of the save command. The file must still hold 100, 50 and
    // 20, 10 after all three, while the new size of 1000 by 700 is accepted.
    main.on_event(main, {WindowEventKind::moved, {}, {0, 0}});
    main.desc.size = {1000, 700};
    main.on_event(main, {WindowEventKind::resized, {1000, 700}, {}});
    main.position = {0, 0};
    main.request_close();
    const InvokeResponse answer = CommandCaller(f).call("save_window_state", Json::object());
    ASSERT_EQ(answer.kind, InvokeResponse::Kind::ok_json) << answer.json;
    auto saved = parse_state_file(slurp(f.state_path()));
    ASSERT_TRUE(saved);
    const WindowRecord& r = saved->entries().front().second;
    EXPECT_EQ(std::tuple(r.x, r.y, r.prev_x, r.prev_y, r.width, r.height),
              std::tuple(100, 50, 20, 10, 1000u, 700u));

    // Saved maximized: maximized again, with no move.
    Fixture maximized(file_with_main({900, 650, 100, 50, 20, 10, true, true, true, false}));
    maximized.platform.positions_known = false;
    testing::FakeWindow& other = maximized.make_main();
    EXPECT_EQ(other.calls, (std::vector<std::string>{"decorations", "resize", "maximize",
                                                     "fullscreen", "show", "focus"}));
}

TEST(WindowStateCommands, filename_answers_the_configured_name) {
    Fixture f;
    const InvokeResponse answer = CommandCaller(f).call("filename", Json::object());
    ASSERT_EQ(answer.kind, InvokeResponse::Kind::ok_json);
    // The answer is compared as raw JSON, hence the quotes inside the expected text.
    EXPECT_EQ(answer.json, "\".window-state.json\"");
}

// The second case also names a window that does not exist, yet the error is about the flags, which
// shows that they are checked first. The save must stop before it creates even the directory for
// the file.
TEST(WindowStateCommands, invalid_flags_are_refused_before_anything_else) {
    const struct {
        const char* command;
        Json args;
    } cases[] = {
        {"save_window_state", {{"flags", 64}}},
        {"restore_state", {{"label", "nobody"}, {"flags", 64}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.make_main();
        EXPECT_EQ(error_text(CommandCaller(f).call(c.command, c.args)),
                  "Invalid state flags bits: 64")
            << c.command;
        EXPECT_FALSE(fs::exists(f.state_path())) << c.command;
        EXPECT_FALSE(fs::exists(f.state_path().parent_path())) << c.command;
    }
}

TEST(WindowStateCommands, restore_state_names_the_missing_window) {
    Fixture f;
    f.make_main();
    EXPECT_EQ(error_text(CommandCaller(f).call("restore_state", {{"label", "ghost"}})),
              "Couldn't find window with label: ghost");
}

TEST(WindowStateCommands, restore_state_applies_the_record_with_the_given_flags) {
    Fixture f(file_with_main({1000, 700, 100, 50, 0, 0, false, true, true, false}));
    testing::FakeWindow& main = f.make_main();
    // Creation has already run a full restore. Without clearing its steps, the list below could
    // not show that these flags select move and resize alone.
    main.calls.clear();
    const InvokeResponse answer =
        CommandCaller(f).call("restore_state", {{"label", "main"}, {"flags", size | position}});
    ASSERT_EQ(answer.kind, InvokeResponse::Kind::ok_json) << answer.json;
    EXPECT_EQ(main.calls, (std::vector<std::string>{"move", "resize"}));
}

TEST(WindowStateCommands, save_window_state_writes_fresh_readings_in_a_private_directory) {
    Fixture f;
    testing::FakeWindow& main = f.make_main();
    // No event announces this place, so finding 64, 48 in the file shows that the command reads
    // the window again instead of writing the table as it stands.
    main.position = {64, 48};
    const InvokeResponse answer = CommandCaller(f).call("save_window_state", Json::object());
    ASSERT_EQ(answer.kind, InvokeResponse::Kind::ok_json) << answer.json;
    auto saved = parse_state_file(slurp(f.state_path()));
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 1u);
    const WindowRecord& r = saved->entries().front().second;
    EXPECT_EQ(std::tuple(r.x, r.y, r.width, r.height), std::tuple(64, 48, 1200u, 820u));
    // The suffix is added to a copy of the path. A finished save must leave no temporary file
    // beside the real one.
    EXPECT_FALSE(fs::exists(fs::path(f.state_path()) += ".tmp"));
    // The fixture got no file, so neither directory existed before the save and the service made
    // both. Each has to be open to its owner only; the mask keeps just the permission bits of the
    // mode.
    for (const fs::path& made : {f.platform.config_dir, f.state_path().parent_path()}) {
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
}

TEST(WindowStateCommands, a_failing_write_is_reported_and_leaves_the_old_file) {
    Fixture f(file_with_main({1000, 700, 100, 50, 0, 0, false, true, true, false}));
    f.make_main();
    const std::string before = slurp(f.state_path());
    // A directory in the temporary file's place makes the write fail.
    fs::create_directory(fs::path(f.state_path()) += ".tmp");
    const InvokeResponse answer = CommandCaller(f).call("save_window_state", Json::object());
    // The write fails at the temporary file, before the real one is touched, so the earlier
    // content has to be there byte for byte.
    EXPECT_NE(error_text(answer).find("cannot create"), std::string::npos) << answer.json;
    EXPECT_EQ(slurp(f.state_path()), before);
}

// The orderly exit, by Quit or by a termination signal, saves the table.
TEST(WindowStateExit, first_run_writes_one_measured_main_record_at_exit) {
    // Zero stands for a plain exit request, the others for termination signals. No real signal is
    // raised: the hook calls the platform's termination callback directly.
    for (int signal_number : {0, SIGTERM, SIGINT, SIGHUP}) {
        TempDir home;
        testing::FakePlatform platform;
        platform.config_dir = home.path;
        auto builder = shell::Builder::create();
        ASSERT_TRUE(builder);
        builder->add_service(std::make_unique<WindowStateService>());
        // The exit is requested during setup, so the run ends without any window event. The record
        // of 1200 pixels width therefore has to come from measuring the window, not from a
        // reported resize.
        builder->set_setup_hook([&platform, signal_number](shell::App& app) -> Result<void> {
            if (signal_number == 0) {
                app.exit(0);
            } else {
                platform.termination(signal_number);
            }
            return success();
        });
        const shell::RunOutcome outcome = builder->run(test_context(), platform);
        // A termination signal counts as an orderly end here, so the status is 0 for the signals
        // as well.
        EXPECT_EQ(outcome.status, 0) << signal_number;
        const std::string written = slurp(home.path / identifier / ".window-state.json");
        auto saved = parse_state_file(written);
        ASSERT_TRUE(saved) << signal_number << ": " << written;
        ASSERT_EQ(saved->size(), 1u);
        EXPECT_EQ(saved->entries().front().first, "main");
        EXPECT_EQ(saved->entries().front().second.width, 1200u);
    }
}

}  // namespace
}  // namespace bw::window_state
