/*
 * Exercises the hand-over from a later launch to a running instance: choosing the socket path, the
 * message format, and real sockets in scratch folders. encode joins a directory, arguments and
 * optional launch tokens with NULs. probe offers such a message at a path and answers claim,
 * handed_over or without_role, while a Listener bound there passes a decoded Handover to a
 * callback. Serving runs the listener on its own thread and collects results under a mutex for the
 * test to poll. Two tests fork a child that runs as another user, and are skipped without root.
 */
#include "services/single_instance/handover.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <tuple>

namespace bw::single_instance {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Args = std::vector<std::string>;

// A scratch folder below the system's temporary folder, removed at the end.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bw-si-XXXXXX").string();
        // mkdtemp replaces the X's inside the string's own buffer, so the path can only be taken
        // after this call.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        // The overload with an error code reports a failed removal through its argument instead of
        // throwing out of the destructor.
        std::filesystem::remove_all(path, ignored);
    }
};

TEST(Handover, the_socket_goes_in_the_runtime_folder_only_when_it_is_private) {
    const bool root = ::geteuid() == 0;
    ScratchDir dir;
    // The process id keeps the fallback folder, which lies directly in the shared /tmp, apart from
    // that of another test run at the same time.
    const std::string identifier = "org.test-" + std::to_string(::getpid()) + ".si";
    const std::string fallback = "/tmp/" + identifier + "-" + std::to_string(::geteuid());
    const std::string name = socket_file_name(identifier);
    // (case, how the runtime folder is made, whether it is used)
    const std::vector<std::tuple<std::string, std::function<void(const std::string&)>, bool>>
        cases = {
            {"private", [](const std::string& at) { ::mkdir(at.c_str(), 0700); }, true},
            {"open to the group", [](const std::string& at) { ::mkdir(at.c_str(), 0750); }, false},
            {"sticky",
             [](const std::string& at) {
                 ::mkdir(at.c_str(), 0700);
                 ::chmod(at.c_str(), 01700);
             },
             false},
            {"a file", [](const std::string& at) { ::close(::creat(at.c_str(), 0700)); }, false},
            {"a link to a private folder",
             [&](const std::string& at) {
                 ::mkdir((dir.path / "real").c_str(), 0700);
                 ::symlink((dir.path / "real").c_str(), at.c_str());
             },
             false},
            {"missing", [](const std::string&) {}, false},
        };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [label, make, used] = cases[i];
        // Each case gets a runtime path of its own, since what it makes there differs in type and
        // mode. The fallback folder is common to all the refused cases, so the first of them makes
        // it and the later ones find it already there.
        const std::string runtime = (dir.path / ("runtime-" + std::to_string(i))).string();
        make(runtime);
        const auto chosen = private_socket_path(identifier, runtime.c_str());
        ASSERT_TRUE(chosen) << label;
        EXPECT_EQ(*chosen, (used ? runtime : fallback) + "/" + name) << label;
    }
    EXPECT_EQ(private_socket_path(identifier, nullptr), fallback + "/" + name);
    EXPECT_EQ(private_socket_path(identifier, ""), fallback + "/" + name);
    struct stat made {};
    ASSERT_EQ(::lstat(fallback.c_str(), &made), 0);
    // The mask covers the sticky and set-id bits as well as the permissions, so the folder must be
    // exactly 0700. The test never makes this folder itself; private_socket_path did.
    EXPECT_EQ(made.st_mode & 07777, 0700u);

    if (root) {
        // A runtime folder of another user, and a fallback folder another
        // user made first: neither is used.
        const std::string theirs = (dir.path / "theirs").string();
        ::mkdir(theirs.c_str(), 0700);
        // Giving a folder away takes root, which is why this part depends on the effective user.
        // The mode stays 0700, so only the owner can be the reason for the refusal.
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_EQ(private_socket_path(identifier, theirs.c_str()), fallback + "/" + name);
        ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
        EXPECT_EQ(private_socket_path(identifier, theirs.c_str()), std::nullopt);

        // With the shared folder taken, the user's own cache folder serves,
        // made for this user alone (its missing parents too); one another
        // user owns, or one too long for a socket address, does not.
        const std::string cache = (dir.path / "home/.cache").string();
        const std::string own = cache + "/" + identifier + "-run";
        // Without a cache folder the path is built from the home folder, as .cache plus the
        // identifier and "-run". A relative cache folder with no home folder to turn to gives
        // nothing.
        EXPECT_EQ(home_socket_folder(identifier, nullptr, (dir.path / "home").c_str()), own);
        EXPECT_EQ(home_socket_folder(identifier, "relative", nullptr), std::nullopt);
        EXPECT_EQ(private_socket_path(identifier, nullptr, nullptr, (dir.path / "home").c_str()),
                  own + "/" + name);
        struct stat own_made {};
        // Neither "home" nor ".cache" was made by the test, so this mode shows how the parents are
        // created.
        ASSERT_EQ(::lstat(cache.c_str(), &own_made), 0);
        EXPECT_EQ(own_made.st_mode & 07777, 0700u);
        ASSERT_EQ(::lstat(own.c_str(), &own_made), 0);
        EXPECT_EQ(own_made.st_mode & 07777, 0700u);
        // The folder name alone takes 100 characters; with the scratch folder before it and the
        // identifier and file name after it, the path outgrows the 108 bytes that Linux has for a
        // socket address.
        const std::string deep = (dir.path / std::string(100, 'x')).string();
        EXPECT_EQ(private_socket_path(identifier, nullptr, deep.c_str(), nullptr), std::nullopt);
        // Only the innermost folder changes hands here. The cache folder above it still belongs to
        // this user, and the answer is nothing all the same.
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
        EXPECT_EQ(private_socket_path(identifier, nullptr, cache.c_str(), nullptr), std::nullopt);
        // Takes the fallback folder back, so that the last check below turns on a file being in
        // the way and not on the owner.
        ASSERT_EQ(::chown(fallback.c_str(), ::geteuid(), ::getegid()), 0);
    }
    // A fallback path taken by a file: nothing safe is left.
    ::rmdir(fallback.c_str());
    ::close(::creat(fallback.c_str(), 0600));
    EXPECT_EQ(private_socket_path(identifier, nullptr), std::nullopt);
    ::unlink(fallback.c_str());
}

