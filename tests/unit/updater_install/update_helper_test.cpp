// The privileged side of an update, run in this process and as the real
// helper executable, on packages signed by the real minisign.

#include "services/updater/update_helper.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include "scratch.hpp"
#include "services/updater/base64.hpp"
#include "services/updater/bundle_path.hpp"
#include "services/updater/package.hpp"

extern char** environ;

namespace bw::updater {
namespace {

using namespace testing;

std::string message_of(const Result<void>& result) {
    return result.ok() ? std::string("(success)") : result.error().message;
}

const Offer offer{"1.2.0", {"linux-x86_64"}};
// The version of the installed bundle the helper replaces.
constexpr std::string_view installed_version = "1.1.0";

// An installed bundle with its marker in a folder only root may change, a key
// pair, and a package of version 1.2.0 signed the way the release tool signs.
struct Fixture {
    Scratch dir;
    fs::path apps = dir / "apps";
    fs::path bundle = apps / "Brindlewick";
    std::string key;
    std::string package;
    std::string signature;

    explicit Fixture(const fs::path& key_dir = {}) {
        fs::permissions(dir.path(), fs::perms(0755));
        write_file(bundle / "brindlewick", "old binary");
        write_file(bundle / bundle_marker, "");
        write_file(bundle / "old-only", "old");
        fs::permissions(bundle, fs::perms(0755));
        fs::permissions(apps, fs::perms(0755));
        fs::path keys = key_dir;
        if (keys.empty()) {
            keys = dir / "keys";
            fs::create_directories(keys);
            sh("minisign -G -W -p " + quoted(keys / "key.pub") + " -s " + quoted(keys / "key.sec") +
               " >/dev/null");
        }
        key = base64::encode(read_file(keys / "key.pub"));
        write_file(dir / "build/App/brindlewick", "new binary");
        fs::permissions(dir / "build/App/brindlewick", fs::perms(0755));
        write_file(dir / "build/App/lib/data", "data");
        write_file(dir / "build/App" / bundle_marker, "");
        package = pack(dir / "build", "App");
        signature = sign(keys / "key.sec", "brindlewick 1.2.0 linux-x86_64 App-1.2.0.tar.gz");
    }

    std::string sign(const fs::path& secret, const std::string& comment) const {
        write_file(dir / "signed.tar.gz", package);
        sh("minisign -S -s " + quoted(secret) + " -t " + quoted(fs::path(comment)) + " -m " +
           quoted(dir / "signed.tar.gz") + " -x " + quoted(dir / "signed.minisig") + " >/dev/null");
        return base64::encode(read_file(dir / "signed.minisig"));
    }

    // A descriptor that reads `input`, as the helper's standard input would.
    int input_of(const std::string& input) const {
        write_file(dir / "input", input);
        return ::open((dir / "input").c_str(), O_RDONLY | O_CLOEXEC);
    }

    Result<void> run(const std::string& input, const HelperSteps& steps = {},
                     const Offer& offered = offer) const {
        const int fd = input_of(input);
        auto result = run_update_helper(fd, bundle, key, offered, installed_version, steps);
        ::close(fd);
        return result;
    }
    std::string input() const { return helper_input_head(signature) + package; }

    void expect_old_bundle() const {
        EXPECT_EQ(read_file(bundle / "brindlewick"), "old binary");
        EXPECT_EQ(read_file(bundle / "old-only"), "old");
        EXPECT_FALSE(fs::exists(bundle / "lib"));
    }
    void expect_new_bundle() const {
        EXPECT_FALSE(fs::is_symlink(bundle));
        EXPECT_EQ(read_file(bundle / "brindlewick"), "new binary");
        EXPECT_EQ(read_file(bundle / "lib/data"), "data");
        EXPECT_FALSE(fs::exists(bundle / "old-only"));
        EXPECT_EQ(mode_of(bundle), 0755u);
    }
    // Nothing but the bundle is left beside it.
    void expect_alone() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(apps)) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{bundle.filename().string()});
    }
};

TEST(UpdateHelper, replaces_the_bundle_with_the_package_it_read_and_verified) {
    Fixture f;
    auto result = f.run(f.input());
    ASSERT_TRUE(result.ok()) << result.error().message;
    f.expect_new_bundle();
    f.expect_alone();
}

