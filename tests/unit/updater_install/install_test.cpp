/*
 * Runs the installer on real folders, where it unpacks a package and puts it in the place of an
 * installed bundle, and then looks at what is on the disk. The fixture builds the old bundle, the
 * package and a temporary root, and has checks for the old state, the new state and leftovers. The
 * steps that move folders or ask for administrator rights can be passed in as functions, so a test
 * can make one fail, hold it or kill the process there. The command and the script for the
 * administrator step are tested apart.
 */
#include "services/updater/install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <future>
#include <thread>

#include "scratch.hpp"
#include "services/updater/package.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace bw::updater {
namespace {

using namespace testing;

// Runs a program found through PATH and gives its exit code, or -1 when it could not be started or
// was ended by a signal. The list must not be empty, since its first element names the program.
int run_argv(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        // Only pointers are stored, so the strings must stay as they are until the program has
        // started. The cast is there because the interface takes char* although it does not write
        // to the text.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // The null pointer ends the array; without it the reader would run past the last argument.
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Success gets a text of its own, so comparing with an expected error also fails readably when the
// install went through.
std::string message_of(const Result<void>& result) {
    return result.ok() ? std::string("(success)") : result.error().message;
}

// An installed bundle with one old file, a package of a newer one whose top
// folder has another name, and a temporary root of the test's own.
struct Fixture {
    // Declared first because bundle and temp are built from it, and members are initialised in the
    // order of their declaration.
    Scratch dir;
    fs::path bundle = dir / "apps/Brindlewick";
    fs::path temp = dir / "tmp";
    std::string package;

    explicit Fixture(const std::string& bundle_name = "Brindlewick") {
        bundle = dir / "apps" / bundle_name;
        // The package has no file of this name, so it shows whether the folder was replaced as a
        // whole or only written over.
        write_file(bundle / "old-only", "old");
        write_file(bundle / "brindlewick", "old binary");
        // 0751 is an unusual mode for a folder, so finding it after an install shows that the
        // access was carried over and did not come from a default.
        fs::permissions(bundle, fs::perms(0751));
        write_file(dir / "pkg/Brindlewick-1.2.0/brindlewick", "new binary");
        fs::permissions(dir / "pkg/Brindlewick-1.2.0/brindlewick", fs::perms(0755));
        write_file(dir / "pkg/Brindlewick-1.2.0/lib/data", "data");
        package = pack(dir / "pkg", "Brindlewick-1.2.0");
        fs::create_directories(temp);
    }

    // lib comes only with the package, so its absence shows that nothing new has reached the
    // bundle.
    void expect_old_bundle() const {
        EXPECT_EQ(read_file(bundle / "old-only"), "old");
        EXPECT_EQ(read_file(bundle / "brindlewick"), "old binary");
        EXPECT_FALSE(fs::exists(bundle / "lib"));
    }
    // The two modes have different sources: 0755 on the program comes from the package, and 0751
    // on the folder from the bundle that was replaced.
    void expect_new_bundle() const {
        EXPECT_EQ(read_file(bundle / "brindlewick"), "new binary");
        EXPECT_EQ(mode_of(bundle / "brindlewick"), 0755u);
        EXPECT_EQ(read_file(bundle / "lib/data"), "data");
        EXPECT_FALSE(fs::exists(bundle / "old-only"));
        EXPECT_EQ(mode_of(bundle), 0751u);
    }
    // Nothing but the bundle is left beside it.
    void expect_no_leftovers() const {
        EXPECT_TRUE(is_empty_dir(temp));
        // Counting to one is enough, because the callers check the contents of the bundle itself
        // beforehand.
        EXPECT_EQ(
            std::distance(fs::directory_iterator(bundle.parent_path()), fs::directory_iterator()),
            1);
    }
};

TEST(Installer, replaces_the_bundle_which_keeps_its_name_and_access) {
    Fixture f;
    // Only the temporary root is named, so the other options keep their defaults and the
    // installer's own moves are tested.
    Installer installer({.temp_root = f.temp});
    auto result = installer.install(f.package, f.bundle);
    ASSERT_TRUE(result.ok()) << result.error().message;
    f.expect_new_bundle();
    f.expect_no_leftovers();
}

TEST(Installer, works_when_the_temporary_directory_is_another_file_system) {
    if (!fs::is_directory("/dev/shm")) {
        GTEST_SKIP() << "no /dev/shm to stand for a separate /tmp";
    }
    Fixture f;
    Scratch other_fs_marker;
    // /dev/shm is usually a file system of its own, and rename cannot cross from one file system
    // to another, so the unpacked folder cannot simply be renamed from there to the bundle's
    // place.
    std::string pattern = "/dev/shm/bw-updater-test-XXXXXX";
    // mkdtemp writes over the six X in place, so it needs a writable string, which holds the real
    // path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path shm = pattern;
    Installer installer({.temp_root = shm});
    auto result = installer.install(f.package, f.bundle);
    EXPECT_TRUE(result.ok()) << result.error().message;
    f.expect_new_bundle();
    f.expect_no_leftovers();
    EXPECT_TRUE(is_empty_dir(shm));
    fs::remove_all(shm);
}

TEST(Installer, a_package_with_an_escaping_entry_changes_nothing) {
    Fixture f;
    write_file(f.dir / "bad/App/evil", "evil");
    // The tar option renames the entry while packing, so App/evil is stored as App/../evil and
    // would land beside the unpacked folder. The last two checks look for it beside the temporary
    // root and beside the bundle.
    auto bad = pack(f.dir / "bad", "App", "--transform='s,^App/evil,App/../evil,'");
    Installer installer({.temp_root = f.temp});
    EXPECT_EQ(message_of(installer.install(bad, f.bundle)), entry_outside_folder);
    f.expect_old_bundle();
    f.expect_no_leftovers();
    EXPECT_FALSE(fs::exists(f.temp.parent_path() / "evil"));
    EXPECT_FALSE(fs::exists(f.bundle.parent_path() / "evil"));
}

// Swaps two paths in one step of the Linux kernel, so both must exist and neither name is missing
// in between. Success is an empty error code and failure carries errno, the form the installer's
// move functions have.
std::error_code real_exchange(const fs::path& first, const fs::path& second) {
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0
               ? std::error_code()
               : std::error_code(errno, std::generic_category());
}

// Builds a move function that touches no file and reports the given errno value, which is captured
// by copy because the function outlives this call.
std::function<std::error_code(const fs::path&, const fs::path&)> failing(int error) {
    return [error](const fs::path&, const fs::path&) {
        return std::error_code(error, std::generic_category());
    };
}

TEST(Installer, a_failed_exchange_leaves_the_old_bundle_untouched) {
    Fixture f;
    // EIO comes straight back as the result, unlike EINVAL and EACCES in the tests below, which
    // send the install on to another way of moving.
    Installer installer({.temp_root = f.temp, .exchange = failing(EIO)});
    EXPECT_EQ(message_of(installer.install(f.package, f.bundle)),
              std::error_code(EIO, std::generic_category()).message());
    f.expect_old_bundle();
    f.expect_no_leftovers();
}

// A process killed at any moment of an update leaves a whole application at
// the bundle path: the old one before the exchange, the new one after it.
TEST(Installer, a_kill_around_the_exchange_leaves_a_whole_bundle) {
    for (bool after : {false, true}) {
        Fixture f;
        // The fixture exists before the fork, so parent and child know the same paths, and the
        // parent can check the folders once the child is dead.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Installer installer(
                {.temp_root = f.temp, .exchange = [after](const fs::path& a, const fs::path& b) {
                     // The flag sets the side of the exchange on which the kill falls: with false
                     // nothing has moved yet, with true the two folders have already changed
                     // places.
                     if (after)
                         real_exchange(a, b);
                     ::kill(::getpid(), SIGKILL);
                     // Only there for the return type, as SIGKILL cannot be caught.
                     return std::error_code();
                 }});
            (void)installer.install(f.package, f.bundle);
            // Comes into play only when no kill happened, and the parent's check on the signal
            // then fails. _exit runs no destructors, so the child does not remove folders that the
            // parent still needs.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        if (after) {
            f.expect_new_bundle();
        } else {
            f.expect_old_bundle();
        }
        // What the killed install left lies only in its temporary folder.
        EXPECT_EQ(
            std::distance(fs::directory_iterator(f.bundle.parent_path()), fs::directory_iterator()),
            1);
    }
}

