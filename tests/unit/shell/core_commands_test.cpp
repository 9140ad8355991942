/*
 * Sends commands to the shell's built-in plugins as a page would and checks the JSON that comes
 * back. The fixture creates two windows, `main` and `tool`, on a fake platform, and its run helper
 * wraps a plugin, a command, arguments and a calling window into an Invocation for
 * handle_core_command. Each call gives an Outcome that tells apart a command not handled, a value
 * and an error. Tests alter the fake's screens, cursor, web view bounds or failures, then issue a
 * command and look at the answer or at the calls the window recorded.
 */
#include "shell/core_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_platform.hpp"
#include "support/semver.hpp"

namespace bw::shell {
namespace {

// The fake platform with monitors and a pointer.
class ScreenPlatform final : public platform::Platform {
public:
    // Passes on to the fake what the tests do not need to control. Platform is an interface, so
    // the calls are forwarded one by one.
    void post(std::function<void()> task) override { fake.post(std::move(task)); }
    bool on_main_thread() const override { return fake.on_main_thread(); }
    int run() override { return fake.run(); }
    void quit(int status) override { fake.quit(status); }
    Result<void> register_scheme(const std::string& scheme,
                                 platform::SchemeHandler handler) override {
        return fake.register_scheme(scheme, std::move(handler));
    }
    Result<std::unique_ptr<platform::Window>> create_window(
        const platform::WindowSpec& desc, platform::WebViewSpec web,
        platform::WindowEventCallback cb) override {
        return fake.create_window(desc, std::move(web), std::move(cb));
    }
    Result<std::unique_ptr<platform::Tray>> create_tray(platform::TraySpec desc) override {
        return fake.create_tray(std::move(desc));
    }
    // The monitors and the cursor come from the public fields below, which a test may change
    // between two commands.
    std::vector<platform::Monitor> monitors() const override { return screens; }
    std::optional<platform::Position> cursor_position() const override { return cursor; }
    std::filesystem::path user_config_dir() const override { return fake.user_config_dir(); }
    void show_about(const std::string& name, const std::string& version) override {
        fake.show_about(name, version);
    }

    testing::FakePlatform fake;
    std::vector<platform::Monitor> screens;
    // Empty at first, which stands for a platform that cannot tell where the pointer is.
    std::optional<platform::Position> cursor;
};

// Keeps `handled` and `response` apart, so a test can notice an answer to a command that the
// handler claims not to know.
struct Outcome {
    bool handled = false;
    std::optional<InvokeResponse> response;

    // Also false when there was no response at all.
    bool ok() const { return response && response->kind == InvokeResponse::Kind::ok_json; }
    // Needs a response to be present. It parses whatever text is there, an error's too, so check
    // ok() first where that matters.
    Json value() const { return Json::parse(response->json); }
    // The error text, or "(no error)".
    std::string error() const {
        if (!response || response->kind != InvokeResponse::Kind::error) {
            return "(no error)";
        }
        // An error travels as a JSON string, so it is parsed to remove the quotes and escapes
        // before a test compares it.
        return Json::parse(response->json).get<std::string>();
    }
};

Context test_context() {
    Context context;
    // The product name differs from the package name below, so the `name` query shows which of the
    // two is used.
    context.config.product_name = "Product";
    context.config.identifier = "org.example.tester";
    context.package.name = "Packaged";
    context.package.version = *semver::Version::parse("2.3.4");
    WindowConfig main;
    main.label = "main";
    main.title = "Main title";
    main.width = 1200;
    main.height = 820;
    WindowConfig tool;
    tool.label = "tool";
    tool.title = "Tools";
    tool.width = 300;
    tool.height = 200;
    // `tool` differs from `main` in title, size and these flags, so an answer from the wrong
    // window cannot pass for the right one.
    tool.closable = false;
    tool.maximizable = false;
    tool.alwaysOnTop = true;
    context.config.windows = {main, tool};
    return context;
}

class CoreCommands : public ::testing::Test {
protected:
    // Creates the windows directly on the app, without running a loop. The checks use EXPECT
    // because the ASSERT macros return from the function, which a constructor does not allow.
    CoreCommands() : app(platform, test_context(), "key", {}, 1) {
        for (const auto& window : app.config().windows) {
            EXPECT_TRUE(app.create_window(window));
        }
    }

