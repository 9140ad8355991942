/*
 * Works out which directory an install would replace, from the directory of the executable. The
 * macOS rule looks only at the path's text, while the Linux rule looks for a marker file on disk.
 * The running executable is resolved through the Linux rule, and failures share one error text.
 */
#include "services/updater/bundle_path.hpp"

#include <system_error>

namespace bw::updater {
namespace {

Error no_bundle() {
    return make_error(std::string(bundle_path_error));
}

}  // namespace

Result<std::filesystem::path> macos_bundle_path(const std::filesystem::path& executable_dir) {
    if (executable_dir.empty())
        return no_bundle();
    if (executable_dir.string().find("Contents/MacOS") == std::string::npos)
        return executable_dir;
    std::filesystem::path bundle = executable_dir;
    // Without this, the first step up would remove only the separator and the result would end at
    // "Contents".
    if (!bundle.has_filename())
        bundle = bundle.parent_path();  // a trailing separator
    for (int level = 0; level < 2; ++level) {
        // Refuses to climb past the root or to an empty path, as the relative "Contents/MacOS"
        // would.
        if (!bundle.has_parent_path() || bundle.parent_path() == bundle)
            return no_bundle();
        bundle = bundle.parent_path();
    }
    return bundle;
}

Result<std::filesystem::path> linux_bundle_path(const std::filesystem::path& executable_dir) {
    if (executable_dir.empty())
        return no_bundle();
    std::error_code error;
    // The link itself is examined, so a marker that is a symbolic link does not count.
    const auto status = std::filesystem::symlink_status(executable_dir / bundle_marker, error);
    if (error || !std::filesystem::is_regular_file(status))
        return no_bundle();
    return executable_dir;
}

Result<std::filesystem::path> running_bundle_path() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.is_absolute())
        return no_bundle();
    return linux_bundle_path(executable.parent_path());
}

}  // namespace bw::updater