TEST(Installer, a_failed_swap_puts_the_old_bundle_back) {
    // A file system that cannot exchange: the install falls back to renames.
    Fixture f;
    // Counts the renames. The first sets the old bundle aside, the second should bring the new
    // folder in and is made to fail, and the third puts the old one back, which makes the three
    // calls expected below.
    int calls = 0;
    Installer installer({.temp_root = f.temp,
                         .exchange = failing(EINVAL),
                         .rename = [&](const fs::path& from, const fs::path& to) {
                             // The move of the new folder into place fails.
                             if (++calls == 2) {
                                 return std::error_code(EIO, std::generic_category());
                             }
                             return std::rename(from.c_str(), to.c_str()) == 0
                                        ? std::error_code()
                                        : std::error_code(errno, std::generic_category());
                         }});
    // The caller gets the error of the move that failed, even though putting the old bundle back
    // worked.
    EXPECT_EQ(message_of(installer.install(f.package, f.bundle)),
              std::error_code(EIO, std::generic_category()).message());
    EXPECT_EQ(calls, 3);
    f.expect_old_bundle();
    // Checked here because expect_old_bundle does not look at the mode, which must survive both
    // moves.
    EXPECT_EQ(mode_of(f.bundle), 0751u);
    f.expect_no_leftovers();
}