TEST(Handover, socket_path_follows_the_identifier) {
    // Dots and hyphens become underscores, while underscores and the plus sign stay as they are.
    EXPECT_EQ(socket_path("com.brindlewick.desktop"), "/tmp/com_brindlewick_desktop_si.sock");
    // "/tmp/" has 5 characters, the converted identifier 23 and "_si.sock" 8, which makes 36.
    EXPECT_EQ(socket_path("com.brindlewick.desktop").size(), 36u);
    EXPECT_EQ(socket_path("org.my-app.x_y+z"), "/tmp/org_my_app_x_y+z_si.sock");
}

TEST(Handover, decode_splits_at_the_first_nul_pair_and_keeps_empty_arguments) {
    // The s suffix is needed on messages with NULs: a plain literal would end at the first one.
    // For "/h\0\0\0/p" the first pair ends the directory "/h", and the remaining "\0/p" splits
    // into an empty argument and "/p". A message without a pair is no failure; it gives an empty
    // directory and one empty argument.
    const struct {
        const char* name;
        std::string message;
        Handover handover;
    } cases[] = {
        {"working directory and arguments",
         "/home/ana\0\0/usr/bin/brindlewick\0brindlewick://a"s,
         {"/home/ana", {"/usr/bin/brindlewick", "brindlewick://a"}}},
        {"no separator", "/home/ana\0/usr/bin/brindlewick"s, {"", {""}}},
        {"empty message", "", {"", {""}}},
        {"neighbouring NULs among the arguments", "/h\0\0/p\0\0x"s, {"/h", {"/p", "", "x"}}},
        {"empty working directory", "\0\0/p"s, {"", {"/p"}}},
        {"a third NUL starts the arguments with an empty one", "/h\0\0\0/p"s, {"/h", {"", "/p"}}},
        {"trailing NUL", "/h\0\0/p\0"s, {"/h", {"/p", ""}}},
        {"nothing after the separator", "/h\0\0"s, {"/h", {""}}},
    };
    for (const auto& c : cases) {
        const auto decoded = decode(c.message);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(*decoded, c.handover) << c.name;
    }
    // Bad UTF-8 makes decode return nothing at all, even when the damage is confined to one
    // argument.
    EXPECT_FALSE(decode("/h\0\0/p\0\xFF"s)) << "bytes that are not UTF-8";
}

