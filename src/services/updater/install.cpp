#include "services/updater/install.hpp"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "services/updater/package.hpp"
#include "services/updater/update_helper.hpp"
#include "support/socket_io.hpp"

extern char** environ;

namespace bw::updater {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

std::string shell_quoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string applescript_string(std::string_view text) {
    std::string literal = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            literal += '\\';
        }
        literal += c;
    }
    return literal + "\"";
}

// The argument vector posix_spawn takes, pointing into `arguments`.
std::vector<char*> argv_of(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// Runs a program with these arguments, its output discarded, and waits for
// it. True when it ran and ended with status 0.
bool run_and_wait(const std::vector<std::string>& arguments) {
    std::vector<char*> argv = argv_of(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs pkexec with the helper and hands it the signature and package on its
// input: a socket, so that a helper that never starts (the prompt was
// dismissed) ends the sending instead of raising SIGPIPE.
Result<void> replace_with_pkexec(const fs::path& bundle, std::string_view package,
                                 const PackageOrigin& origin) {
    struct stat helper {};
    if (lstat((bundle / update_helper_name).c_str(), &helper) != 0 || !S_ISREG(helper.st_mode))
        return make_error(std::string(admin_move_failed));
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return make_error(std::string(admin_move_failed));
    const auto arguments = linux_admin_command(bundle, origin.offer);
    std::vector<char*> argv = argv_of(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (spawned != 0) {
        close(ends[0]);
        return make_error(std::string(admin_move_failed));
    }
    if (socket_io::send_all(ends[0], helper_input_head(origin.signature))) {
        socket_io::send_all(ends[0], package);
    }
    shutdown(ends[0], SHUT_WR);
    close(ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return make_error(std::string(admin_move_failed));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return make_error(std::string(admin_move_failed));
    return success();
}

std::error_code rename_directory(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return last_error();
    }
    return {};
}

std::error_code exchange_directories(const fs::path& first, const fs::path& second) {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
        return last_error();
    }
    return {};
}

Result<fs::path> make_temp_dir(const fs::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return make_error(last_error().message());
    }
    return fs::path(pattern);
}

// Whether a rename can move an entry from one folder to the other. That takes
// one mount, not only one file system: a bind mount (a service's private /tmp
// is one) shows the device of the file system it comes from, yet a rename
// across it fails. Answers nullopt when neither can be read.
std::optional<bool> on_one_mount(const fs::path& first, const fs::path& second) {
    struct statx first_info {
    }, second_info{};
    if (statx(AT_FDCWD, first.c_str(), 0, STATX_MNT_ID, &first_info) == 0 &&
        statx(AT_FDCWD, second.c_str(), 0, STATX_MNT_ID, &second_info) == 0) {
        if ((first_info.stx_mask & second_info.stx_mask & STATX_MNT_ID) != 0) {
            return first_info.stx_mnt_id == second_info.stx_mnt_id;
        }
        // A kernel that names no mounts: the device is the next best sign.
        return first_info.stx_dev_major == second_info.stx_dev_major &&
               first_info.stx_dev_minor == second_info.stx_dev_minor;
    }
    return std::nullopt;
}

// The temporary directories must be on the bundle's mount for the moves to
// be renames; when the system's temporary directory is elsewhere they go
// beside the bundle, if the bundle's folder may be written.
fs::path temp_parent(const std::optional<fs::path>& configured, const fs::path& bundle) {
    std::error_code error;
    fs::path root = configured ? *configured : fs::temp_directory_path(error);
    if (error) {
        root = "/tmp";
    }
    fs::path parent = bundle.parent_path();
    if (on_one_mount(root, parent) == false && access(parent.c_str(), W_OK) == 0) {
        return parent;
    }
    return root;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace

std::string macos_admin_script(const fs::path& bundle, const fs::path& unpacked) {
    std::string command = "rm -rf " + shell_quoted(bundle.string()) + " && mv -f " +
                          shell_quoted(unpacked.string()) + " " + shell_quoted(bundle.string());
    return "do shell script " + applescript_string(command) + " with administrator privileges";
}

std::vector<std::string> linux_admin_command(const fs::path& bundle, const Offer& offer) {
    std::vector<std::string> command{"pkexec", (bundle / update_helper_name).string()};
    for (auto& argument : helper_arguments(offer)) {
        command.push_back(std::move(argument));
    }
    return command;
}

namespace {

// Whether a move failed because this user may not change the bundle's folder:
// the administrator step can do it.
bool permission_denied(std::error_code moved, const fs::path& bundle) {
    return moved.value() == EACCES || moved.value() == EPERM ||
           (moved.value() == EXDEV && access(bundle.parent_path().c_str(), W_OK) != 0);
}

}  // namespace

Result<void> Installer::rename_into_place(const fs::path& unpacked, const fs::path& bundle,
                                          const fs::path& backup) {
    fs::path moved_aside = backup / "current_app";
    std::error_code moved = m_steps.rename(bundle, moved_aside);
    if (moved) {
        remove_quietly(unpacked);
        remove_quietly(backup);
        return make_error(moved.message());
    }
    std::error_code error;
    struct stat left {};
    if (lstat(bundle.c_str(), &left) == 0) {
        fs::remove_all(bundle, error);
    }
    if (!error) {
        error = m_steps.rename(unpacked, bundle);
    }
    if (error) {
        // Never leave the user without an application: the old bundle goes
        // back, and stays in the backup if even that fails.
        std::error_code restored = m_steps.rename(moved_aside, bundle);
        remove_quietly(unpacked);
        if (restored) {
            return make_error(error.message() + "; the previous version was kept in " +
                              moved_aside.string());
        }
        remove_quietly(backup);
        return make_error(error.message());
    }
    return success();
}

Installer::Installer(InstallSteps steps) : m_steps(std::move(steps)) {
    if (!m_steps.rename) {
        m_steps.rename = rename_directory;
    }
    if (!m_steps.exchange) {
        m_steps.exchange = exchange_directories;
    }
    if (!m_steps.replace_as_admin) {
        m_steps.replace_as_admin = replace_with_pkexec;
    }
}

Result<void> Installer::install(std::string_view package, const fs::path& bundle,
                                const PackageOrigin& origin) {
    if (m_running.exchange(true)) {
        return make_error(std::string(install_already_running));
    }
    auto result = install_locked(package, bundle, origin);
    m_running.store(false);
    return result;
}

Result<void> Installer::install_locked(std::string_view package, const fs::path& bundle,
                                       const PackageOrigin& origin) {
    struct stat bundle_info {};
    if (stat(bundle.c_str(), &bundle_info) != 0) {
        return make_error(last_error().message());
    }
    if (!S_ISDIR(bundle_info.st_mode)) {
        return make_error(std::error_code(ENOTDIR, std::generic_category()).message());
    }

    fs::path parent = temp_parent(m_steps.temp_root, bundle);
    auto backup = make_temp_dir(parent, backup_dir_prefix);
    if (!backup) {
        return backup.error();
    }
    auto unpacked = make_temp_dir(parent, extract_dir_prefix);
    if (!unpacked) {
        remove_quietly(*backup);
        return unpacked.error();
    }
    auto remove_both = [&] {
        remove_quietly(*unpacked);
        remove_quietly(*backup);
    };

    if (auto unpacking = unpack_package(package, *unpacked); !unpacking) {
        remove_both();
        return unpacking.error();
    }
    // A temporary directory is made for its owner only; the bundle keeps the
    // access it had, so that other users can still run it.
    if (chmod(unpacked->c_str(), bundle_info.st_mode & 07777) != 0) {
        auto error = last_error();
        remove_both();
        return make_error(error.message());
    }

    // One atomic exchange puts the new bundle in place: a kill at any moment
    // leaves a whole application at the bundle path, old or new. The old one
    // then lies in the extraction directory, which is removed below.
    std::error_code exchanged = m_steps.exchange(*unpacked, bundle);
    if (exchanged && exchanged.value() != EINVAL && exchanged.value() != ENOSYS) {
        if (!permission_denied(exchanged, bundle)) {
            remove_both();
            return make_error(exchanged.message());
        }
        // The helper unpacks the package again itself, beside the bundle;
        // what was unpacked here has shown that the package unpacks.
        remove_both();
        if (!m_steps.replace_as_admin(bundle, package, origin)) {
            return make_error(std::string(admin_move_failed));
        }
        return success();
    }
    if (exchanged) {
        // A file system that cannot exchange: two renames, with the old
        // bundle put back when the second fails.
        if (auto placed = rename_into_place(*unpacked, bundle, *backup); !placed) {
            return placed;
        }
    }

    run_and_wait({"touch", "--", bundle.string()});

    std::error_code removal;
    fs::remove_all(*backup, removal);
    if (!removal) {
        fs::remove_all(*unpacked, removal);
    }
    if (removal) {
        return make_error(removal.message());
    }
    return success();
}

}  // namespace bw::updater