// EACCES is what a rename reports when the user may not write to the folder, and it leads the
// installer on to the administrator step.
std::function<std::error_code(const fs::path&, const fs::path&)> denied_rename() {
    return [](const fs::path&, const fs::path&) {
        return std::error_code(EACCES, std::generic_category());
    };
}

TEST(Installer, a_refused_administrator_step_keeps_the_old_bundle) {
    Fixture f;
    fs::path asked_bundle;
    std::string handed;
    PackageOrigin asked_origin;
    Installer installer({.temp_root = f.temp,
                         .exchange = denied_rename(),
                         .rename = denied_rename(),
                         .replace_as_admin = [&](const fs::path& bundle, std::string_view package,
                                                 const PackageOrigin& origin) {
                             asked_bundle = bundle;
                             // Copied because the package comes as a view, whose bytes need not
                             // outlive the call.
                             handed = std::string(package);
                             asked_origin = origin;
                             // Nothing the user could still change is left for the step.
                             EXPECT_TRUE(is_empty_dir(f.temp));
                             // The step's own text is not passed on; the caller is told
                             // admin_move_failed instead.
                             return Result<void>(make_error("dismissed"));
                         }});
    // Signature, version and platform keys have to reach the administrator step unchanged, so each
    // is compared below.
    const PackageOrigin origin{"c2lnbmF0dXJl", Offer{"1.2.0", {"linux-x86_64"}}};
    EXPECT_EQ(message_of(installer.install(f.package, f.bundle, origin)), admin_move_failed);
    EXPECT_EQ(asked_bundle, f.bundle);
    EXPECT_EQ(handed, f.package);
    EXPECT_EQ(asked_origin.signature, origin.signature);
    EXPECT_EQ(asked_origin.offer.version, "1.2.0");
    EXPECT_EQ(asked_origin.offer.platform_keys, std::vector<std::string>{"linux-x86_64"});
    f.expect_old_bundle();
    f.expect_no_leftovers();
}