TEST(Handover, encode_lays_out_the_message_and_makes_arguments_utf8) {
    EXPECT_EQ(encode("/home/ana", {"/usr/bin/brindlewick"}), "/home/ana\0\0/usr/bin/brindlewick"s);
    EXPECT_EQ(encode("", {"/p", "", "x"}), "\0\0/p\0\0x"s);
    // A bad directory is dropped whole, so the message starts with the NUL pair. A bad argument,
    // on the next line, is kept with the offending byte replaced by U+FFFD.
    EXPECT_EQ(encode("/bad\xFF", {"/p"}), "\0\0/p"s) << "a working directory that is not UTF-8";
    EXPECT_EQ(encode("/h", {"/p", "brindlewick://\xFF"}), "/h\0\0/p\0brindlewick://\xEF\xBF\xBD"s);
    // The empty second argument puts another NUL pair into the message. The round trip still works
    // because decode splits at the first pair, the one after the directory. The empty last
    // argument survives as a trailing NUL.
    const Handover sent{"/srv/caf\xC3\xA9", {"/p", "", "brindlewick://x?y=1", ""}};
    EXPECT_EQ(decode(encode(sent.working_directory, sent.arguments)), sent);
}

TEST(Handover, launch_tokens_follow_the_arguments_as_two_more_pieces) {
    const platform::LaunchTokens launch{"launcher-42-host-brindlewick-0_TIME1234", "w:tok/3"};
    const std::string message = encode("/h", {"/p", "brindlewick://a"}, launch);
    EXPECT_EQ(
        message,
        "/h\0\0/p\0brindlewick://a\0DESKTOP_STARTUP_ID=launcher-42-host-brindlewick-0_TIME1234"
        "\0XDG_ACTIVATION_TOKEN=w:tok/3"s);
    const Handover expected{"/h", {"/p", "brindlewick://a"}, launch};
    EXPECT_EQ(decode(message), expected);

    // A launch without tokens still says so, and a token that is no launch
    // token goes empty rather than into the message.
    EXPECT_EQ(encode("/h", {"/p"}, platform::LaunchTokens{}),
              "/h\0\0/p\0DESKTOP_STARTUP_ID=\0XDG_ACTIVATION_TOKEN="s);
    // The first value contains a line break and the second is 1025 characters long. Both fields
    // stay in the message with nothing after the equals sign, so the layout is the same as for
    // empty tokens.
    EXPECT_EQ(encode("/h", {"/p"}, platform::LaunchTokens{"a\nb", std::string(1025, 'x')}),
              "/h\0\0/p\0DESKTOP_STARTUP_ID=\0XDG_ACTIVATION_TOKEN="s);
    const Handover empty{"/h", {"/p"}, platform::LaunchTokens{}};
    EXPECT_EQ(decode("/h\0\0/p\0DESKTOP_STARTUP_ID=\0XDG_ACTIVATION_TOKEN="s), empty);
}

TEST(Handover, messages_of_the_earlier_form_and_look_alikes_carry_no_tokens) {
    // The last two pieces count as tokens only if both names are present, in the order encode
    // writes them, with acceptable values and at least one argument before them. Otherwise they
    // stay in the list as ordinary arguments.
    const struct {
        const char* name;
        std::string message;
        Handover handover;
    } cases[] = {
        {"the earlier form", "/h\0\0/p\0brindlewick://a"s, {"/h", {"/p", "brindlewick://a"}}},
        {"the fields in the other order",
         "/h\0\0/p\0XDG_ACTIVATION_TOKEN=b\0DESKTOP_STARTUP_ID=a"s,
         {"/h", {"/p", "XDG_ACTIVATION_TOKEN=b", "DESKTOP_STARTUP_ID=a"}}},
        {"only one field",
         "/h\0\0/p\0XDG_ACTIVATION_TOKEN=b"s,
         {"/h", {"/p", "XDG_ACTIVATION_TOKEN=b"}}},
        {"no argument before the fields",
         "/h\0\0DESKTOP_STARTUP_ID=a\0XDG_ACTIVATION_TOKEN=b"s,
         {"/h", {"DESKTOP_STARTUP_ID=a", "XDG_ACTIVATION_TOKEN=b"}}},
        {"a value that is no launch token",
         "/h\0\0/p\0DESKTOP_STARTUP_ID=caf\xC3\xA9\0XDG_ACTIVATION_TOKEN=b"s,
         {"/h", {"/p", "DESKTOP_STARTUP_ID=caf\xC3\xA9", "XDG_ACTIVATION_TOKEN=b"}}},
    };
    for (const auto& c : cases) {
        const auto decoded = decode(c.message);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(*decoded, c.handover) << c.name;
    }
}

