#pragma once

// The hand-over between launches of the shell: a later launch sends its
// working directory and arguments over a Unix-domain socket in the user's
// private runtime folder to the running instance and ends. Only a peer of
// the same user is spoken to.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "support/result.hpp"

namespace bw::single_instance {

// What one launch handed over.
struct Handover {
    std::string working_directory;
    std::vector<std::string> arguments;
    // The launcher's tokens for the launch; nothing from a sender that does
    // not carry them (a shell of an earlier version).
    std::optional<platform::LaunchTokens> launch = std::nullopt;

    bool operator==(const Handover&) const = default;
};

// The socket's file name: the bundle identifier with "." and "-" made "_",
// then "_si.sock".
std::string socket_file_name(std::string_view identifier);

// "/tmp/" + the file name: where instances of earlier versions listen. A
// new launch still hands over to such an instance, but never listens there:
// another user can take that path in the shared /tmp.
std::string socket_path(std::string_view identifier);

// Whether `folder` is a folder of this user that no one else may enter:
// checked with lstat, a directory owned by the effective user with mode 0700.
bool private_folder(const std::string& folder);

// The folder in this user's home that stands in for the shared /tmp one:
// `cache_home` (XDG_CACHE_HOME) when absolute, else `home` + "/.cache", then
// "/" + identifier + "-run". Nothing without either.
std::optional<std::string> home_socket_folder(std::string_view identifier, const char* cache_home,
                                              const char* home);

// Where this user's instance listens: the file name in `runtime_dir` (the
// value of XDG_RUNTIME_DIR, when set) if that is a private folder, else in
// "/tmp/" + identifier + "-" + uid, made with mode 0700 when missing and
// checked the same way; when another user took that one, in
// `home_socket_folder`, made and checked the same way. A path too long for a
// socket address does not count. Nothing when none is private.
std::optional<std::string> private_socket_path(std::string_view identifier, const char* runtime_dir,
                                               const char* cache_home = nullptr,
                                               const char* home = nullptr);

// The message: the working directory, two NUL bytes, then the arguments
// joined by one NUL byte. A working directory that is not UTF-8 is sent
// empty; each sequence of an argument that is not UTF-8 becomes U+FFFD.
// Launch tokens follow the arguments as two more pieces,
// "DESKTOP_STARTUP_ID=" + id and "XDG_ACTIVATION_TOKEN=" + token, so that a
// reader that does not know them takes them for two arguments that are no
// links; a token that is not a launch token (launch_token_valid) goes empty.
std::string encode(std::string_view working_directory, const std::vector<std::string>& arguments,
                   const std::optional<platform::LaunchTokens>& launch = std::nullopt);

// Reads a whole message. Nothing when it is not UTF-8. Without the two-NUL
// separator both parts are empty, which gives one empty argument. The last
// two pieces are the launch tokens when they have the form encode gives them
// and follow at least one argument.
std::optional<Handover> decode(std::string_view message);

// Up to 1024 bytes of printable ASCII: what launchers make of startup ids and
// activation tokens.
bool launch_token_valid(std::string_view token);

// The largest message the listener reads: the largest argument list a launch
// can have, each byte possibly grown to a three-byte U+FFFD, a working
// directory and the launch tokens.
std::size_t message_limit();

// What the probe of a launch found.
enum class ProbeOutcome {
    handed_over,   // a listener of this user took the message; the launch ends
    claim,         // nobody listens at the path: this launch takes the role
    without_role,  // anything else: the launch runs on without a listener
};

// Connects to the path and, when a listener of this user answers, sends it
// the message. Never raises SIGPIPE; a listener that does not take the
// message within `patience` counts as a failure to send.
ProbeOutcome probe(const std::string& path, std::string_view message,
                   std::chrono::milliseconds patience = std::chrono::seconds(10));

// Hands over to an instance of an earlier version listening at the old /tmp
// path, when a socket of this user is there. True when it took the message.
bool hand_over_to_earlier_instance(const std::string& old_path, std::string_view message);

class Listener;

// What the probe of a launch ends in: handed over (the launch ends with
// status 0), claimed (with the listener, unless binding failed) or without
// the role.
struct LaunchProbe {
    ProbeOutcome outcome = ProbeOutcome::without_role;
    std::unique_ptr<Listener> listener;
};

// The probe of a launch with the identifier of the configuration record: sends
// this process's working directory and `arguments`, or takes the role.
LaunchProbe probe_launch(std::string_view identifier, const std::vector<std::string>& arguments);

// How long the listener waits on one connection.
struct ListenLimits {
    std::chrono::milliseconds silence = std::chrono::seconds(5);  // between two reads
    std::chrono::milliseconds whole = std::chrono::seconds(30);   // for the whole message
    std::size_t size = message_limit();
};

// The listening socket of the instance that holds the role.
class Listener {
public:
    // Removes whatever is at the path, then binds it with mode 0600 and
    // listens with the largest backlog the system allows.
    static Result<std::unique_ptr<Listener>> bind(const std::string& path);
    // Takes over a listening socket bound by `bind` (its descriptor, path and
    // the socket file's device and inode) in the same process.
    static std::unique_ptr<Listener> adopt(int fd, std::string path, dev_t device, ino_t inode);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Serves connections one at a time, in the order they arrive, until
    // `stopping` answers true: it is asked after each connection and each
    // wake(), and the thread sleeps in between. A connection of another user
    // is closed unread; one that stays silent, takes too long,
    // grows past the size limit or is not a message is dropped. Each message
    // goes to `deliver`, on the calling thread.
    void serve(const std::function<void(Handover)>& deliver, const std::function<bool()>& stopping,
               const ListenLimits& limits = {});

    // Thread-safe: makes serve() ask `stopping` now, at once also when it
    // waits on a connection. Call it after whatever makes `stopping` true.
    void wake();

    // Removes the socket file, but only while it is still the one bound here.
    void remove_file();

    const std::string& path() const { return m_path; }
    int fd() const { return m_fd; }
    // Gives the socket up without closing it, once another Listener adopted it.
    void release() { m_fd = -1; }
    dev_t device() const { return m_device; }
    ino_t inode() const { return m_inode; }

private:
    Listener(int fd, std::string path, dev_t device, ino_t inode);
    // Waits until `fd` is readable or ended, `wake()` was called, or
    // `timeout` (none for no end) has passed; true when `fd` has something
    // to tell.
    bool wait_readable(int fd, std::optional<std::chrono::milliseconds> timeout);

    std::optional<std::string> read_message(int connection, const std::function<bool()>& stopping,
                                            const ListenLimits& limits);

    int m_fd;
    // An eventfd that wake() signals; -1 where none could be made, and then
    // `stopping` is asked every 100 ms instead.
    int m_wake = -1;
    std::string m_path;
    dev_t m_device;
    ino_t m_inode;
};

}  // namespace bw::single_instance
