/*
 * Runs the whole start-up through lib::run on a fake platform and checks the exit status, the
 * error text and the events that services see. The run needs an invoke key and a configuration
 * built on a thread of its own, gives way to an instance that is already running, and otherwise
 * goes on to the platform, the services and the main window. Fixture replaces the factories in
 * StartupOptions. The ProbeService made by such a factory writes into the fixture's log, which is
 * still there when the run is over.
 */
#include "lib/startup.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "bridge/shell_bridge.hpp"
#include "fakes/fake_platform.hpp"
#include "services/single_instance/handover.hpp"

namespace bw::lib {
namespace {

// Records the run events it sees; can fail its initialisation.
class ProbeService final : public shell::Service {
public:
    // The log is held by reference and must outlive the service. The on_ready function runs inside
    // the ready event and before the exit that quit_when_ready asks for, so it can inspect the app
    // while the windows exist.
    ProbeService(std::vector<std::string>& log, bool fail_init, bool quit_when_ready,
                 std::function<void(shell::App&)> on_ready = {})
        : m_log(log), m_fail_init(fail_init), m_quit_when_ready(quit_when_ready),
          m_on_ready(std::move(on_ready)) {}
    std::string_view name() const override { return "probe"; }
    Result<void> init(shell::App&) override {
        // The run puts its own prefix before this text: "error while running Brindlewick desktop:
        // probe cannot start".
        if (m_fail_init) return make_error("probe cannot start");
        return success();
    }
    void on_run_event(shell::App& app, const shell::RunEvent& event) override {
        switch (event.kind) {
            case shell::RunEvent::Kind::ready:
                m_log.push_back("ready");
                if (m_on_ready) m_on_ready(app);
                if (m_quit_when_ready) app.exit(0);
                break;
            case shell::RunEvent::Kind::window_created:
                m_log.push_back("window " + event.window_label);
                break;
            case shell::RunEvent::Kind::exit:
                m_log.push_back("exit " + std::to_string(event.exit_status));
                break;
            case shell::RunEvent::Kind::opened:
                // One event makes one entry with its links as a JSON array, so a test can also see
                // which links came together.
                m_log.push_back("opened " + shell::Json(event.urls).dump());
                break;
        }
    }

private:
    std::vector<std::string>& m_log;
    bool m_fail_init;
    bool m_quit_when_ready;
    std::function<void(shell::App&)> m_on_ready;
};

std::string unit_identifier() {
    // The process id keeps parallel test processes apart. Within one process the value is the same
    // on each call, so a test can work out the socket path and the state folder from it.
    return "com.brindlewick.unit." + std::to_string(getpid());
}

// A folder of the test's own, removed with it: the shell's configuration
// folder, where the window state is written at exit.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        // mkdtemp needs a name that ends in six X characters and overwrites them in place, so the
        // name is a modifiable string and is read back afterwards.
        std::string name =
            (std::filesystem::temp_directory_path() / "brindlewick-startup-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = name;
    }
    ~ScratchFolder() {
        // The overload with an error code is used because an exception that leaves a destructor
        // ends the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // A copy would delete the same folder a second time, possibly while the other object still
    // uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

// The factories below capture this, so a Fixture must stay where it was built. Its ScratchFolder
// cannot be copied, which makes the fixture neither copyable nor movable.
struct Fixture {
    std::vector<std::string> log;
    testing::FakePlatform* platform = nullptr;
    ScratchFolder config_folder;
    StartupOptions options;

    explicit Fixture(bool fail_init = false) {
        options.settings = {"https://app.brindlewick.example/",
                            {"https://releases.brindlewick.example/desktop/latest.json"}, "S0VZ"};
        // The hand-over socket is named after the identifier: one of this
        // process's own keeps these runs apart from any shell on the machine.
        options.build_context = [](const config::BuildSettings& settings) {
            auto context = config::build_context(settings);
            if (context) context->config.identifier = unit_identifier();
            return context;
        };
        options.make_platform = [this]() -> Result<std::unique_ptr<platform::Platform>> {
            auto fake = std::make_unique<testing::FakePlatform>();
            // Without this the window state would not go to the scratch folder, which is removed
            // with the fixture.
            fake->config_dir = config_folder.path;
            // Taken before the move on the next line, which empties fake. The pointer does not own
            // the platform, which from then on belongs to the run.
            platform = fake.get();
            return std::unique_ptr<platform::Platform>(std::move(fake));
        };
        // A factory and not a finished service, so the probe is made during the run. The flag is
        // captured by value because the constructor parameter is gone by then.
        options.extra_services.push_back([this, fail_init] {
            return std::make_unique<ProbeService>(log, fail_init, true);
        });
    }

    std::pair<int, std::string> run() {
        std::ostringstream errors;
        // Qualified, since a plain run would name this member function.
        const int status = lib::run(options, errors);
        return {status, errors.str()};
    }
};

TEST(Startup, quit_ends_with_status_zero_after_services_saw_exit) {
    Fixture f;
    auto [status, errors] = f.run();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "");
    // The order is part of the contract: the window exists before ready is sent, and exit comes
    // last with the status that was asked for.
    EXPECT_EQ(f.log, (std::vector<std::string>{"window main", "ready", "exit 0"}));
}

TEST(Startup, window_state_is_written_into_the_configuration_folder_at_exit) {
    Fixture f;
    auto [status, errors] = f.run();
    ASSERT_EQ(status, 0) << errors;
    // The path is the platform's configuration folder, then the identifier, then the file name.
    EXPECT_TRUE(std::filesystem::is_regular_file(f.config_folder.path / unit_identifier() /
                                                 ".window-state.json"));
}

TEST(Startup, main_window_is_made_from_the_configuration_with_the_menu_bar) {
    Fixture f;
    std::optional<testing::FakeWindow> seen;
    // Removes the fixture's own probe, so that the one added below is the only one and its
    // function runs before the exit.
    f.options.extra_services.clear();
    f.options.extra_services.push_back([&] {
        return std::make_unique<ProbeService>(f.log, false, true, [&](shell::App& app) {
            EXPECT_EQ(app.windows().size(), 1u);
            if (auto* window = dynamic_cast<testing::FakeWindow*>(app.window("main"))) {
                // The window belongs to the app and does not outlive the run, so a copy is kept
                // for the checks. If the window is missing or of another type, seen stays empty
                // and the assertion after the run fails.
                seen.emplace(*window);
            }
        });
    });
    f.run();
    ASSERT_TRUE(seen);
    const testing::FakeWindow& main = *seen;
    EXPECT_EQ(main.desc.label, "main");
    EXPECT_EQ(main.desc.title, "Brindlewick");
    EXPECT_EQ(main.desc.size.width, 1200);
    EXPECT_EQ(main.desc.size.height, 820);
    ASSERT_TRUE(main.desc.min_size);
    EXPECT_EQ(main.desc.min_size->width, 900);
    EXPECT_EQ(main.desc.min_size->height, 600);
    EXPECT_FALSE(main.desc.max_size);
    EXPECT_TRUE(main.desc.center);
    EXPECT_EQ(main.web.url, "https://app.brindlewick.example/");
    // The window menu bar leaves the empty Help menu out.
    EXPECT_EQ(main.menu_bar.size(), 5u);
}

// Counts occurrences over all scripts, several in one script included. The search goes on behind
// each match, so matches do not overlap: "aa" is found twice in "aaaa", at 0 and at 2. The needle
// must not be empty, or the position would not advance.
std::size_t count_of(const std::vector<std::string>& scripts, std::string_view needle) {
    std::size_t count = 0;
    for (const std::string& script : scripts) {
        for (auto at = script.find(needle); at != std::string::npos;
             at = script.find(needle, at + needle.size())) {
            ++count;
        }
    }
    return count;
}

TEST(Startup, a_new_document_drops_the_listeners_of_the_old_one) {
    Fixture f;
    std::vector<std::string> scripts;
    f.options.extra_services.clear();
    f.options.extra_services.push_back([&] {
        // This probe does not quit by itself at ready; the task posted below ends the run after it
        // has read the scripts.
        return std::make_unique<ProbeService>(f.log, false, false, [&](shell::App& app) {
            auto parts = bridge::bridge_parts(app);
            auto* window = dynamic_cast<testing::FakeWindow*>(app.window("main"));
            ASSERT_TRUE(parts && window);
            parts->events.listen("main", "ping", {}, 7);
            // The listener is there, so this emit produces the one script that is counted.
            parts->events.emit("ping", nullptr);
            // Puts a new document into the same window. The listener belonged to the previous
            // document, so the emit that follows must not reach the page.
            window->view.commit("https://app.brindlewick.example/again");
            parts->events.emit("ping", nullptr);
            // Runs after this handler has returned. The scripts are copied before exit is called,
            // because the window goes away with the app.
            app.post([&app, window, &scripts] {
                scripts = window->view.scripts;
                app.exit(0);
            });
        });
    });
    f.run();
    // The count would be 2 if the listener had survived the new document, and 0 if the first emit
    // had been lost.
    EXPECT_EQ(count_of(scripts, R"({"event":"ping")"), 1U);
}

TEST(Startup, fatal_paths_write_their_message_and_status) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> arrange;
        int status;
        std::string message;
    };
    // Each case changes one part of a working fixture and leaves the rest alone, so the message
    // belongs to that part. Status 101 is reserved for a configuration that fails; the others give
    // 1. The stack size of 2 to the power of 62 bytes is more than can be mapped, so the thread
    // cannot be created, while the message keeps its fixed wording of 8MiB.
    const Case cases[] = {
        {"random source fails",
         [](Fixture& f) {
             f.options.random = [](std::span<std::uint8_t>) -> Result<void> {
                 return make_error("no entropy");
             };
         },
         1, "failed to create the invoke key: no entropy\n"},
        {"configuration thread cannot be made",
         [](Fixture& f) { f.options.config_stack_size = std::size_t{1} << 62; }, 1,
         "unable to create thread with 8MiB stack\n"},
        {"configuration fails on its thread",
         [](Fixture& f) {
             f.options.build_context = [](const config::BuildSettings&) -> Result<shell::Context> {
                 return make_error("bad record");
             };
         },
         101, "the generated configuration failed during creation: bad record\n"},
        {"the window shell cannot start",
         [](Fixture& f) {
             f.options.make_platform = []() -> Result<std::unique_ptr<platform::Platform>> {
                 return make_error("cannot open the display");
             };
         },
         1, "error while running Brindlewick desktop: cannot open the display\n"},
        {"a service cannot be initialised",
         [](Fixture& f) {
             // The fixture's probe would start without an error, so it is replaced by one whose
             // init fails.
             f.options.extra_services.clear();
             f.options.extra_services.push_back(
                 [&f] { return std::make_unique<ProbeService>(f.log, true, true); });
         },
         1, "error while running Brindlewick desktop: probe cannot start\n"},
        {"the main window cannot be made",
         [](Fixture& f) {
             f.options.make_platform = [&f]() -> Result<std::unique_ptr<platform::Platform>> {
                 auto fake = std::make_unique<testing::FakePlatform>();
                 fake->config_dir = f.config_folder.path;
                 // The platform itself is made without an error here and only its windows fail, so
                 // this case gets further than the one with the display.
                 fake->fail_windows = true;
                 f.platform = fake.get();
                 return std::unique_ptr<platform::Platform>(std::move(fake));
             };
         },
         1, "error while running Brindlewick desktop: no display\n"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, because arrange changes the options and the log has to
        // start empty.
        Fixture f;
        c.arrange(f);
        auto [status, errors] = f.run();
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(errors, c.message) << c.name;
        // The probe sees no exit event with status 0 on a fatal path, whatever it has logged
        // before.
        EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "exit 0"), 0) << c.name;
    }
}

