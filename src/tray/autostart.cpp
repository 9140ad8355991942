#include "tray/autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace bw::tray {

std::filesystem::path autostart_path(const std::filesystem::path& config_dir,
                                     const std::string& identifier) {
    return config_dir / "autostart" / (identifier + ".desktop");
}

std::string exec_argument(const std::string& program) {
    // Characters that make an argument need quotes, and the four that need a
    // backslash inside them.
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = program.empty();
    std::string inner;
    for (char c : program) {
        if (reserved.find(c) != std::string_view::npos)
            quote = true;
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            inner += '\\';
        // A field code starts with "%"; a literal one is doubled.
        if (c == '%')
            inner += '%';
        inner += c;
    }
    std::string argument = quote ? "\"" + inner + "\"" : inner;
    // The key's value is itself a string, in which a backslash is escaped again.
    std::string value;
    for (char c : argument) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

namespace {

// A line of the entry: no line break of a value may end it early.
std::string one_line(const std::string& text) {
    std::string out;
    for (char c : text)
        out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

}  // namespace

std::string autostart_entry(const std::string& name, const std::string& identifier,
                            const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           one_line(name) +
           "\n"
           "Icon=" +
           one_line(identifier) +
           "\n"
           "Exec=" +
           one_line(exec_argument(program)) + " " + std::string(hidden_argument) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_enabled(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

Result<void> set_autostart(const std::filesystem::path& path, bool enabled,
                           const std::string& entry_text) {
    std::error_code error;
    if (!enabled) {
        std::filesystem::remove(path, error);
        if (error)
            return make_error("cannot remove " + path.string() + ": " + error.message());
        return success();
    }
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return make_error("cannot make " + path.parent_path().string() + ": " + error.message());
    const std::filesystem::path partial = path.string() + ".part";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return make_error("cannot write " + partial.string() + ": " + std::strerror(errno));
    std::size_t written = 0;
    while (written < entry_text.size()) {
        const ssize_t n = ::write(fd, entry_text.data() + written, entry_text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(partial.c_str());
            return make_error("cannot write " + partial.string() + ": " + std::strerror(saved));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(partial.c_str());
        return make_error("cannot write " + partial.string() + ": " + std::strerror(errno));
    }
    if (::rename(partial.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(partial.c_str());
        return make_error("cannot write " + path.string() + ": " + std::strerror(saved));
    }
    return success();
}

std::filesystem::path autostart_path(shell::App& app) {
    return autostart_path(app.platform().user_config_dir(), app.config().identifier);
}

bool starts_at_login(shell::App& app) {
    return autostart_enabled(autostart_path(app));
}

void toggle_start_at_login(shell::App& app) {
    const std::filesystem::path path = autostart_path(app);
    const bool enable = !autostart_enabled(path);
    std::string text;
    if (enable) {
        std::error_code error;
        const std::filesystem::path program =
            std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            std::cerr << "brindlewick: cannot name the program to start at login: "
                      << error.message() << std::endl;
            return;
        }
        text =
            autostart_entry(app.config().product_name, app.config().identifier, program.string());
    }
    if (auto done = set_autostart(path, enable, text); !done)
        std::cerr << "brindlewick: " << done.error().message << std::endl;
}

}  // namespace bw::tray