    Outcome run(std::string_view plugin, std::string command, InvokeBody body = Json::object(),
                std::string caller = "main") {
        Outcome outcome;
        Invocation call;
        call.command = command;
        // Builds the full name in the form `plugin:window|title`, while `command` keeps only the
        // part after the bar.
        call.full_command = "plugin:" + std::string(plugin) + "|" + command;
        call.body = std::move(body);
        call.window_label = caller;
        call.webview_label = caller;
        // Writes into the local `outcome`, so the handler has to answer before it returns.
        call.respond = [&outcome](InvokeResponse response) { outcome.response = response; };
        outcome.handled = handle_core_command(app, plugin, call);
        return outcome;
    }

    // Gives null for an unknown label, so callers check the pointer before they use it.
    testing::FakeWindow* fake_window(std::string_view label) {
        for (auto* window : platform.fake.windows) {
            if (window->label() == label) {
                return window;
            }
        }
        return nullptr;
    }

    // Must stay ahead of `app`: members are built in this order and destroyed in reverse, and the
    // app uses the platform throughout its life.
    ScreenPlatform platform;
    App app;
};

TEST_F(CoreCommands, serves_its_four_plugins_and_leaves_everything_else_unanswered) {
    // Copied into a vector so that one comparison covers both the names and their order.
    std::vector<std::string_view> names(core_plugin_names().begin(), core_plugin_names().end());
    EXPECT_EQ(names, (std::vector<std::string_view>{"app", "window", "webview", "path"}));
    // Mixes unknown commands of served plugins with plugins that are not served at all. Both have
    // to end the same way, not handled and not answered.
    for (const auto& [plugin, command] :
         std::vector<std::pair<std::string, std::string>>{{"window", "close"},
                                                          {"window", "set_title"},
                                                          {"webview", "print"},
                                                          {"menu", "new"},
                                                          {"event", "listen"},
                                                          {"app", "app_hide"}}) {
        const Outcome outcome = run(plugin, command);
        EXPECT_FALSE(outcome.handled) << plugin << "|" << command;
        EXPECT_FALSE(outcome.response) << plugin << "|" << command;
    }
}

TEST_F(CoreCommands, app_queries_answer_from_the_package_and_configuration) {
    // The name is the package name `Packaged`, not the product name `Product`, while the
    // identifier comes from the configuration.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"version", "2.3.4"},
        {"name", "Packaged"},
        {"identifier", "org.example.tester"},
        {"bundle_type", "app"},
        {"supports_multiple_windows", true},
    };
    for (const auto& [command, expected] : cases) {
        const Outcome outcome = run("app", command);
        ASSERT_TRUE(outcome.ok()) << command << ": " << outcome.error();
        EXPECT_EQ(outcome.value(), expected) << command;
    }
    const Outcome shell = run("app", "shell_version");
    ASSERT_TRUE(shell.ok());
    // Only asks for a well-formed version, so the test survives a change of the shell's own
    // version number.
    EXPECT_TRUE(semver::Version::parse(shell.value().get<std::string>()));

