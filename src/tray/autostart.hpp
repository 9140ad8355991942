#pragma once

// "Start at Login": the desktop entry in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart) that starts the shell hidden when the user
// logs in. The item is on while the file is there.

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "support/result.hpp"

namespace bw::tray {

// The argument with which the shell starts without showing its window.
inline constexpr std::string_view hidden_argument = "--hidden";

// `config_dir`/autostart/IDENTIFIER.desktop
std::filesystem::path autostart_path(const std::filesystem::path& config_dir,
                                     const std::string& identifier);

// `program` as one argument of a desktop entry's Exec key: quoted when it
// holds a character the key reserves, with the escapes the key and its string
// value ask for.
std::string exec_argument(const std::string& program);

// The entry's text: an application named `name` with the icon `identifier`,
// run as `program` with the hidden argument.
std::string autostart_entry(const std::string& name, const std::string& identifier,
                            const std::string& program);

bool autostart_enabled(const std::filesystem::path& path);

// Writes the entry (through a temporary file beside it, so that no half of it
// is ever read) or removes it. Makes the folder when it is missing.
Result<void> set_autostart(const std::filesystem::path& path, bool enabled,
                           const std::string& entry_text);

// The menu item's text.
inline constexpr const char* start_at_login_text = "Start at Login";

// The application's autostart entry in the user's configuration folder.
std::filesystem::path autostart_path(shell::App& app);
// Whether the application's entry is there. Main thread only.
bool starts_at_login(shell::App& app);
// Writes the application's entry (running this process's own executable)
// when there is none, else removes it; a failure is written to standard
// error. Main thread only.
void toggle_start_at_login(shell::App& app);

}  // namespace bw::tray
