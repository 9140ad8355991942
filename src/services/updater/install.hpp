#pragma once

// Replacing the installed application bundle with the folder an update
// package holds. The unpacked folder and the old bundle are exchanged in one
// atomic step and the old one goes (where the file system cannot exchange,
// the old bundle is moved aside into a backup directory and the unpacked one
// renamed to its place); when the move is not allowed, the update helper does
// the replacement with an administrator's rights instead.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "services/updater/signature.hpp"
#include "support/result.hpp"

namespace bw::updater {

inline constexpr std::string_view admin_move_failed = "Failed to move the new app into place";
inline constexpr std::string_view install_already_running =
    "Another update is being installed; try again once it has finished";

// Name prefixes of the two temporary directories of an install.
inline constexpr std::string_view backup_dir_prefix = "brindlewick-current-app-";
inline constexpr std::string_view extract_dir_prefix = "brindlewick-updated-app-";

// The macOS administrator step: an AppleScript `do shell script` that removes
// the bundle and moves the unpacked folder to its place. Both paths are
// quoted for the shell and then for the AppleScript string, so no character
// in them changes the command.
std::string macos_admin_script(const std::filesystem::path& bundle,
                               const std::filesystem::path& unpacked);

// The Linux administrator step: the argument list of `pkexec` running the
// update helper that the bundle holds, with the offer as its arguments. The
// helper reads the package and signature from its input and checks them
// itself, so nothing the user can change later reaches the privileged side.
std::vector<std::string> linux_admin_command(const std::filesystem::path& bundle,
                                             const Offer& offer);

// What an install hands the administrator step besides the package.
struct PackageOrigin {
    std::string signature;  // Base64 of the minisign signature file
    Offer offer;
};

// What an install does to the system, replaceable so that a failure can be
// made to happen.
struct InstallSteps {
    // Where the temporary directories go; the system's temporary directory
    // when not set.
    std::optional<std::filesystem::path> temp_root{};
    // Exchanges two directories atomically; the default is renameat2 with
    // RENAME_EXCHANGE. EINVAL or ENOSYS (a file system that cannot) makes the
    // install fall back to two renames.
    std::function<std::error_code(const std::filesystem::path& first,
                                  const std::filesystem::path& second)>
        exchange{};
    // Moves a directory; the default is rename(2).
    std::function<std::error_code(const std::filesystem::path& from,
                                  const std::filesystem::path& to)>
        rename{};
    // Replaces `bundle` by the package with an administrator's rights; the
    // default runs `linux_admin_command` with the signature and package on
    // the helper's input, and waits for it.
    std::function<Result<void>(const std::filesystem::path& bundle, std::string_view package,
                               const PackageOrigin& origin)>
        replace_as_admin{};
};

// Installs update packages over a bundle, one at a time. Thread-safe.
class Installer {
public:
    explicit Installer(InstallSteps steps = {});

    // Unpacks `package` and puts it in place of the bundle at `bundle`, which
    // keeps its name and permission bits. On success only the new bundle
    // remains; on failure the old bundle is where it was and no temporary
    // directory is left. A call while another runs fails at once with
    // `install_already_running` and touches nothing.
    // `origin` goes to the administrator step when one is needed.
    Result<void> install(std::string_view package, const std::filesystem::path& bundle,
                         const PackageOrigin& origin = {});

private:
    Result<void> install_locked(std::string_view package, const std::filesystem::path& bundle,
                                const PackageOrigin& origin);
    // The two-rename swap; on failure the old bundle is back in place (or
    // kept in the backup, as the error says) and both directories are gone.
    Result<void> rename_into_place(const std::filesystem::path& unpacked,
                                   const std::filesystem::path& bundle,
                                   const std::filesystem::path& backup);

    InstallSteps m_steps;
    std::atomic<bool> m_running{false};
};

}  // namespace bw::updater