    const Outcome listen =
        run("app", "register_listener", Json{{"event", "x"}, {"handler", "__CHANNEL__:4"}});
    ASSERT_TRUE(listen.ok()) << listen.error();
    EXPECT_EQ(listen.value(), nullptr);
    // The message names the missing key twice, once as the argument and once at the end, and the
    // comparison covers all of it.
    EXPECT_EQ(run("app", "register_listener", Json{{"event", "x"}}).error(),
              "invalid args `handler` for command `register_listener`: command register_listener "
              "missing required key handler");
    EXPECT_EQ(run("app", "remove_listener", Json{{"event", "x"}, {"id", 4}}).value(), nullptr);
}

TEST_F(CoreCommands, window_commands_target_the_calling_window_unless_labelled) {
    // `caller` is the window the command comes from. It is the target as well unless `args` has a
    // label.
    struct Case {
        std::string command;
        Json args;
        std::string caller;
        Json expected;
    };
    // The sizes equal the configured ones because the scale factor is 1.0 here. A theme that is
    // not known is answered with null and not with an error. The list of windows is the same
    // whichever window asks, so `tool` sees `main` too.
    const std::vector<Case> cases = {
        {"title", Json::object(), "main", "Main title"},
        {"title", Json::object(), "tool", "Tools"},
        {"title", {{"label", "tool"}}, "main", "Tools"},
        {"inner_size", Json::object(), "main", {{"width", 1200}, {"height", 820}}},
        {"outer_size", {{"label", "tool"}}, "main", {{"width", 300}, {"height", 200}}},
        {"inner_position", Json::object(), "main", {{"x", 0}, {"y", 0}}},
        {"is_closable", Json::object(), "main", true},
        {"is_closable", {{"label", "tool"}}, "main", false},
        {"is_maximizable", Json::object(), "tool", false},
        {"is_minimizable", Json::object(), "tool", true},
        {"is_always_on_top", Json::object(), "tool", true},
        {"is_always_on_top", Json::object(), "main", false},
        {"is_enabled", Json::object(), "main", true},
        {"scale_factor", Json::object(), "main", 1.0},
        {"theme", Json::object(), "main", nullptr},
        {"activity_name", Json::object(), "main", nullptr},
        {"get_all_windows", Json::object(), "tool", {"main", "tool"}},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run("window", c.command, c.args, c.caller);
        ASSERT_TRUE(outcome.handled);
        ASSERT_TRUE(outcome.ok()) << c.command << " from " << c.caller << ": " << outcome.error();
        EXPECT_EQ(outcome.value(), c.expected)
            << c.command << " " << c.args << " from " << c.caller;
    }

    EXPECT_EQ(run("window", "title", Json{{"label", "nope"}}).error(), "window not found");
    // With no label the caller becomes the target, so a caller that does not exist fails in the
    // same way as an unknown label.
    EXPECT_EQ(run("window", "is_visible", Json::object(), "ghost").error(), "window not found");
    // rfind from position 0 can match only at the very start, so this is a prefix test. The
    // wording after the prefix is left open.
    EXPECT_EQ(run("window", "title", Json{{"label", 7}})
                  .error()
                  .rfind("invalid args `label` for command `title`: ", 0),
              0u);
}

TEST_F(CoreCommands, window_operations_act_on_their_target_and_report_failures) {
    auto* main = fake_window("main");
    auto* tool = fake_window("tool");
    ASSERT_TRUE(main != nullptr && tool != nullptr);
    // The order matters, since the recorded calls are compared as a list further down. The window
    // records set_focus under the name `focus`.
    for (const char* command : {"hide", "show", "set_focus", "unminimize"}) {
        const Outcome outcome = run("window", command, Json{{"label", "tool"}});
        ASSERT_TRUE(outcome.ok()) << command << ": " << outcome.error();
        EXPECT_EQ(outcome.value(), nullptr);
    }
    EXPECT_EQ(tool->calls, (std::vector<std::string>{"hide", "show", "focus", "unminimize"}));
    // The commands came from `main` but named `tool`, so the calling window must stay untouched.
    EXPECT_TRUE(main->calls.empty());

    // Makes the fake window refuse this one operation, to show that its error text reaches the
    // page unchanged.
    main->failing = {"hide"};
    EXPECT_EQ(run("window", "hide").error(), "hide failed");

    // Maximising toggles a maximizable window and leaves the others alone.
    EXPECT_TRUE(run("window", "internal_toggle_maximize").ok());
    EXPECT_TRUE(main->maximized);
    EXPECT_TRUE(run("window", "internal_toggle_maximize").ok());
    EXPECT_FALSE(main->maximized);
    // `tool` is configured as not maximizable, yet the command still reports success: having
    // nothing to do is not an error.
    EXPECT_TRUE(run("window", "internal_toggle_maximize", Json::object(), "tool").ok());
    EXPECT_FALSE(tool->maximized);
}

TEST_F(CoreCommands, monitors_and_cursor_are_reported_in_physical_pixels) {
    platform::Monitor wide{"Wide", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1050}}, 1};
    // Position and size are given before scaling, and the last value is the scale factor. The
    // empty name must reach the page as null.
    platform::Monitor dense{"", {{1920, 0}, {1280, 800}}, {{1920, 30}, {1280, 770}}, 2};
    platform.screens = {dense, wide};
    // Each number is the monitor's value times its scale of 2: x 1920 becomes 3840, the size 1280
    // by 800 becomes 2560 by 1600, and the work area's y 30 and height 770 become 60 and 1540.
    const Json dense_json = {
        {"name", nullptr},
        {"size", {{"width", 2560}, {"height", 1600}}},
        {"position", {{"x", 3840}, {"y", 0}}},
        {"workArea",
         {{"position", {{"x", 3840}, {"y", 60}}}, {"size", {{"width", 2560}, {"height", 1540}}}}},
        {"scaleFactor", 2.0},
    };

    const Outcome all = run("window", "available_monitors");
    ASSERT_TRUE(all.ok()) << all.error();
    ASSERT_EQ(all.value().size(), 2u);
    // The monitors keep the order in which the platform lists them, so the dense one comes first
    // here.
    EXPECT_EQ(all.value()[0], dense_json);
    EXPECT_EQ(all.value()[1]["name"], "Wide");

    // The primary monitor holds the desktop's origin, whatever the order.
    EXPECT_EQ(run("window", "primary_monitor").value()["name"], "Wide");

    // The point is in physical pixels too. The dense monitor covers x from 3840 up to 6400, so
    // 3900 lies on it, although it is beyond that monitor's right edge of 3200 before scaling.
    EXPECT_EQ(run("window", "monitor_from_point", Json{{"x", 3900}, {"y", 10}}).value(),
              dense_json);
    // Coordinates may be fractions: 1919.5 still lies on the wide monitor, whose right edge is at
    // 1920.
    EXPECT_EQ(run("window", "monitor_from_point", Json{{"x", 1919.5}, {"y", 0}}).value()["name"],
              "Wide");
    // A point to the left of both monitors gives null, not the nearest monitor.
    EXPECT_EQ(run("window", "monitor_from_point", Json{{"x", -1}, {"y", 0}}).value(), nullptr);
    EXPECT_EQ(run("window", "monitor_from_point", Json{{"x", 5}}).error(),
              "invalid args `y` for command `monitor_from_point`: command monitor_from_point "
              "missing required key y");

    // The pointer at x 2000 is on the dense monitor, which covers 1920 to 3200 before scaling, so
    // both coordinates are doubled.
    platform.cursor = platform::Position{2000, 100};
    EXPECT_EQ(run("window", "cursor_position").value(), (Json{{"x", 4000}, {"y", 200}}));
    platform.cursor.reset();
    // An unknown position is an error here, unlike a monitor that is not found, which is null.
    EXPECT_EQ(run("window", "cursor_position").error(), "the cursor position is not available");

    // An error would parse as a string, so null also shows that the command itself succeeded.
    EXPECT_EQ(run("window", "current_monitor").value(), nullptr);
}

