#include "services/updater/update_helper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "services/updater/bundle_path.hpp"
#include "services/updater/download.hpp"
#include "services/updater/package.hpp"

namespace bw::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_signature_size = 64 * 1024;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

Error error_of(std::error_code code) {
    return make_error(code.message());
}

std::error_code exchange_directories(const fs::path& first, const fs::path& second) {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
        return last_error();
    return {};
}

std::error_code rename_directory(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return last_error();
    return {};
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// A folder no user but root and the caller can change: theirs, and not
// writable by others unless sticky, where others cannot move its entries.
bool safe_folder(const struct stat& info) {
    const bool trusted_owner = info.st_uid == 0 || info.st_uid == geteuid();
    const bool others_may_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return S_ISDIR(info.st_mode) && trusted_owner &&
           (!others_may_write || (info.st_mode & S_ISVTX) != 0);
}

// The bundle and every folder above it, checked without following links, so
// that no path the helper uses as root can be turned to another place.
Result<void> check_folders(const fs::path& bundle) {
    if (!bundle.is_absolute())
        return make_error(std::string(helper_unsafe_folder));
    fs::path at = "/";
    for (auto part = std::next(bundle.begin()); part != bundle.end(); ++part) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0)
            return error_of(last_error());
        if (!safe_folder(info))
            return make_error(std::string(helper_unsafe_folder));
        if (*part == "." || *part == ".." || part->empty())
            return make_error(std::string(helper_unsafe_folder));
        at /= *part;
    }
    struct stat info {};
    if (::lstat(bundle.c_str(), &info) != 0)
        return error_of(last_error());
    if (!S_ISDIR(info.st_mode) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        (info.st_uid != 0 && info.st_uid != geteuid())) {
        return make_error(std::string(helper_unsafe_folder));
    }
    struct stat marker {};
    if (::lstat((bundle / bundle_marker).c_str(), &marker) != 0 || !S_ISREG(marker.st_mode))
        return make_error(std::string(bundle_path_error));
    return success();
}

Result<std::string> read_input(int input) {
    std::string bytes;
    const std::uint64_t limit = max_package_size + max_signature_size;
    char buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        if (got == 0)
            return bytes;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return error_of(last_error());
        }
        if (bytes.size() + static_cast<std::size_t>(got) > limit)
            return make_error(std::string(package_too_large));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

Result<fs::path> make_folder_beside(const fs::path& bundle, std::string_view role) {
    std::string pattern = (bundle.parent_path() / ("." + bundle.filename().string() +
                                                   ".brindlewick-" + std::string(role) + "-XXXXXX"))
                              .string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return error_of(last_error());
    return fs::path(pattern);
}

// Puts `staged` in place of `bundle`; on failure the old bundle is at its
// place and `staged` still holds the new one.
Result<void> swap_into_place(const fs::path& staged, const fs::path& bundle,
                             const HelperSteps& steps) {
    const std::error_code exchanged = steps.exchange(staged, bundle);
    if (!exchanged)
        return success();
    if (exchanged.value() != EINVAL && exchanged.value() != ENOSYS)
        return error_of(exchanged);

    // A file system without an atomic exchange: two renames, and the old
    // bundle goes back when the second fails.
    auto aside = make_folder_beside(bundle, "old");
    if (!aside)
        return aside.error();
    if (const std::error_code moved = steps.rename(bundle, *aside)) {
        remove_quietly(*aside);
        return error_of(moved);
    }
    if (const std::error_code placed = steps.rename(staged, bundle)) {
        if (steps.rename(*aside, bundle))
            return make_error(placed.message() + "; the previous version was kept in " +
                              aside->string());
        return error_of(placed);
    }
    // The old bundle now lies where the caller removes what was staged.
    if (steps.rename(*aside, staged)) {
        remove_quietly(*aside);
    }
    return success();
}

}  // namespace

std::vector<std::string> helper_arguments(const Offer& offer) {
    std::vector<std::string> arguments{offer.version};
    arguments.insert(arguments.end(), offer.platform_keys.begin(), offer.platform_keys.end());
    return arguments;
}

Result<Offer> read_helper_arguments(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return make_error("The update helper expects the offered version and platform keys");
    Offer offer;
    offer.version = arguments.front();
    offer.platform_keys.assign(std::next(arguments.begin()), arguments.end());
    return offer;
}

std::string helper_input_head(std::string_view signature_base64) {
    return std::string(signature_base64) + "\n";
}

Result<void> run_update_helper(int input, const fs::path& bundle, std::string_view public_key,
                               const Offer& offer, std::string_view installed_version,
                               const HelperSteps& given_steps) {
    HelperSteps steps = given_steps;
    if (!steps.exchange)
        steps.exchange = exchange_directories;
    if (!steps.rename)
        steps.rename = rename_directory;

    if (auto checked = check_folders(bundle); !checked)
        return checked;

    // Read once into memory: what is verified is what is unpacked.
    auto bytes = read_input(input);
    if (!bytes)
        return bytes.error();
    const std::size_t line_end = bytes->find('\n');
    if (line_end == std::string::npos || line_end > max_signature_size)
        return make_error(std::string(helper_bad_input));
    const std::string_view signature(bytes->data(), line_end);
    const std::string_view package = std::string_view(*bytes).substr(line_end + 1);
    auto comment = verified_trusted_comment(package, signature, public_key, offer);
    if (!comment)
        return comment.error();
    // Whatever the caller offered: only a release whose signature names a
    // version newer than the bundle's own goes in.
    auto release = read_release_comment(*comment);
    if (!release)
        return release.error();
    if (!*release)
        return make_error(std::string(helper_unversioned_package));
    const auto installed = semver::Version::parse(installed_version);
    if (!installed)
        return make_error("The installed version " + std::string(installed_version) +
                          " is not a semantic version");
    if (semver::compare_precedence((*release)->version, *installed) <= 0)
        return make_error(std::string(helper_not_newer) + " (" + std::string(installed_version) +
                          ")");

    struct stat bundle_info {};
    if (::lstat(bundle.c_str(), &bundle_info) != 0)
        return error_of(last_error());

    // Beside the bundle, so that putting it in place is a rename on one file
    // system, never a copy that can stop half-way.
    auto staged = make_folder_beside(bundle, "new");
    if (!staged)
        return staged.error();
    if (auto unpacked = unpack_package(package, *staged); !unpacked) {
        remove_quietly(*staged);
        return unpacked;
    }
    const mode_t mode = bundle_info.st_mode & 0755;
    if (::chmod(staged->c_str(), mode) != 0) {
        const auto error = last_error();
        remove_quietly(*staged);
        return error_of(error);
    }
    if (auto swapped = swap_into_place(*staged, bundle, steps); !swapped) {
        remove_quietly(*staged);
        return swapped;
    }
    // The new bundle's time changes, as an install through `touch` would.
    ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    remove_quietly(*staged);
    return success();
}

}  // namespace bw::updater
