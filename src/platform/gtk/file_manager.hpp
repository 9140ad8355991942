#pragma once

// Shows a file in the desktop's file manager. Main thread only.

#include <filesystem>

#include "support/result.hpp"

namespace bw::platform::gtk {

// Asks org.freedesktop.FileManager1 to ShowItems the file; when that fails
// (no file manager answers, or it refuses), the folder goes to the desktop's
// handler for folders. Fails only when the bus cannot be reached and the
// folder's handler cannot be started either.
Result<void> show_in_file_manager(const std::filesystem::path& file);

}  // namespace bw::platform::gtk
