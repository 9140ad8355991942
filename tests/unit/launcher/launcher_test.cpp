/*
 * Runs the launcher in this process and checks its exit status, its two output streams and the
 * hand-over socket. The launcher answers a lone --version at once; otherwise it makes the invoke
 * key, builds the configuration on a thread, tries to hand its arguments to a running instance,
 * and loads the desktop library last. The fixture names a library that does not exist, so a run
 * that gets as far as loading ends with status 1, and a status of 0 shows that it stopped earlier.
 */
#include "launcher/launcher.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "services/single_instance/handover.hpp"

namespace bw::launcher {
namespace {

// The hand-over socket is named after the identifier: one of this process's
// own keeps these runs apart from any shell on the machine.
std::string unit_identifier() {
    return "com.brindlewick.unit.launcher." + std::to_string(getpid());
}

struct Fixture {
    LaunchOptions options;

    Fixture() {
        options.settings = {"https://app.brindlewick.example/",
                            {"https://releases.brindlewick.example/desktop/latest.json"},
                            "S0VZ",
                            "2.3.4"};
        // The real builder does the work and only the identifier is changed afterwards; a failed
        // result is passed on as it is.
        options.build_context = [](const config::BuildSettings& settings) {
            auto context = config::build_context(settings);
            if (context)
                context->config.identifier = unit_identifier();
            return context;
        };
        options.arguments = {"/opt/brindlewick/brindlewick", "brindlewick://open?id=7"};
        options.desktop_path = "/nonexistent/libbrindlewick-desktop.so";
    }

    std::pair<int, std::string> run() {
        std::ostringstream errors;
        // The qualified name is needed, because a plain run would find this member function.
        const int status = launcher::run(options, errors, output);
        return {status, errors.str()};
    }
    // A member and not a local of run(), so that a test can read it afterwards. It collects the
    // output of every run of the fixture.
    std::ostringstream output;
};

TEST(Launcher, version_argument_prints_the_version_without_loading_the_desktop_half) {
    Fixture f;
    f.options.arguments = {"/opt/brindlewick/brindlewick", "--version"};
    EXPECT_EQ(f.run(), std::make_pair(0, std::string()));
    EXPECT_EQ(f.output.str(), "Brindlewick 2.3.4\n");
    // Only alone: beside a link it is an argument like any other.
    f.options.arguments = {"/opt/brindlewick/brindlewick", "--version", "brindlewick://x"};
    // Status 1 comes from the attempt to load the library, which a lone --version never reaches.
    EXPECT_EQ(f.run().first, 1);
}

TEST(Launcher, fatal_paths_keep_the_start_up_order_and_leave_no_socket) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> arrange;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"random source fails, before the configuration is built",
         [](Fixture& f) {
             f.options.random = [](std::span<std::uint8_t>) -> Result<void> {
                 return make_error("no entropy");
             };
             // This would fail the run as well, so the message about the key shows that the key is
             // made before the thread.
             f.options.config_stack_size = std::size_t{1} << 62;
         },
         1, "failed to create the invoke key: no entropy\n"},
        {"configuration thread cannot be made",
         [](Fixture& f) { f.options.config_stack_size = std::size_t{1} << 62; }, 1,
         "unable to create thread with 8MiB stack\n"},
        {"configuration fails on its thread",
         [](Fixture& f) {
             // A configuration that fails gives status 101, while the other fatal paths here give
             // 1.
             f.options.build_context = [](const config::BuildSettings&) -> Result<shell::Context> {
                 return make_error("bad record");
             };
         },
         101, "the generated configuration failed during creation: bad record\n"},
        {"the desktop half cannot be loaded", [](Fixture&) {}, 1,
         "error while running Brindlewick desktop: /nonexistent/libbrindlewick-desktop.so: "
         "cannot open shared object file: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.arrange(f);
        auto [status, errors] = f.run();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(errors, c.message);
        // Checked after every case, because a leftover socket file would carry the same identifier
        // into the next run.
        EXPECT_FALSE(std::filesystem::exists(single_instance::socket_path(unit_identifier())));
    }
}

TEST(Launcher, a_launch_hands_over_to_the_running_instance_without_its_desktop_half) {
    auto listener =
        single_instance::Listener::bind(single_instance::socket_path(unit_identifier()));
    ASSERT_TRUE(listener);
    std::promise<single_instance::Handover> received;
    std::atomic<bool> done{false};
    std::thread serving([&] {
        (*listener)->serve(
            [&](single_instance::Handover handover) {
                // The value is set before done, so once serve has been told to stop, the promise
                // is already fulfilled.
                received.set_value(std::move(handover));
                done = true;
            },
            [&] { return done.load(); });
    });

    Fixture f;
    auto [status, errors] = f.run();
    // From here on the checks are EXPECT and not ASSERT: leaving the test before join would
    // destroy a running std::thread, which ends the process.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "");
    // The future may be taken after the value was set, since the promise keeps it until then.
    auto arrived = received.get_future();
    if (arrived.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        const single_instance::Handover handover = arrived.get();
        EXPECT_EQ(handover.arguments, f.options.arguments);
        EXPECT_EQ(handover.working_directory, std::filesystem::current_path().string());
    } else {
        ADD_FAILURE() << "the running instance got nothing";
        // Without a hand-over nothing else ends serve. The flag is set before the wake so that the
        // woken loop finds it, and join below can return.
        done = true;
        (*listener)->wake();
    }
    // The thread uses the listener and the locals above, so it has to end before the file is
    // removed and they go out of scope.
    serving.join();
    (*listener)->remove_file();
}

}  // namespace
}  // namespace bw::launcher
