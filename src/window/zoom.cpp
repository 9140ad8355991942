/*
 * Moves the page zoom along a fixed list of steps and keeps the level in a small JSON file.
 * step_zoom and reset_zoom both end in set_zoom, which brings the level into range, gives it to
 * the open windows and then writes the file. keep_zoom reads that file for a new window and
 * connects the mouse wheel to step_zoom.
 */
#include "window/zoom.hpp"

#include <cmath>
#include <iterator>

#include <nlohmann/json.hpp>

#include "services/window_state/file_store.hpp"

namespace bw::window {
namespace {

// Allows for rounding in a level that comes back from the web view. Without it, 1.0999999 would
// step in to 1.1, a change nobody sees, instead of 1.25.
constexpr double tolerance = 1e-6;

// Relies on zoom_steps being in ascending order, its ends being the limits. NaN fails both
// comparisons and would come back as it is, so read_zoom_file_text turns it away beforehand.
double clamp_level(double level) {
    if (level < zoom_steps[0])
        return zoom_steps[0];
    const double top = *std::prev(std::end(zoom_steps));
    return level > top ? top : level;
}

}  // namespace

double zoom_step(double level, bool in) {
    if (!std::isfinite(level))
        return 1.0;
    if (in) {
        // The first step above the level is the nearest, as the list ascends; zooming out walks it
        // backwards for the same reason. From 1.2 this gives 1.25 in and 1.1 out.
        for (double step : zoom_steps) {
            if (step > level + tolerance)
                return step;
        }
        return *std::prev(std::end(zoom_steps));
    }
    for (auto it = std::rbegin(zoom_steps); it != std::rend(zoom_steps); ++it) {
        if (*it < level - tolerance)
            return *it;
    }
    return zoom_steps[0];
}

std::string zoom_file_text(double level) {
    return nlohmann::json{{"level", level}}.dump();
}

std::optional<double> read_zoom_file_text(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so fails the next test.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto level = json.find("level");
    if (level == json.end() || !level->is_number())
        return std::nullopt;
    const double value = level->get<double>();
    if (!std::isfinite(value))
        return std::nullopt;
    return clamp_level(value);
}

std::optional<std::filesystem::path> zoom_file(shell::App& app) {
    const std::filesystem::path config_home = app.platform().user_config_dir();
    const std::string& identifier = app.config().identifier;
    // The identifier has to be one plain folder name: a slash, "." or ".." would put the file
    // somewhere other than its own folder.
    if (config_home.empty() || identifier.empty() || identifier.find('/') != std::string::npos ||
        identifier == "." || identifier == "..") {
        return std::nullopt;
    }
    return config_home / identifier / zoom_file_name;
}

void set_zoom(shell::App& app, double level) {
    level = clamp_level(level);
    for (platform::Window* window : app.windows())
        window->web_view().set_zoom_level(level);
    const auto path = zoom_file(app);
    if (!path)
        return;
    if (!window_state::create_private_directories(path->parent_path()))
        return;
    (void)window_state::replace_file(*path, zoom_file_text(level));
}

void step_zoom(shell::App& app, platform::Window& window, bool in) {
    const double now = window.web_view().zoom_level();
    const double next = zoom_step(now, in);
    // At either end zoom_step returns the level it was given, so turning the wheel further there
    // does not rewrite the file.
    if (std::abs(next - now) > tolerance)
        set_zoom(app, next);
}

void reset_zoom(shell::App& app) {
    set_zoom(app, 1.0);
}

void keep_zoom(shell::App& app, platform::Window& window, const shell::WindowConfig&) {
    if (const auto path = zoom_file(app)) {
        if (auto text = window_state::read_file(*path)) {
            if (const auto level = read_zoom_file_text(*text)) {
                window.web_view().set_zoom_level(*level);
            }
        }
    }
    const std::string label = window.label();
    // Keeps the label instead of the window and looks it up on each turn of the wheel, so a window
    // that is gone by then is simply not found.
    window.web_view().on_control_wheel([&app, label](bool in) {
        if (platform::Window* found = app.window(label))
            step_zoom(app, *found, in);
    });
}

}  // namespace bw::window