TEST(UpdateHelper, input_that_cannot_be_trusted_touches_nothing) {
    Fixture f;
    Scratch other;
    sh("minisign -G -W -p " + quoted(other / "key.pub") + " -s " + quoted(other / "key.sec") +
       " >/dev/null");
    // (case, input, error)
    const std::tuple<std::string, std::string, std::string_view> cases[] = {
        {"no line break", f.signature, helper_bad_input},
        {"another key", helper_input_head(f.sign(other / "key.sec", "x")) + f.package,
         different_signing_key},
        {"a changed package", f.input() + "x", signature_verification_failed},
        {"an older release",
         helper_input_head(
             f.sign(f.dir / "keys/key.sec", "brindlewick 1.1.0 linux-x86_64 App-1.1.0.tar.gz")) +
             f.package,
         signed_for_another_version},
    };
    for (const auto& [name, input, error] : cases) {
        EXPECT_EQ(message_of(f.run(input)), error) << name;
        f.expect_old_bundle();
        f.expect_alone();
    }

    // Offers that tell the truth about what was signed, yet may not replace
    // the installed 1.1.0: whatever the caller says, only a newer signed
    // version goes in.
    const auto signed_as = [&](const std::string& comment) {
        return helper_input_head(f.sign(f.dir / "keys/key.sec", comment)) + f.package;
    };
    // (signed comment, offered version, error)
    const std::tuple<std::string, std::string, std::string> honest[] = {
        {"brindlewick 1.0.0 linux-x86_64 App-1.0.0.tar.gz", "1.0.0",
         std::string(helper_not_newer) + " (1.1.0)"},
        {"brindlewick 1.1.0 linux-x86_64 App-1.1.0.tar.gz", "1.1.0",
         std::string(helper_not_newer) + " (1.1.0)"},
        {"brindlewick 1.1.0+build.7 linux-x86_64 App.tar.gz", "1.1.0+build.7",
         std::string(helper_not_newer) + " (1.1.0)"},
        {"brindlewick 1.1.0-rc.1 linux-x86_64 App.tar.gz", "1.1.0-rc.1",
         std::string(helper_not_newer) + " (1.1.0)"},
        {"plain minisign comment", "1.2.0", std::string(helper_unversioned_package)},
        // A release comment that does not parse is refused, never plain.
        {"brindlewick 1.2.0 linux-x86_64 App 1.2.0.tar.gz", "1.2.0",
         std::string(malformed_release_comment)},
    };
    for (const auto& [comment, version, error] : honest) {
        EXPECT_EQ(message_of(f.run(signed_as(comment), {}, Offer{version, {"linux-x86_64"}})),
                  error)
            << comment;
        f.expect_old_bundle();
        f.expect_alone();
    }
}

TEST(UpdateHelper, refuses_a_bundle_that_another_user_could_change_under_it) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand a folder to another user";
    }
    // (case, how the folders are set up)
    const std::pair<const char*, std::function<void(const Fixture&)>> cases[] = {
        {"a parent others may write",
         [](const Fixture& f) { fs::permissions(f.apps, fs::perms(0777)); }},
        {"a parent of another user",
         [](const Fixture& f) { ASSERT_EQ(::chown(f.apps.c_str(), 65534, 65534), 0); }},
        {"a bundle others may write",
         [](const Fixture& f) { fs::permissions(f.bundle, fs::perms(0775)); }},
    };
    for (const auto& [name, prepare] : cases) {
        Fixture f;
        prepare(f);
        EXPECT_EQ(message_of(f.run(f.input())), helper_unsafe_folder) << name;
        f.expect_old_bundle();
    }

    // A link in place of the bundle, or a folder without the marker.
    Fixture f;
    fs::rename(f.bundle, f.apps / "real");
    fs::create_directory_symlink("real", f.bundle);
    EXPECT_EQ(message_of(f.run(f.input())), helper_unsafe_folder);
    fs::remove(f.bundle);
    fs::rename(f.apps / "real", f.bundle);
    fs::remove(f.bundle / bundle_marker);
    EXPECT_EQ(message_of(f.run(f.input())), bundle_path_error);
    EXPECT_EQ(read_file(f.bundle / "old-only"), "old");
}

std::error_code plain_rename(const fs::path& from, const fs::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0
               ? std::error_code()
               : std::error_code(errno, std::generic_category());
}

TEST(UpdateHelper, a_swap_that_fails_leaves_or_puts_back_the_old_bundle) {
    const auto no_exchange = [](const fs::path&, const fs::path&) {
        return std::error_code(EINVAL, std::generic_category());
    };
    {
        // The atomic exchange itself fails: nothing moved.
        Fixture f;
        EXPECT_EQ(message_of(f.run(f.input(), {.exchange =
                                                   [](const fs::path&, const fs::path&) {
                                                       return std::error_code(
                                                           EIO, std::generic_category());
                                                   }})),
                  std::error_code(EIO, std::generic_category()).message());
        f.expect_old_bundle();
        f.expect_alone();
    }
    {
        // Without an exchange the swap is two renames; the second fails and
        // the old bundle goes back.
        Fixture f;
        int calls = 0;
        auto result = f.run(
            f.input(),
            {.exchange = no_exchange, .rename = [&](const fs::path& from, const fs::path& to) {
                 if (++calls == 2) {
                     return std::error_code(ENOSPC, std::generic_category());
                 }
                 return plain_rename(from, to);
             }});
        EXPECT_EQ(message_of(result), std::error_code(ENOSPC, std::generic_category()).message());
        EXPECT_EQ(calls, 3);
        f.expect_old_bundle();
        f.expect_alone();
    }
    {
        // And when both renames work, the new bundle is in place.
        Fixture f;
        auto result = f.run(f.input(), {.exchange = no_exchange, .rename = plain_rename});
        ASSERT_TRUE(result.ok()) << result.error().message;
        f.expect_new_bundle();
        f.expect_alone();
    }
}

