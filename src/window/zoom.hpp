#pragma once

// The page's zoom, which belongs to the shell: View > Zoom In, Zoom Out and
// Actual Size, Control with the mouse wheel. It goes through the browser-like
// steps below, from 50 % to 300 %, applies to every window's page (the
// hosted page and the shell's own pages alike) and is remembered across runs
// in a small file beside the window state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace bw::window {

inline constexpr double zoom_steps[] = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                        1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
inline constexpr const char* zoom_file_name = ".page-zoom.json";

// The next step above `level` (below it when not `in`); a level at the end
// of the steps stays there, and one between two steps goes to the nearer
// one in the direction asked.
double zoom_step(double level, bool in);

// The file's text, {"level": 1.25}, and its reading: nothing for text that is
// not such an object or a level that is not a number; a level outside the
// steps' range is brought into it.
std::string zoom_file_text(double level);
std::optional<double> read_zoom_file_text(std::string_view text);

// Where the level is kept: beside the window state, in the application's
// folder of the user's configuration. Nothing when that cannot be named.
std::optional<std::filesystem::path> zoom_file(shell::App& app);

// Main thread. Sets the level on every window's page and writes it to the
// file; a failed write is dropped (the level still holds for this run).
void set_zoom(shell::App& app, double level);
// Steps the zoom of the window's page in or out, for every window.
void step_zoom(shell::App& app, platform::Window& window, bool in);
// Back to the actual size.
void reset_zoom(shell::App& app);

// The window-created hook: gives the page the remembered level and lets
// Control with the mouse wheel step it.
void keep_zoom(shell::App& app, platform::Window& window, const shell::WindowConfig& config);

}  // namespace bw::window