TEST(Handover, message_limit_holds_the_largest_argument_list_and_a_directory) {
    // The two extra bytes match the NUL pair between the directory and the arguments.
    EXPECT_GE(message_limit(), static_cast<std::size_t>(sysconf(_SC_ARG_MAX)) + PATH_MAX + 2);
}

// A directory of its own for each test's socket.
struct SocketDir {
    std::filesystem::path dir;
    std::string path;

    SocketDir() {
        // This has to be a writable array, because mkdtemp fills in the X's in place. The short
        // name also keeps the socket path well within the size of a socket address.
        char name[] = "/tmp/bw-handover-XXXXXX";
        dir = mkdtemp(name);
        path = (dir / "si.sock").string();
    }
    ~SocketDir() { std::filesystem::remove_all(dir); }
};

// Serves on a thread until stopped; collects what arrives.
struct Serving {
    std::unique_ptr<Listener> listener;
    std::mutex mutex;
    std::vector<Handover> received;
    std::atomic<bool> stop{false};
    std::thread thread;

    explicit Serving(std::unique_ptr<Listener> bound, ListenLimits limits = {})
        : listener(std::move(bound)) {
        // The thread starts in the constructor's body, when the mutex, the list and the stop flag
        // it uses already exist.
        thread = std::thread([this, limits] {
            listener->serve(
                [this](Handover h) {
                    // The callback runs on the serving thread while the test reads the same list
                    // through wait_for.
                    std::lock_guard lock(mutex);
                    received.push_back(std::move(h));
                },
                [this] { return stop.load(); }, limits);
        });
    }
    ~Serving() {
        // The flag must be set before the wake: a listener woken first could still see false and
        // go back to sleep, and the join would hang. The join in turn must come before the members
        // the thread uses are destroyed.
        stop = true;
        listener->wake();
        thread.join();
    }
    // Returns a copy as soon as at least count messages are there. On a timeout it returns
    // whatever has arrived, so callers have to check the size themselves.
    std::vector<Handover> wait_for(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                // The inner block releases the lock before the sleep, or the callback could not
                // add anything meanwhile.
                std::lock_guard lock(mutex);
                if (received.size() >= count)
                    return received;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lock(mutex);
        return received;
    }
};

std::unique_ptr<Listener> bound(const std::string& path) {
    auto listener = Listener::bind(path);
    // A failed bind is recorded with its message, and the caller gets a null pointer.
    EXPECT_TRUE(listener) << (listener ? "" : listener.error().message);
    return listener ? std::move(*listener) : nullptr;
}

sockaddr_un unix_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts out zeroed and the copy stops one byte short of its end, so the path is
    // always terminated; a longer one would be cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// The caller owns the returned descriptor and has to close it.
