#pragma once

// Where the installed application lives: the directory an install replaces.

#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace bw::updater {

inline constexpr std::string_view bundle_path_error =
    "Failed to determine updater package extract path.";

// The file that marks a directory as the shell's bundle on Linux.
inline constexpr std::string_view bundle_marker = ".brindlewick-bundle";

// macOS: a directory whose path contains "Contents/MacOS" lies inside the
// bundle, two levels below it; any other directory is the bundle itself.
Result<std::filesystem::path> macos_bundle_path(const std::filesystem::path& executable_dir);

// Linux: the executable's directory, when it holds the bundle marker as a
// regular file. A shared folder such as /usr/bin never does, so an install
// can never replace it.
Result<std::filesystem::path> linux_bundle_path(const std::filesystem::path& executable_dir);

// This platform's rule applied to the running executable.
Result<std::filesystem::path> running_bundle_path();

}  // namespace bw::updater
