#pragma once

// Reading and replacing the window-state file on disk.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace bw::window_state {

// The whole file, or an error when it is missing or unreadable.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates `directory` and its missing parents, each with mode 0700.
Result<void> create_private_directories(const std::filesystem::path& directory);

// Replaces the file at `path` with `bytes`: a temporary file beside it is
// written, flushed to disk and renamed over it, so that a crash at any moment
// leaves either the old file or the new one. The temporary file is removed
// when a step fails.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace bw::window_state