TEST_F(CoreCommands, webview_commands_name_web_views_and_their_windows) {
    const Outcome all = run("webview", "get_all_webviews");
    ASSERT_TRUE(all.ok()) << all.error();
    // Each window has one web view here, and the two carry the same label.
    EXPECT_EQ(all.value(), (Json{{{"label", "main"}, {"windowLabel", "main"}},
                                 {{"label", "tool"}, {"windowLabel", "tool"}}}));

    // The web view sits below the window's menu bar.
    for (testing::FakeWindow* window : platform.fake.windows) {
        // Moves the view 24 down and makes it 24 shorter, so an answer taken from the window
        // instead of the view would show.
        window->view.view_bounds = {{0, 24}, {window->desc.size.width, window->desc.size.height - 24}};
    }
    // The expected heights are the window heights less the 24 of the menu bar: 200 gives 176 for
    // `tool`, and 820 gives 796 for `main`.
    EXPECT_EQ(run("webview", "webview_size", Json::object(), "tool").value(),
              (Json{{"width", 300}, {"height", 176}}));
    // The label in the arguments wins over the calling window, as it does for window commands.
    EXPECT_EQ(run("webview", "webview_size", Json{{"label", "main"}}, "tool").value(),
              (Json{{"width", 1200}, {"height", 796}}));
    EXPECT_EQ(run("webview", "webview_position").value(), (Json{{"x", 0}, {"y", 24}}));
    EXPECT_EQ(run("webview", "webview_position", Json{{"label", "gone"}}).error(),
              "webview not found");
    EXPECT_EQ(run("webview", "internal_toggle_devtools").value(), nullptr);
}

