#include "services/single_instance/handover.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/socket_io.hpp"
#include "support/utf8.hpp"

namespace bw::single_instance {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds stop_check{100};

// The kernel never takes more than this much of arguments and environment,
// whatever the stack limit says.
constexpr long kernel_arg_max = 6L * 1024 * 1024;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

std::optional<sockaddr_un> address_of(const std::string& path) {
    sockaddr_un address{};
    // One byte of the path field stays for the terminating NUL, as on macOS.
    if (path.empty() || path.size() >= sizeof address.sun_path ||
        path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

std::optional<uid_t> peer_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

bool same_user(int fd) {
    const auto user = peer_user(fd);
    return user && *user == geteuid();
}

constexpr std::string_view startup_id_field = "DESKTOP_STARTUP_ID=";
constexpr std::string_view activation_token_field = "XDG_ACTIVATION_TOKEN=";
constexpr std::size_t launch_token_limit = 1024;

// The value of `piece` when it is `field` followed by a valid token.
std::optional<std::string> field_value(std::string_view piece, std::string_view field) {
    if (piece.substr(0, field.size()) != field)
        return std::nullopt;
    piece.remove_prefix(field.size());
    if (!launch_token_valid(piece))
        return std::nullopt;
    return std::string(piece);
}

// The working directory, or nothing when it cannot be read.
std::string working_directory() {
    std::string path(PATH_MAX, '\0');
    if (::getcwd(path.data(), path.size()) == nullptr)
        return {};
    path.resize(path.find('\0'));
    return path;
}

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// What the launcher gave this launch for the window of the running instance.
platform::LaunchTokens launch_tokens() {
    return {environment_value("DESKTOP_STARTUP_ID"), environment_value("XDG_ACTIVATION_TOKEN")};
}

}  // namespace

std::string socket_file_name(std::string_view identifier) {
    std::string name(identifier);
    std::replace(name.begin(), name.end(), '.', '_');
    std::replace(name.begin(), name.end(), '-', '_');
    return name + "_si.sock";
}

std::string socket_path(std::string_view identifier) {
    return "/tmp/" + socket_file_name(identifier);
}

bool private_folder(const std::string& folder) {
    struct stat info {};
    return !folder.empty() && ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

namespace {

// `folder` made with mode 0700 when missing (its missing parents too, for
// this user only) and then checked to be private; the socket path in it when
// it is and the path fits a socket address.
std::optional<std::string> socket_in_private_folder(const std::string& folder,
                                                    const std::string& name, bool make_parents) {
    if (make_parents) {
        // The cache folder itself may not exist yet in a new home.
        for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
             slash = folder.find('/', slash + 1)) {
            ::mkdir(folder.substr(0, slash).c_str(), 0700);
        }
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!private_folder(folder))
        return std::nullopt;
    std::string path = folder + "/" + name;
    if (!address_of(path))
        return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::string> home_socket_folder(std::string_view identifier, const char* cache_home,
                                              const char* home) {
    std::string base;
    if (cache_home != nullptr && cache_home[0] == '/')
        base = cache_home;
    else if (home != nullptr && home[0] == '/')
        base = std::string(home) + "/.cache";
    else
        return std::nullopt;
    return base + "/" + std::string(identifier) + "-run";
}

std::optional<std::string> private_socket_path(std::string_view identifier, const char* runtime_dir,
                                               const char* cache_home, const char* home) {
    const std::string name = socket_file_name(identifier);
    if (runtime_dir != nullptr && runtime_dir[0] == '/' && private_folder(runtime_dir))
        return std::string(runtime_dir) + "/" + name;
    // Made for this user only; an existing one must already be so, since
    // another user may have made it first.
    const std::string folder =
        "/tmp/" + std::string(identifier) + "-" + std::to_string(::geteuid());
    if (auto path = socket_in_private_folder(folder, name, false))
        return path;
    // Another user took the shared path: a folder in this user's own home,
    // where no one else can make it first, checked the same way.
    if (const auto own = home_socket_folder(identifier, cache_home, home))
        return socket_in_private_folder(*own, name, true);
    return std::nullopt;
}

bool hand_over_to_earlier_instance(const std::string& old_path, std::string_view message) {
    // Only a socket this user made can be an instance of this user; a file
    // another user left there is never connected to, so it cannot hold the
    // launch up either.
    struct stat info {};
    if (::lstat(old_path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return false;
    }
    return probe(old_path, message) == ProbeOutcome::handed_over;
}

bool launch_token_valid(std::string_view token) {
    return token.size() <= launch_token_limit &&
           std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::string encode(std::string_view working_directory, const std::vector<std::string>& arguments,
                   const std::optional<platform::LaunchTokens>& launch) {
    std::string message =
        utf8::is_valid(working_directory) && working_directory.find('\0') == std::string_view::npos
            ? std::string(working_directory)
            : std::string();
    message.append(2, '\0');
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            message.push_back('\0');
        message += utf8::make_valid(arguments[i]);
    }
    if (launch) {
        const auto valid_or_empty = [](const std::string& token) {
            return launch_token_valid(token) ? std::string_view(token) : std::string_view();
        };
        message.push_back('\0');
        message.append(startup_id_field).append(valid_or_empty(launch->startup_id));
        message.push_back('\0');
        message.append(activation_token_field).append(valid_or_empty(launch->activation_token));
    }
    return message;
}

std::optional<Handover> decode(std::string_view message) {
    if (!utf8::is_valid(message))
        return std::nullopt;
    Handover handover;
    std::string_view argument_text;
    const std::size_t separator = message.find(std::string_view("\0\0", 2));
    if (separator != std::string_view::npos) {
        handover.working_directory = std::string(message.substr(0, separator));
        argument_text = message.substr(separator + 2);
    }
    while (true) {
        const std::size_t end = argument_text.find('\0');
        handover.arguments.emplace_back(argument_text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        argument_text.remove_prefix(end + 1);
    }
    auto& pieces = handover.arguments;
    if (pieces.size() >= 3) {
        auto startup_id = field_value(pieces[pieces.size() - 2], startup_id_field);
        auto activation_token = field_value(pieces.back(), activation_token_field);
        if (startup_id && activation_token) {
            handover.launch =
                platform::LaunchTokens{std::move(*startup_id), std::move(*activation_token)};
            pieces.resize(pieces.size() - 2);
        }
    }
    return handover;
}

std::size_t message_limit() {
    const long reported = sysconf(_SC_ARG_MAX);
    const long arguments = std::clamp(reported, 128L * 1024, kernel_arg_max);
    const std::size_t tokens =
        startup_id_field.size() + activation_token_field.size() + 2 * (launch_token_limit + 1);
    return 3 * static_cast<std::size_t>(arguments) + PATH_MAX + 2 + tokens;
}

ProbeOutcome probe(const std::string& path, std::string_view message,
                   std::chrono::milliseconds patience) {
    const auto address = address_of(path);
    if (!address)
        return ProbeOutcome::without_role;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return ProbeOutcome::without_role;
    // A listener whose queue is full, or that stops reading, must not hold
    // this launch for ever: both connecting and sending give up in time.
    const timeval timeout{static_cast<time_t>(patience.count() / 1000),
                          static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int connected;
    do {
        connected =
            ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        return errno == ENOENT || errno == ECONNREFUSED ? ProbeOutcome::claim
                                                        : ProbeOutcome::without_role;
    }
    // The working directory and arguments may carry link tokens: another
    // user's socket gets nothing.
    if (!same_user(fd.get()))
        return ProbeOutcome::without_role;
    if (!socket_io::send_all(fd.get(), message))
        return ProbeOutcome::without_role;
    return ProbeOutcome::handed_over;
}

LaunchProbe probe_launch(std::string_view identifier, const std::vector<std::string>& arguments) {
    const std::string message = encode(working_directory(), arguments, launch_tokens());
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const auto path =
        private_socket_path(identifier, std::getenv("XDG_RUNTIME_DIR"), cache_home, home);
    LaunchProbe result;
    if (path) {
        result.outcome = probe(*path, message);
        if (result.outcome == ProbeOutcome::handed_over)
            return result;
    }
    // An instance that started while another user held the shared /tmp
    // folder listens in the home folder, even once that folder is free.
    if (const auto own = home_socket_folder(identifier, cache_home, home)) {
        const std::string own_path = *own + "/" + socket_file_name(identifier);
        if (own_path != path && private_folder(*own) &&
            hand_over_to_earlier_instance(own_path, message)) {
            result.outcome = ProbeOutcome::handed_over;
            return result;
        }
    }
    // An instance started before an update listens at the old path.
    if (hand_over_to_earlier_instance(socket_path(identifier), message)) {
        result.outcome = ProbeOutcome::handed_over;
        return result;
    }
    if (!path) {
        std::fprintf(stderr,
                     "brindlewick: no private folder for the hand-over socket (XDG_RUNTIME_DIR, "
                     "/tmp/%.*s-%u or one in the cache folder); running without the "
                     "single-instance role\n",
                     static_cast<int>(identifier.size()), identifier.data(),
                     static_cast<unsigned>(::geteuid()));
        return result;
    }
    // A failed bind leaves this instance without the role; nothing is reported.
    if (result.outcome == ProbeOutcome::claim) {
        if (auto listener = Listener::bind(*path))
            result.listener = std::move(*listener);
    }
    return result;
}

Listener::Listener(int fd, std::string path, dev_t device, ino_t inode)
    : m_fd(fd),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_path(std::move(path)),
      m_device(device),
      m_inode(inode) {}

void Listener::wake() {
    if (m_wake < 0)
        return;
    const std::uint64_t one = 1;
    // A counter already at its limit wakes the waiter all the same.
    (void)!::write(m_wake, &one, sizeof one);
}

bool Listener::wait_readable(int fd, std::optional<std::chrono::milliseconds> timeout) {
    if (m_wake < 0)
        timeout = timeout ? std::min(*timeout, stop_check) : stop_check;
    pollfd waiting[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    const int ready =
        ::poll(waiting, m_wake < 0 ? 1 : 2, timeout ? static_cast<int>(timeout->count()) : -1);
    if (ready <= 0)
        return false;
    if (waiting[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(m_wake, &count, sizeof count);
    }
    // An end or an error of the connection is for its read to tell.
    return waiting[0].revents != 0;
}

std::unique_ptr<Listener> Listener::adopt(int fd, std::string path, dev_t device, ino_t inode) {
    return std::unique_ptr<Listener>(new Listener(fd, std::move(path), device, inode));
}

Result<std::unique_ptr<Listener>> Listener::bind(const std::string& path) {
    const auto address = address_of(path);
    if (!address)
        return make_error("the hand-over socket path is not usable");
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        return make_error(std::strerror(errno));
    ::unlink(path.c_str());
    // The file is made with the process's umask: narrow it for this one call.
    // Nothing else runs yet that could create a file meanwhile.
    const mode_t previous = ::umask(0177);
    const int bound =
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    const int bind_error = errno;
    ::umask(previous);
    if (bound != 0)
        return make_error(std::strerror(bind_error));
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0)
        return make_error(std::strerror(errno));
    // The kernel lowers a larger backlog to the largest it allows.
    if (::listen(fd.get(), INT_MAX) != 0) {
        const int listen_error = errno;
        ::unlink(path.c_str());
        return make_error(std::strerror(listen_error));
    }
    return std::unique_ptr<Listener>(new Listener(fd.release(), path, file.st_dev, file.st_ino));
}

Listener::~Listener() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wake >= 0)
        ::close(m_wake);
}

void Listener::remove_file() {
    struct stat file {};
    if (::lstat(m_path.c_str(), &file) != 0)
        return;
    if (file.st_dev == m_device && file.st_ino == m_inode)
        ::unlink(m_path.c_str());
}

void Listener::serve(const std::function<void(Handover)>& deliver,
                     const std::function<bool()>& stopping, const ListenLimits& limits) {
    while (!stopping()) {
        if (!wait_readable(m_fd, std::nullopt))
            continue;
        Fd connection(::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection.get() < 0)
            continue;
        if (!same_user(connection.get()))
            continue;
        auto message = read_message(connection.get(), stopping, limits);
        if (!message)
            continue;
        auto handover = decode(*message);
        if (!handover)
            continue;
        deliver(std::move(*handover));
    }
}

std::optional<std::string> Listener::read_message(int connection,
                                                  const std::function<bool()>& stopping,
                                                  const ListenLimits& limits) {
    std::string message;
    const auto started = Clock::now();
    auto last_heard = started;
    char buffer[65536];
    while (true) {
        const auto now = Clock::now();
        if (now - last_heard >= limits.silence || now - started >= limits.whole || stopping()) {
            return std::nullopt;
        }
        const Clock::duration wait = std::min<Clock::duration>(
            {limits.silence - (now - last_heard), limits.whole - (now - started)});
        if (!wait_readable(connection, std::chrono::ceil<std::chrono::milliseconds>(wait)))
            continue;
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got == 0)
            return message;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return std::nullopt;
        }
        if (message.size() + static_cast<std::size_t>(got) > limits.size)
            return std::nullopt;
        message.append(buffer, static_cast<std::size_t>(got));
        last_heard = Clock::now();
    }
}

}  // namespace bw::single_instance
