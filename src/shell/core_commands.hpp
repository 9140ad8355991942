#pragma once

// The window shell's own page API: the core plugins `app`, `window`, `webview`
// and `path`. Handlers run on the main thread and answer before they return.
//
// Conventions of every answer:
// - Keys of results are lower camel case; errors are plain message texts, and
//   argument errors keep the form of shell::Args.
// - Positions ({x, y}) and sizes ({width, height}) are whole physical pixels:
//   the platform's logical pixels times the scale factor of the window (for a
//   monitor, of that monitor). A monitor is {name, size, position,
//   workArea: {position, size}, scaleFactor}; its name is null when the system
//   gives none.
// - Every `window` command takes an optional `label` naming its target window
//   (default: the calling window); a label that names no window answers
//   "window not found". `webview_position` and `webview_size` do the same with
//   web views ("webview not found").
// - Each window here holds one web view that fills its content area, so a web
//   view's position and size are those of its window's content area.
// - `path` works on POSIX paths as text (separator "/") and never touches the
//   file system. A trailing "/" survives `normalize` and `join`; `resolve`
//   answers an absolute path without one, relative to the working directory.
// - `resolve_directory` takes {directory, path?}; see BaseDirectory.
// - `app` `bundle_type` is "app", the bundle kind the updater installs here;
//   `register_listener` and `remove_listener` accept their arguments and answer
//   null, since no application-level events are raised on this system.
// - `webview` `internal_toggle_devtools` answers null: developer tools are not
//   enabled in this program.
// - `window` `theme` is null (the windows follow the system's theme);
//   `activity_name` and `scene_identifier` are null; `is_enabled` is true;
//   `is_closable`, `is_maximizable`, `is_minimizable` and `is_always_on_top`
//   come from the window's configuration; `internal_toggle_maximize` toggles
//   only a window that is resizable and maximizable.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace bw::shell {

// The plugin names that handle_core_command serves.
std::span<const std::string_view> core_plugin_names();

// Runs `call.command` of the core plugin `plugin` and answers through
// `call.respond`. Returns false, without answering, when the plugin or its
// command is not one of these. Main thread only.
bool handle_core_command(App& app, std::string_view plugin, Invocation& call);

// The base directories `resolve_directory` knows, by the numbers pages send.
// The application's own folders are the user folder followed by the bundle
// identifier. The configuration folder stands for the data folders too, as the
// one per-user folder of application files on this system.
enum class BaseDirectory : std::uint32_t {
    config = 3,
    data = 4,
    local_data = 5,
    temp = 12,
    app_config = 13,
    app_data = 14,
    app_local_data = 15,
    home = 21,
};

// Where the user folders are on this machine.
struct UserFolders {
    std::filesystem::path config;  // the platform's user configuration folder
    std::filesystem::path temp;
    std::optional<std::filesystem::path> home;  // nothing when not known
};

// The folder for a directory number; an unknown number or a folder that is
// not known here is an error.
Result<std::string> base_directory(std::uint32_t directory, const UserFolders& folders,
                                   std::string_view identifier);

}  // namespace bw::shell