TEST_F(CoreCommands, path_commands_follow_posix_rules) {
    // An extension starts at the last dot of the last part, so `a/b.tar.gz` gives `.gz` and
    // `a.b/c` gives nothing. A leading dot does not start one, so `.profile` has none, and
    // basename keeps `.txt` whole even when asked to remove `.txt`.
    struct Case {
        std::string command;
        Json args;
        Json expected;
    };
    // normalize drops empty parts and `.`, lets `..` cancel the part before it and keeps a
    // trailing slash: `//a//./b/../c/` loses `b` and becomes `/a/c/`. A `..` with nothing to
    // cancel stays in a relative path but vanishes at the root. join glues the parts together
    // first, so an absolute part does not start afresh. In resolve it does: `/d` throws away
    // `/a/b` and `../c/`, which leaves `/d/e` without the trailing slash.
    const std::vector<Case> cases = {
        {"normalize", {{"path", ""}}, "."},
        {"normalize", {{"path", "."}}, "."},
        {"normalize", {{"path", "./"}}, "./"},
        {"normalize", {{"path", ".."}}, ".."},
        {"normalize", {{"path", "a/../.."}}, ".."},
        {"normalize", {{"path", "/.."}}, "/"},
        {"normalize", {{"path", "//a//./b/../c/"}}, "/a/c/"},
        {"normalize", {{"path", "../a/./b"}}, "../a/b"},
        {"join", {{"paths", Json::array()}}, "."},
        {"join", {{"paths", {"a", "", "/b/", "../c"}}}, "a/c"},
        {"join", {{"paths", {"/x", "y/"}}}, "/x/y/"},
        {"dirname", {{"path", ""}}, "."},
        {"dirname", {{"path", "a"}}, "."},
        {"dirname", {{"path", "/"}}, "/"},
        {"dirname", {{"path", "/a"}}, "/"},
        {"dirname", {{"path", "/a/b//"}}, "/a"},
        {"dirname", {{"path", "a//b"}}, "a"},
        {"basename", {{"path", "/a/b.txt"}}, "b.txt"},
        {"basename", {{"path", "/a/b/"}}, "b"},
        {"basename", {{"path", "/"}}, ""},
        {"basename", {{"path", ""}}, ""},
        {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
        {"basename", {{"path", ".txt"}, {"ext", ".txt"}}, ".txt"},
        {"extname", {{"path", "a/b.tar.gz"}}, ".gz"},
        {"extname", {{"path", "a.b/"}}, ".b"},
        {"extname", {{"path", "a."}}, "."},
        {"extname", {{"path", ".profile"}}, ""},
        {"extname", {{"path", ".."}}, ""},
        {"extname", {{"path", "a.b/c"}}, ""},
        {"is_absolute", {{"path", "/a"}}, true},
        {"is_absolute", {{"path", "a/b"}}, false},
        {"is_absolute", {{"path", ""}}, false},
        {"resolve", {{"paths", {"/a/b", "../c/", "/d", "e/"}}}, "/d/e"},
        {"resolve", {{"paths", {"/"}}}, "/"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run("path", c.command, c.args);
        ASSERT_TRUE(outcome.ok()) << c.command << " " << c.args << ": " << outcome.error();
        EXPECT_EQ(outcome.value(), c.expected) << c.command << " " << c.args;
    }

    // Relative input to resolve starts from the working directory, which depends on where the
    // tests run, so the expected value is computed.
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(run("path", "resolve", Json{{"paths", Json::array()}}).value(), cwd);
    EXPECT_EQ(run("path", "resolve", Json{{"paths", {"x", "./y/"}}}).value(),
              (std::filesystem::current_path() / "x/y").string());

    // A command with named arguments cannot read them from raw bytes, and the message says so
    // instead of calling the key missing.
    EXPECT_EQ(run("path", "normalize", Bytes{1, 2}).error(),
              "invalid args `path` for command `normalize`: command normalize expected a value "
              "for key path but the IPC call used a bytes payload");
    // One entry of the wrong type makes the whole list invalid; the number is neither skipped nor
    // turned into text.
    EXPECT_EQ(run("path", "join", Json{{"paths", {"a", 1}}})
                  .error()
                  .rfind("invalid args `paths` for command `join`: ", 0),
              0u);
}

TEST_F(CoreCommands, resolve_directory_places_app_folders_under_the_user_folders) {
    // The fake platform's configuration folder is "/nonexistent".
    EXPECT_EQ(run("path", "resolve_directory", Json{{"directory", 13}}).value(),
              "/nonexistent/org.example.tester");
    // The extra path is appended to the folder and then normalised, so `state/..` cancels out.
    EXPECT_EQ(run("path", "resolve_directory",
                  Json{{"directory", 14}, {"path", "state/../.window-state.json"}})
                  .value(),
              "/nonexistent/org.example.tester/.window-state.json");
    EXPECT_EQ(run("path", "resolve_directory", Json{{"directory", 3}}).value(), "/nonexistent");
    // Compared with what the standard library reports, since the temporary folder depends on the
    // environment.
    EXPECT_EQ(run("path", "resolve_directory", Json{{"directory", 12}}).value(),
              std::filesystem::temp_directory_path().string());
    // A number outside the known set is an error that repeats the number, not a fallback to some
    // other folder.
    EXPECT_EQ(run("path", "resolve_directory", Json{{"directory", 99}}).error(),
              "base directory 99 is not supported");
    EXPECT_EQ(run("path", "resolve_directory", Json{{"path", "x"}}).error(),
              "invalid args `directory` for command `resolve_directory`: command "
              "resolve_directory missing required key directory");

    // Calls base_directory directly with made-up folders, so the result does not depend on the
    // home directory of whoever runs the tests. The empty third entry stands for a home that is
    // not known.
    const UserFolders folders{"/cfg", "/tmp", std::nullopt};
    const auto home = base_directory(21, folders, "id");
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error().message, "the home directory is not known");
    // The same number works as soon as the home folder is given, so the error above came from the
    // missing folder and not from the number.
    const auto with_home = base_directory(21, UserFolders{"/cfg", "/tmp", "/home/u"}, "id");
    ASSERT_TRUE(with_home);
    EXPECT_EQ(*with_home, "/home/u");
}

}  // namespace
}  // namespace bw::shell