TEST(UpdateHelper, a_full_file_system_under_the_bundle_keeps_the_old_bundle_whole) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    Fixture f;
    // A package larger than what is left where the bundle lives.
    sh("head -c 3000000 /dev/urandom > " + quoted(f.dir / "build/App/lib/big"));
    f.package = pack(f.dir / "build", "App");
    f.signature = f.sign(f.dir / "keys/key.sec", "brindlewick 1.2.0 linux-x86_64 App.tar.gz");
    fs::path small = f.dir / "small";
    fs::create_directories(small);
    // In a mount namespace of this test's own (ctest runs each test in a
    // process of its own), so the file system goes with the process.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    f.apps = small;
    f.bundle = small / "Brindlewick";
    write_file(f.bundle / "brindlewick", "old binary");
    write_file(f.bundle / bundle_marker, "");
    write_file(f.bundle / "old-only", "old");
    fs::permissions(f.bundle, fs::perms(0755));

    const std::string error = message_of(f.run(f.input()));
    EXPECT_NE(error.find(std::error_code(ENOSPC, std::generic_category()).message()),
              std::string::npos)
        << error;
    f.expect_old_bundle();
    f.expect_alone();
}

int run_with_input(const std::vector<std::string>& arguments, int input) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UpdateHelper, the_executable_replaces_the_bundle_it_lives_in_with_its_own_key) {
    // Run directly, as pkexec would run it once the administrator agreed,
    // from bundles whose names hold quotes and spaces.
    for (std::string name : {"Brindlewick", "Brind'le \"wick\" $(touch pwned) ;x"}) {
        Fixture f(BRINDLEWICK_TEST_UPDATE_KEY_DIR);
        fs::path bundle = f.apps / name;
        if (bundle != f.bundle) {
            fs::rename(f.bundle, bundle);
            f.bundle = bundle;
        }
        fs::copy_file(BRINDLEWICK_TEST_UPDATE_HELPER, f.bundle / update_helper_name);
        fs::permissions(f.bundle / update_helper_name, fs::perms(0755));
        const int input = f.input_of(f.input());
        std::vector<std::string> command{(f.bundle / update_helper_name).string()};
        for (auto& argument : helper_arguments(offer)) {
            command.push_back(argument);
        }
        EXPECT_EQ(run_with_input(command, input), 0) << name;
        ::close(input);
        f.expect_new_bundle();
        f.expect_alone();
        EXPECT_FALSE(fs::exists("pwned"));

        // A package the helper's key did not sign is refused.
        Fixture other;
        const int foreign = other.input_of(other.input());
        command[0] = (f.bundle / update_helper_name).string();
        fs::copy_file(BRINDLEWICK_TEST_UPDATE_HELPER, f.bundle / update_helper_name);
        EXPECT_EQ(run_with_input(command, foreign), 1);
        ::close(foreign);
        f.expect_new_bundle();
    }

    // The helper's own version is the installed bundle's: a signed release
    // older than it, offered as exactly what it is, is refused and nothing
    // is touched.
    Fixture f(BRINDLEWICK_TEST_UPDATE_KEY_DIR);
    fs::copy_file(BRINDLEWICK_TEST_UPDATE_HELPER, f.bundle / update_helper_name);
    const std::string older =
        helper_input_head(f.sign(fs::path(BRINDLEWICK_TEST_UPDATE_KEY_DIR) / "key.sec",
                                 "brindlewick 0.0.9 linux-x86_64 App-0.0.9.tar.gz")) +
        f.package;
    const int input = f.input_of(older);
    EXPECT_EQ(
        run_with_input({(f.bundle / update_helper_name).string(), "0.0.9", "linux-x86_64"}, input),
        1);
    ::close(input);
    EXPECT_EQ(read_file(f.bundle / "brindlewick"), "old binary");
    EXPECT_EQ(read_file(f.bundle / "old-only"), "old");
}

}  // namespace
}  // namespace bw::updater