TEST(Installer, the_administrator_command_runs_the_bundles_helper_with_the_offer_apart) {
    // The command is a list of arguments and not a line for a shell, so quotes and blanks in the
    // path need no escaping, and the version and each platform key remain arguments of their own.
    EXPECT_EQ(linux_admin_command("/opt/it's \"q\" app",
                                  Offer{"1.2.0", {"linux-x86_64-app", "linux-x86_64"}}),
              (std::vector<std::string>{"pkexec", "/opt/it's \"q\" app/brindlewick-update-helper",
                                        "1.2.0", "linux-x86_64-app", "linux-x86_64"}));
}

// Installs as "nobody" through the real path and gives the outcome's text.
std::string install_as_nobody(const std::string& package, const fs::path& bundle,
                              const fs::path& temp_root) {
    // A child does the work, because a process that has given up root with setuid cannot take it
    // back and the later tests would run as nobody. The outcome returns through a pipe.
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        // The group has to change first, since after setuid the process no longer has the right to
        // do so.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        Installer installer({.temp_root = temp_root});
        auto message = message_of(installer.install(package, bundle));
        auto written = write(pipe_fds[1], message.data(), message.size());
        // 3 marks a message that was not written whole and 2 a failed change of user, so the
        // status printed by the parent tells the two apart.
        _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 3);
    }
    // The parent must close its own writing end, or the loop below would never see the end of the
    // data, which comes only when no writer is left.
    close(pipe_fds[1]);
    std::string message;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    // The wait comes after the reading, because a child whose text filled the pipe would otherwise
    // block in write while the parent blocked here.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return message;
}

TEST(Installer, an_unprivileged_user_without_an_administrator_step_keeps_the_old_bundle) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch to an unprivileged user";
    }
    // A bundle in a folder owned by root: the move is refused, and pkexec is
    // missing or finds no agent to ask, so the administrator step fails. With
    // the temporary directory on another file system the refusal comes as a
    // cross-device error, which must lead to the same step.
    std::string shm_pattern = "/dev/shm/bw-updater-test-XXXXXX";
    ASSERT_NE(mkdtemp(shm_pattern.data()), nullptr);
    fs::path shm = shm_pattern;
    // mkdtemp gives the folder mode 0700, which would shut nobody out; 01777 is what a shared
    // temporary directory usually has.
    fs::permissions(shm, fs::perms(01777));
    for (bool other_fs : {false, true}) {
        Fixture f;
        fs::permissions(f.dir.path(), fs::perms(0755));
        // With 0755 nobody can enter the folder and see the bundle but cannot rename anything in
        // it, which is the refusal this test needs.
        fs::permissions(f.bundle.parent_path(), fs::perms(0755));
        fs::permissions(f.temp, fs::perms(01777));
        EXPECT_EQ(install_as_nobody(f.package, f.bundle, other_fs ? shm : f.temp),
                  admin_move_failed)
            << other_fs;
        f.expect_old_bundle();
        f.expect_no_leftovers();
        EXPECT_TRUE(is_empty_dir(shm));
    }
    fs::remove_all(shm);
}