TEST(Startup, links_among_the_arguments_reach_the_services_once_the_window_exists) {
    Fixture f;
    // Only arguments with the brindlewick scheme count as links. The scheme matches in any letter
    // case and arrives in lower case, and the slashes are not required, so brindlewick:b is a link
    // too. The flag and the https address are left out.
    f.options.arguments = {"/usr/bin/brindlewick", "--flag", "BrindleWick://open/a",
                           "https://example.com/", "brindlewick:b"};
    auto [status, errors] = f.run();
    EXPECT_EQ(status, 0) << errors;
    // Both links come in a single event after ready. The probe asks for the exit during ready, and
    // the links are still delivered before exit.
    EXPECT_EQ(f.log, (std::vector<std::string>{"window main", "ready",
                                               R"(opened ["brindlewick://open/a","brindlewick:b"])",
                                               "exit 0"}));

    // Without a link among the arguments there is no opened event at all, not one with an empty
    // list.
    Fixture plain;
    plain.options.arguments = {"/usr/bin/brindlewick", "https://example.com/"};
    plain.run();
    EXPECT_EQ(plain.log, (std::vector<std::string>{"window main", "ready", "exit 0"}));
}

TEST(Startup, a_launch_beside_a_running_instance_hands_over_before_the_desktop_starts) {
    // Bound before the run starts, so that the run finds an instance listening at the path made
    // from its identifier.
    auto listener =
        single_instance::Listener::bind(single_instance::socket_path(unit_identifier()));
    ASSERT_TRUE(listener) << listener.error().message;
    Fixture f;
    bool platform_made = false;
    f.options.make_platform = [&]() -> Result<std::unique_ptr<platform::Platform>> {
        // If the run got this far, the flag would be set and the error below would show up in the
        // status and the text.
        platform_made = true;
        return make_error("the desktop must not start");
    };
    f.options.arguments = {"/usr/bin/brindlewick", "brindlewick://x"};
    std::optional<single_instance::Handover> received;
    // The serving thread writes received and also checks it to stop, so it ends after the first
    // hand-over.
    std::thread serving([&] {
        (*listener)->serve([&](single_instance::Handover h) { received = std::move(h); },
                           [&] { return received.has_value(); });
    });
    auto [status, errors] = f.run();
    // The join comes before received is read here, so the optional is not used by two threads at
    // once and needs no lock.
    serving.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "");
    EXPECT_FALSE(platform_made);
    EXPECT_TRUE(f.log.empty());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->arguments, f.options.arguments);
    // The run takes place in this process, so the working directory it hands over is the one of
    // the test.
    EXPECT_EQ(received->working_directory, std::filesystem::current_path().string());
    (*listener)->remove_file();
}

TEST(Startup, configuration_is_built_off_the_main_thread) {
    std::thread::id builder;
    // Returns only when the builder has finished, so builder can be read afterwards without a
    // lock.
    auto built = build_context_on_thread(
        [&](const config::BuildSettings& s) {
            builder = std::this_thread::get_id();
            return config::build_context(s);
        },
        {"https://app.brindlewick.example/", {"https://x.example/desktop/latest.json"}, "S0VZ"},
        config_thread_stack);
    ASSERT_TRUE(built);
    // There are two results inside each other: the outer one tells whether the thread could be
    // made, the inner one whether the configuration could be built.
    ASSERT_TRUE(*built);
    EXPECT_NE(builder, std::this_thread::get_id());
}

}  // namespace
}  // namespace bw::lib