int connect_to(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = unix_address(path);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

TEST(Handover, a_later_launch_hands_over_to_the_listener) {
    SocketDir d;
    EXPECT_EQ(probe(d.path, encode("/x", {"/p"})), ProbeOutcome::claim) << "nothing at the path";
    Serving serving(bound(d.path));
    struct stat file {};
    ASSERT_EQ(lstat(d.path.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    EXPECT_EQ(probe(d.path, encode("/home/ana", {"/p", "brindlewick://a"})),
              ProbeOutcome::handed_over);
    EXPECT_EQ(probe(d.path, encode("", {"/p"})), ProbeOutcome::handed_over);
    const auto received = serving.wait_for(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], (Handover{"/home/ana", {"/p", "brindlewick://a"}}));
    EXPECT_EQ(received[1], (Handover{"", {"/p"}}));
}

TEST(Handover, a_stale_socket_file_is_claimed_and_then_served) {
    SocketDir d;
    {
        // What a killed instance leaves: a socket file nobody listens on.
        auto crashed = bound(d.path);
    }
    // Destroying a listener leaves its file behind. Without this check the next line could pass
    // for the wrong reason, since a missing file also answers claim.
    ASSERT_TRUE(std::filesystem::exists(d.path));
    EXPECT_EQ(probe(d.path, encode("/x", {"/p"})), ProbeOutcome::claim);
    // Binding succeeds although the stale file is still there; a bare bind call would fail with
    // EADDRINUSE.
    Serving serving(bound(d.path));
    EXPECT_EQ(probe(d.path, encode("/x", {"/p", "after"})), ProbeOutcome::handed_over);
    EXPECT_EQ(serving.wait_for(1).size(), 1u);
}

TEST(Handover, unusable_paths_leave_the_launch_without_the_role) {
    // With "/tmp/" the path has 125 characters, too many for a socket address. The path on the
    // next line would be cut to "/tmp/a" by its embedded NUL.
    EXPECT_EQ(probe("/tmp/" + std::string(120, 'x'), "m"), ProbeOutcome::without_role);
    EXPECT_EQ(probe("/tmp/a\0b"s, "m"), ProbeOutcome::without_role);
    EXPECT_FALSE(Listener::bind("/tmp/" + std::string(120, 'x')));
}

TEST(Handover, remove_file_removes_only_the_file_this_listener_bound) {
    SocketDir d;
    auto first = bound(d.path);
    first->remove_file();
    EXPECT_FALSE(std::filesystem::exists(d.path));

    auto second = bound(d.path);
    auto third = bound(d.path);  // replaces the second's file
    second->remove_file();
    EXPECT_TRUE(std::filesystem::exists(d.path)) << "another listener's socket stays";
    third->remove_file();
    EXPECT_FALSE(std::filesystem::exists(d.path));
}

TEST(Handover, silent_and_oversized_peers_are_dropped_and_the_next_hand_over_is_served) {
    SocketDir d;
    ListenLimits limits;
    limits.silence = 300ms;
    limits.size = 4096;
    Serving serving(bound(d.path), limits);

    // Both bad peers connect before the probe, so they stand ahead of it in the queue: one never
    // sends a byte, the other sends 64 KiB against a limit of 4096 bytes.
    const int silent = connect_to(d.path);
    const int endless = connect_to(d.path);
    const std::string flood(64 * 1024, 'x');
    // The send may block until the listener reads or drops the connection, so it runs on another
    // thread. MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE that
    // would end the test program.
    auto flooding = std::async(std::launch::async, [&] {
        return send(endless, flood.data(), flood.size(), MSG_NOSIGNAL);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe(d.path, encode("/h", {"/p", "queued"})), ProbeOutcome::handed_over);
    const auto received = serving.wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments.back(), "queued");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    flooding.wait();
    close(silent);
    close(endless);
}

// The listener sleeps between events: only a wake tells it to end, whether it
// waits for a connection or on a peer that has sent half a message.
TEST(Handover, serving_ends_on_a_wake_while_it_waits_for_a_connection_or_a_silent_peer) {
    for (bool peer_waiting : {false, true}) {
        SocketDir d;
        ListenLimits patient;
        // With both limits at an hour, neither can end the wait within the 30 seconds allowed
        // below, so a prompt end has to come from the wake.
        patient.silence = 1h;
        patient.whole = 1h;
        auto listener = bound(d.path);
        ASSERT_TRUE(listener);
        std::atomic<bool> stop{false};
        auto served = std::async(std::launch::async, [&] {
            listener->serve([](Handover) {}, [&] { return stop.load(); }, patient);
        });
        int peer = -1;
        if (peer_waiting) {
            peer = connect_to(d.path);
            // The connection stays open after these two bytes, so the listener sees neither a
            // separator nor the end of the message.
            ASSERT_EQ(send(peer, "/h", 2, MSG_NOSIGNAL), 2);
        }
        std::this_thread::sleep_for(200ms);
        stop = true;
        listener->wake();
        // A bound on a hang, not a measure of speed.
        EXPECT_EQ(served.wait_for(30s), std::future_status::ready) << peer_waiting;
        // The serving thread refers to the listener and the flag, so it must have finished before
        // they go out of scope, even if the check above failed.
        served.wait();
        if (peer >= 0)
            close(peer);
    }
}

TEST(Handover, the_largest_argument_list_is_read_whole) {
    SocketDir d;
    Serving serving(bound(d.path));
    // As many bytes as the system lets a launch carry, all of them bad, so
    // that each grows to a three-byte U+FFFD on the way.
    const std::size_t total = std::min<std::size_t>(sysconf(_SC_ARG_MAX), 6 * 1024 * 1024);
    Args arguments{"/p"};
    const std::size_t piece = 128 * 1024 - 1;
    // Each piece of 131071 bytes counts one more for its NUL. With a limit of 2 MiB that makes 16
    // pieces, each growing to 393213 bytes when encoded.
    for (std::size_t sent = 0; sent + piece <= total; sent += piece + 1) {
        arguments.emplace_back(piece, '\xFF');
    }
    // The slash and PATH_MAX - 2 letters make PATH_MAX - 1 characters, the longest path that
    // leaves room for the terminating NUL.
    const std::string directory = "/" + std::string(PATH_MAX - 2, 'd');
    EXPECT_EQ(probe(d.path, encode(directory, arguments)), ProbeOutcome::handed_over);
    const auto received = serving.wait_for(1, 30s);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].working_directory, directory);
    ASSERT_EQ(received[0].arguments.size(), arguments.size());
    EXPECT_EQ(received[0].arguments.back().size(), 3 * piece);
}