TEST(Installer, refuses_a_second_install_while_one_runs) {
    Fixture f;
    std::promise<void> first_is_moving;
    std::promise<void> let_first_go;
    // Shared because the lambda below is stored in a std::function, which needs something that can
    // be copied, and a plain future can only be moved.
    auto go = let_first_go.get_future().share();
    Installer installer(
        {.temp_root = f.temp,
         .exchange = [&, go, signalled = false](const fs::path& a, const fs::path& b) mutable {
             // Only the first call signals and waits. The last install of this test goes through
             // the same function and must pass straight on, as a second set_value would throw. The
             // flag lives inside the lambda, which is why that is mutable.
             if (!signalled) {
                 signalled = true;
                 first_is_moving.set_value();
                 go.wait();
             }
             return real_exchange(a, b);
         }});
    // launch::async forces a thread of its own. A deferred task would not start before get, and
    // the wait below would never end.
    std::future<Result<void>> first =
        std::async(std::launch::async, [&] { return installer.install(f.package, f.bundle); });
    first_is_moving.get_future().wait();

    // The first install has unpacked and waits just before its move.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.temp), fs::directory_iterator()), 2);
    EXPECT_EQ(message_of(installer.install(f.package, f.bundle)), install_already_running);
    f.expect_old_bundle();
    // The same count as before shows that the refused install neither added anything to the
    // temporary root nor removed what the first one had there.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.temp), fs::directory_iterator()), 2);

    let_first_go.set_value();
    auto result = first.get();
    ASSERT_TRUE(result.ok()) << result.error().message;
    f.expect_new_bundle();
    f.expect_no_leftovers();
    // Once it is over, the next install runs.
    EXPECT_TRUE(installer.install(f.package, f.bundle).ok());
}

// The AppleScript's shell command, read back the way AppleScript reads its
// string literal.
std::string shell_command_of(const std::string& script) {
    const std::string head = "do shell script \"";
    const std::string tail = "\" with administrator privileges";
    EXPECT_TRUE(script.starts_with(head)) << script;
    EXPECT_TRUE(script.ends_with(tail)) << script;
    std::string literal = script.substr(head.size(), script.size() - head.size() - tail.size());
    std::string command;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\' && i + 1 < literal.size()) {
            command += literal[++i];
        } else {
            EXPECT_NE(literal[i], '"') << "unescaped quote ends the literal early: " << script;
            command += literal[i];
        }
    }
    return command;
}

TEST(MacosAdminScript, quotes_paths_for_the_shell_and_for_applescript) {
    // The old bundle has to go before the move, since mv onto an existing folder would put the new
    // one inside it.
    EXPECT_EQ(macos_admin_script("/Applications/Brindlewick.app", "/tmp/new"),
              "do shell script \"rm -rf '/Applications/Brindlewick.app' && mv -f '/tmp/new' "
              "'/Applications/Brindlewick.app'\" with administrator privileges");
    // Two layers of quoting apply in turn. For the shell, a single quote becomes '\'', which
    // closes the quoted part, adds a quote and opens it again. For AppleScript, each backslash and
    // double quote then gets a backslash in front, so the one in '\'' and the one before .app are
    // both doubled.
    EXPECT_EQ(macos_admin_script("/A/it's \"q\"\\.app", "/t"),
              "do shell script \"rm -rf '/A/it'\\\\''s \\\"q\\\"\\\\.app' && mv -f '/t' "
              "'/A/it'\\\\''s \\\"q\\\"\\\\.app'\" with administrator privileges");

    // Run the command the script holds on real folders whose names hold quotes.
    Scratch dir;
    // If the path were unquoted or in double quotes, the shell would run the touch and leave a
    // file called pwned in the working directory, which the last check looks for.
    auto bundle = dir / "it's a \"quoted\" $(touch pwned) \\ app";
    auto unpacked = dir / "new 'one'";
    write_file(bundle / "old", "old");
    write_file(unpacked / "new", "new");
    auto command = shell_command_of(macos_admin_script(bundle, unpacked));
    // The command is run without administrator rights, which it does not need here because both
    // folders belong to the test.
    ASSERT_EQ(run_argv({"/bin/sh", "-c", command}), 0) << command;
    EXPECT_EQ(read_file(bundle / "new"), "new");
    EXPECT_FALSE(fs::exists(bundle / "old"));
    EXPECT_FALSE(fs::exists(unpacked));
    EXPECT_FALSE(fs::exists("pwned"));
}

}  // namespace
}  // namespace bw::updater
