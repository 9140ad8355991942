#pragma once

// Unpacking an update package: a gzip-compressed tar archive whose entries
// all lie below one top-level folder, the bundle folder.

#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace bw::updater {

inline constexpr std::string_view entry_outside_folder =
    "The update package holds an entry that leads outside the application folder";
inline constexpr std::string_view unsupported_entry =
    "The update package holds an entry that is not a file, folder or link";

// Unpacks `package` into the existing directory `destination`, dropping the
// first path component of every entry. Regular files and folders keep their
// permission bits except group and other write and the set-id bits, which are
// cleared; folders, symbolic links and hard links are made as such. An entry
// whose remaining path is absolute or holds "..", a hard link to such a path,
// and an entry that would be written through a symbolic link all fail the
// unpacking, so nothing is ever written outside `destination`. On failure
// what was unpacked so far stays; the caller removes `destination`.
Result<void> unpack_package(std::string_view package, const std::filesystem::path& destination);

}  // namespace bw::updater
