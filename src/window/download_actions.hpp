#pragma once

// What the user can do from the notification of a finished download: open
// the file with the desktop's handler for it, or see it in its folder.

#include <filesystem>
#include <string>

#include "shell/app.hpp"

namespace bw::window {

inline constexpr const char* open_action = "open";
inline constexpr const char* show_in_folder_action = "show-in-folder";

// "file://" and the path with every byte outside the unreserved characters
// and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// Adds "Open" and "Show in Folder" to the notification of `file`, and what
// they do: the file to the desktop's handler for it, or the file shown in the
// file manager. Failures are dropped.
void add_download_actions(shell::App& app, platform::DesktopNotification& notification,
                          const std::filesystem::path& file);

}  // namespace bw::window