// The user the other side of these tests runs as.
std::optional<uid_t> nobody() {
    // Only root can switch the forked child to another user.
    if (geteuid() != 0)
        return std::nullopt;
    const passwd* entry = getpwnam("nobody");
    return entry ? std::optional<uid_t>(entry->pw_uid) : std::nullopt;
}

TEST(Handover, a_listener_of_another_user_gets_no_bytes) {
    const auto other = nobody();
    if (!other)
        GTEST_SKIP() << "needs root and the user nobody";
    SocketDir d;
    // mkdtemp made the folder for its owner alone; the child needs to create its socket in it as
    // the other user.
    chmod(d.dir.c_str(), 01777);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Another user's listener that anyone may connect to.
        if (setgid(*other) != 0 || setuid(*other) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = unix_address(d.path);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(3);
        chmod(d.path.c_str(), 0666);
        listen(fd, 4);
        (void)!write(ready[1], "r", 1);
        const int peer = accept(fd, nullptr, nullptr);
        std::size_t total = 0;
        char buffer[4096];
        for (ssize_t n; (n = read(peer, buffer, sizeof buffer)) > 0;)
            total += n;
        (void)!write(report[1], &total, sizeof total);
        _exit(0);
    }
    // With the parent's copies of the write ends closed, a child that dies early makes the reads
    // below return 0 instead of blocking forever.
    close(ready[1]);
    close(report[1]);
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    EXPECT_EQ(probe(d.path, encode("/home/ana", {"/p", "brindlewick://token"})),
              ProbeOutcome::without_role);
    // Starts at a value other than the expected one, so that the zero has to come from the child.
    std::size_t bytes = 99;
    ASSERT_EQ(read(report[0], &bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    EXPECT_EQ(bytes, 0u);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(report[0]);
}

TEST(Handover, the_listener_closes_another_users_connection_unread) {
    const auto other = nobody();
    if (!other)
        GTEST_SKIP() << "needs root and the user nobody";
    SocketDir d;
    chmod(d.dir.c_str(), 0755);
    auto listener = bound(d.path);
    chmod(d.path.c_str(), 0666);  // so that the other user can connect at all
    Serving serving(std::move(listener));
    // Built before the fork: the child has no serving thread, only a copy of this one, and can
    // send the finished bytes as they are.
    const std::string message = encode("/elsewhere", {"/p", "brindlewick://forged"});
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(*other) != 0 || setuid(*other) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = unix_address(d.path);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(3);
        (void)!send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        // Marks the end of the message. A listener that did read from this user would thus have a
        // complete hand-over to deliver.
        shutdown(fd, SHUT_WR);
        char byte;
        // The listener closes its end without answering; with the message
        // still unread on its side, the close reads as a reset.
        const ssize_t got = read(fd, &byte, 1);
        // Status 4 means that the listener answered with a byte or that the read failed in some
        // other way; 2 and 3 stand for a failed setup in the child.
        _exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(probe(d.path, encode("/h", {"/p", "mine"})), ProbeOutcome::handed_over);
    const auto received = serving.wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments.back(), "mine");
    // Leaves time for a late delivery of the other user's message. The call below returns at once,
    // since one message is already there, and the count must still be one.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(serving.wait_for(1).size(), 1u);
}

}  // namespace
}  // namespace bw::single_instance
