/*
 * Answers the calls that pages make to the built-in app, window, webview and path plugins.
 * handle_core_command() passes a call to run_core_command(), which picks a command table by plugin
 * name, finds the entry and runs it; the value or error it returns becomes the single response.
 * Window commands get their window looked up beforehand, from a label argument or else the
 * caller's own. Sizes and positions arrive from the platform in logical units and leave in
 * physical pixels. Path commands work on the text of a path and do not check that it exists.
 */
#include "shell/core_commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#ifndef BRINDLEWICK_SHELL_VERSION
#error "BRINDLEWICK_SHELL_VERSION must be set by the build"
#endif

namespace bw::shell {

namespace {

constexpr std::string_view plugin_names[] = {"app", "window", "webview", "path"};

constexpr std::string_view bundle_type = "app";

// The value to answer or the error to send; argument errors pass through as
// Args wrote them.
using Answer = Result<Json>;

// One table row. F is the function pointer type, which differs between tables because window and
// webview commands need more than the App and the arguments.
template <class F>
struct Command {
    std::string_view name;
    F run;
};

template <class F, std::size_t N>
const F* find_command(const Command<F> (&table)[N], std::string_view name) {
    for (const auto& command : table) {
        if (command.name == name) {
            return &command.run;
        }
    }
    return nullptr;
}

// Rounds to the nearest whole pixel, halves away from zero: 801 at scale 1.25 is 1001.25 and gives
// 1001, while 100.5 at scale 1 gives 101.
std::int64_t physical(double logical, double scale) {
    return static_cast<std::int64_t>(std::llround(logical * scale));
}

Json position_json(platform::Position position, double scale) {
    return {{"x", physical(position.x, scale)}, {"y", physical(position.y, scale)}};
}

Json size_json(platform::Size size, double scale) {
    return {{"width", physical(size.width, scale)}, {"height", physical(size.height, scale)}};
}

// All lengths are scaled by the monitor's own factor, so 1920 by 1080 logical at 1.5 is reported
// as 2880 by 1620. A monitor without a name gets null instead of an empty string.
Json monitor_json(const platform::Monitor& monitor) {
    const double scale = monitor.scale_factor;
    return {
        {"name", monitor.name.empty() ? Json(nullptr) : Json(monitor.name)},
        {"size", size_json(monitor.geometry.size, scale)},
        {"position", position_json(monitor.geometry.position, scale)},
        {"workArea",
         {{"position", position_json(monitor.work_area.position, scale)},
          {"size", size_json(monitor.work_area.size, scale)}}},
        {"scaleFactor", scale},
    };
}

Json optional_monitor_json(const std::optional<platform::Monitor>& monitor) {
    return monitor ? monitor_json(*monitor) : Json(nullptr);
}

// The left and top edges belong to the rectangle, the right and bottom ones do not, so a point on
// the border of two adjoining monitors falls in one of them. For a monitor at 0 that is 1920 wide,
// at scale 1, x = 1919.5 is inside and x = 1920 is not.
bool contains(const platform::Rect& rect, double x, double y, double scale) {
    const double left = rect.position.x * scale;
    const double top = rect.position.y * scale;
    return x >= left && y >= top && x < left + rect.size.width * scale &&
           y < top + rect.size.height * scale;
}

// The monitor under a point of the desktop; `scaled` says whether the point
// is in physical pixels (each monitor's own) or logical ones.
std::optional<platform::Monitor> monitor_at(const std::vector<platform::Monitor>& monitors,
                                            double x, double y, bool scaled) {
    // The first match wins. That matters for scaled points, because rectangles scaled by different
    // factors can overlap: a 1920 wide monitor at scale 2 covers 0 to 3840, and its neighbour
    // starting at 1920 with scale 1 begins inside that range.
    for (const auto& monitor : monitors) {
        if (contains(monitor.geometry, x, y, scaled ? monitor.scale_factor : 1)) {
            return monitor;
        }
    }
    return std::nullopt;
}

using AppRun = Answer (*)(App&, const Args&);

const Command<AppRun> app_commands[] = {
    {"version",
     [](App& app, const Args&) -> Answer { return Json(app.package_info().version.to_string()); }},
    {"name", [](App& app, const Args&) -> Answer { return Json(app.package_info().name); }},
    {"identifier", [](App& app, const Args&) -> Answer { return Json(app.config().identifier); }},
    {"shell_version", [](App&, const Args&) -> Answer { return Json(BRINDLEWICK_SHELL_VERSION); }},
    {"bundle_type", [](App&, const Args&) -> Answer { return Json(bundle_type); }},
    {"supports_multiple_windows", [](App&, const Args&) -> Answer { return Json(true); }},
    {"register_listener",
     [](App&, const Args& args) -> Answer {
         if (auto event = args.required<std::string>("event"); !event) {
             return event.error();
         }
         if (auto handler = args.required<Json>("handler"); !handler) {
             return handler.error();
         }
         return Json(nullptr);
     }},
    {"remove_listener",
     [](App&, const Args& args) -> Answer {
         if (auto event = args.required<std::string>("event"); !event) {
             return event.error();
         }
         return Json(nullptr);
     }},
};

using WindowRun = Answer (*)(App&, platform::Window&, const Args&);

// Returns a reference, so the fallback for a window that is not in the configuration is a static
// record of defaults that outlives the call. With duplicate labels the first entry counts.
const WindowConfig& window_config(const App& app, std::string_view label) {
    static const WindowConfig defaults;
    const auto& windows = app.config().windows;
    const auto it = std::find_if(windows.begin(), windows.end(),
                                 [&](const WindowConfig& w) { return w.label == label; });
    return it == windows.end() ? defaults : *it;
}

template <bool (platform::Window::*query)() const>
Answer window_query(App&, platform::Window& window, const Args&) {
    return Json((window.*query)());
}

// For what the platform cannot be asked, the window's configuration answers.
template <bool WindowConfig::*flag>
Answer configured(App& app, platform::Window& window, const Args&) {
    return Json(window_config(app, window.label()).*flag);
}

Answer done(const Result<void>& result) {
    if (!result) {
        return result.error();
    }
    return Json(nullptr);
}

// run_core_command() resolves the window before it calls an entry, so even entries that ignore the
// window, such as available_monitors, fail when the label names none.
const Command<WindowRun> window_commands[] = {
    {"activity_name", [](App&, platform::Window&, const Args&) -> Answer { return Json(nullptr); }},
    {"scene_identifier",
     [](App&, platform::Window&, const Args&) -> Answer { return Json(nullptr); }},
    {"available_monitors",
     [](App& app, platform::Window&, const Args&) -> Answer {
         Json monitors = Json::array();
         for (const auto& monitor : app.platform().monitors()) {
             monitors.push_back(monitor_json(monitor));
         }
         return monitors;
     }},
    {"current_monitor",
     [](App&, platform::Window& window, const Args&) -> Answer {
         return optional_monitor_json(window.current_monitor());
     }},
    {"primary_monitor",
     [](App& app, platform::Window&, const Args&) -> Answer {
         // The monitor the system marks primary; when it marks none, the one
         // holding the desktop's origin, else the first.
         const auto monitors = app.platform().monitors();
         for (const platform::Monitor& monitor : monitors) {
             if (monitor.primary) return optional_monitor_json(monitor);
         }
         auto primary = monitor_at(monitors, 0, 0, false);
         if (!primary && !monitors.empty()) {
             primary = monitors.front();
         }
         return optional_monitor_json(primary);
     }},
    {"monitor_from_point",
     [](App& app, platform::Window&, const Args& args) -> Answer {
         auto x = args.required<double>("x");
         if (!x) {
             return x.error();
         }
         auto y = args.required<double>("y");
         if (!y) {
             return y.error();
         }
         // The point is taken as physical pixels, hence true: each monitor's rectangle is scaled
         // before the test. A point outside them all gives null, not an error.
         return optional_monitor_json(monitor_at(app.platform().monitors(), *x, *y, true));
     }},
    {"cursor_position",
     [](App& app, platform::Window& window, const Args&) -> Answer {
         const auto cursor = app.platform().cursor_position();
         if (!cursor) {
             return make_error("the cursor position is not available");
         }
         // The cursor is in logical units, so it is matched unscaled and then converted with the
         // factor of the monitor under it: (100, 50) on a monitor at scale 2 gives (200, 100).
         // When no monitor holds it, the target window's factor is used.
         const auto monitor = monitor_at(app.platform().monitors(), cursor->x, cursor->y, false);
         return position_json(*cursor, monitor ? monitor->scale_factor : window.scale_factor());
     }},
    {"get_all_windows",
     [](App& app, platform::Window&, const Args&) -> Answer {
         Json labels = Json::array();
         for (const auto* window : app.windows()) {
             labels.push_back(window->label());
         }
         return labels;
     }},
    {"show", [](App&, platform::Window& window, const Args&) { return done(window.show()); }},
    {"hide", [](App&, platform::Window& window, const Args&) { return done(window.hide()); }},
    {"set_focus", [](App&, platform::Window& window, const Args&) { return done(window.focus()); }},
    {"unminimize",
     [](App&, platform::Window& window, const Args&) { return done(window.unminimize()); }},
    {"internal_toggle_maximize",
     [](App& app, platform::Window& window, const Args&) -> Answer {
         // A window that may not be maximised answers null like a successful toggle, so the page
         // sees no error. Both the configured flag and the live resizable state have to allow it.
         if (!window_config(app, window.label()).maximizable || !window.is_resizable()) {
             return Json(nullptr);
         }
         return done(window.set_maximized(!window.is_maximized()));
     }},
    {"inner_position",
     [](App&, platform::Window& window, const Args&) -> Answer {
         return position_json(window.inner_position(), window.scale_factor());
     }},
    {"outer_position",
     [](App&, platform::Window& window, const Args&) -> Answer {
         return position_json(window.outer_position(), window.scale_factor());
     }},
    {"inner_size",
     [](App&, platform::Window& window, const Args&) -> Answer {
         return size_json(window.inner_size(), window.scale_factor());
     }},
    {"outer_size",
     [](App&, platform::Window& window, const Args&) -> Answer {
         return size_json(window.outer_size(), window.scale_factor());
     }},
    {"scale_factor",
     [](App&, platform::Window& window, const Args&) -> Answer {
         return Json(window.scale_factor());
     }},
    {"title",
     [](App&, platform::Window& window, const Args&) -> Answer { return Json(window.title()); }},
    {"theme", [](App&, platform::Window&, const Args&) -> Answer { return Json(nullptr); }},
    {"is_enabled", [](App&, platform::Window&, const Args&) -> Answer { return Json(true); }},
    {"is_visible", window_query<&platform::Window::is_visible>},
    {"is_focused", window_query<&platform::Window::is_focused>},
    {"is_minimized", window_query<&platform::Window::is_minimized>},
    {"is_maximized", window_query<&platform::Window::is_maximized>},
    {"is_fullscreen", window_query<&platform::Window::is_fullscreen>},
    {"is_decorated", window_query<&platform::Window::is_decorated>},
    {"is_resizable", window_query<&platform::Window::is_resizable>},
    {"is_closable", configured<&WindowConfig::closable>},
    {"is_maximizable", configured<&WindowConfig::maximizable>},
    {"is_minimizable", configured<&WindowConfig::minimizable>},
    {"is_always_on_top", configured<&WindowConfig::alwaysOnTop>},
};

Result<platform::Window*> target_window(App& app, const Invocation& call, const Args& args) {
    auto label = args.optional<std::string>("label");
    if (!label) {
        return label.error();
    }
    platform::Window* window = app.window(label->value_or(call.window_label));
    if (window == nullptr) {
        return make_error("window not found");
    }
    return window;
}

// Searches by the web view's label, not the window's, and returns the window holding it, because
// callers need its scale factor along with the web view's bounds. Without a label argument the
// calling web view is meant.
Result<platform::Window*> window_of_webview(App& app, const Invocation& call, const Args& args) {
    auto label = args.optional<std::string>("label");
    if (!label) {
        return label.error();
    }
    const std::string wanted = label->value_or(call.webview_label);
    for (auto* window : app.windows()) {
        if (window->web_view().label() == wanted) {
            return window;
        }
    }
    return make_error("webview not found");
}

using WebViewRun = Answer (*)(App&, const Invocation&, const Args&);

const Command<WebViewRun> webview_commands[] = {
    {"get_all_webviews",
     [](App& app, const Invocation&, const Args&) -> Answer {
         Json webviews = Json::array();
         for (auto* window : app.windows()) {
             webviews.push_back(
                 Json{{"label", window->web_view().label()}, {"windowLabel", window->label()}});
         }
         return webviews;
     }},
    {"webview_position",
     [](App& app, const Invocation& call, const Args& args) -> Answer {
         auto window = window_of_webview(app, call, args);
         if (!window) {
             return window.error();
         }
         // Inside the window's client area, below the menu bar.
         return position_json((*window)->web_view().bounds().position,
                              (*window)->scale_factor());
     }},
    {"webview_size",
     [](App& app, const Invocation& call, const Args& args) -> Answer {
         auto window = window_of_webview(app, call, args);
         if (!window) {
             return window.error();
         }
         return size_json((*window)->web_view().bounds().size, (*window)->scale_factor());
     }},
    {"internal_toggle_devtools",
     [](App&, const Invocation&, const Args&) -> Answer { return Json(nullptr); }},
};

bool is_absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

// The path with its trailing separators removed; the root stays "/".
std::string_view trim_trailing_separators(std::string_view path) {
    // The result is a view into the argument, so the caller's text has to stay alive. "/a//"
    // becomes "/a", "///" becomes "/", and an empty path stays empty.
    const auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) {
        return path.empty() ? path : path.substr(0, 1);
    }
    return path.substr(0, end + 1);
}

// Splits the path at its slashes, resolves "." and ".." on the list of parts and joins them again.
// Only the text is used, so links in the file system are not followed. "/a/./b/../c/" leaves a and
// c and gives "/a/c/".
std::string normalize(std::string_view path) {
    if (path.empty()) {
        return ".";
    }
    const bool absolute = is_absolute(path);
    // Noted now because splitting drops the empty part after a final slash.
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // start may equal size() after a final slash, which still gives a valid empty part. After the
    // last part it is size() + 1, and that ends the loop.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const auto part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." part removes the name before it. With nothing to remove, a relative path
            // keeps it and an absolute one drops it, as nothing lies above the root: "a/../../b"
            // gives "../b" and "/../a" gives "/a".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            result += '/';
        }
        result += parts[i];
    }
    if (result.empty()) {
        result = ".";
    }
    if (trailing && result != "/") {
        result += '/';
    }
    return result;
}

// Puts a slash between the non-empty parts and lets normalize() tidy the result. A later absolute
// part does not restart the path as it does in resolve(): "/a" and "/b" give "/a/b". With nothing
// but empty parts the result is ".".
std::string join(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& path : paths) {
        if (path.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += '/';
        }
        joined += path;
    }
    return normalize(joined);
}

// Builds the path from the right and stops at the first absolute part, so whatever stands left of
// it is ignored: "/a", "b", "/c", "d" gives "/c/d".
std::string resolve(const std::vector<std::string>& paths, const std::string& working_dir) {
    std::string resolved;
    for (auto it = paths.rbegin(); it != paths.rend() && !is_absolute(resolved); ++it) {
        if (it->empty()) {
            continue;
        }
        resolved = resolved.empty() ? *it : *it + '/' + resolved;
    }
    // No absolute part was found, so the working directory goes in front. For an empty list and
    // "/w" this makes "/w/", whose final slash is trimmed below to give "/w".
    if (!is_absolute(resolved)) {
        resolved = working_dir + '/' + resolved;
    }
    // The std::string copy is made while the temporary from normalize() still exists; keeping the
    // view itself would leave it dangling.
    return std::string(trim_trailing_separators(normalize(resolved)));
}

std::string dirname(std::string_view path) {
    const auto trimmed = trim_trailing_separators(path);
    const auto slash = trimmed.find_last_of('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    const auto head = trimmed.substr(0, slash);
    // Repeated slashes before the last name go too: "a//b" gives "a". When no name remains, as for
    // "/a", the parent is the root.
    const auto end = head.find_last_not_of('/');
    return end == std::string_view::npos ? "/" : std::string(head.substr(0, end + 1));
}

std::string_view last_name(std::string_view path) {
    const auto trimmed = trim_trailing_separators(path);
    if (trimmed == "/") {
        return {};
    }
    const auto slash = trimmed.find_last_of('/');
    return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string basename(std::string_view path, std::string_view suffix) {
    auto name = last_name(path);
    // The name has to be longer than the suffix, so ".txt" with the suffix ".txt" stays whole,
    // while "report.txt" becomes "report".
    if (!suffix.empty() && name.size() > suffix.size() &&
        name.substr(name.size() - suffix.size()) == suffix) {
        name.remove_suffix(suffix.size());
    }
    return std::string(name);
}

// A name whose only dots lead it (".profile", "..") has no extension.
std::string extname(std::string_view path) {
    const auto name = last_name(path);
    const auto dot = name.find_last_of('.');
    // For ".profile" the last dot is at 0 and the first other character at 1, so there is no
    // extension. For "a.tar.gz" they are at 5 and 0, which gives ".gz". A name of dots alone
    // compares npos and also ends here.
    if (dot == std::string_view::npos || name.find_first_not_of('.') > dot) {
        return "";
    }
    return std::string(name.substr(dot));
}

Result<std::vector<std::string>> path_list(const Args& args) {
    auto paths = args.required<Json>("paths");
    if (!paths) {
        return paths.error();
    }
    try {
        // get() throws when the value is not an array or holds something other than strings; the
        // catch turns that into an ordinary argument error.
        return paths->get<std::vector<std::string>>();
    } catch (const Json::exception& e) {
        return args.invalid("paths", e.what());
    }
}

Result<std::string> working_directory() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    if (error) {
        return make_error("cannot read the working directory: " + error.message());
    }
    return path.string();
}

UserFolders user_folders(const platform::Platform& platform) {
    UserFolders folders;
    folders.config = platform.user_config_dir();
    std::error_code error;
    folders.temp = std::filesystem::temp_directory_path(error);
    if (error) {
        folders.temp = "/tmp";
    }
    const char* home = std::getenv("HOME");
    // An unset or empty HOME leaves folders.home unassigned, and base_directory() refuses only the
    // home directory when it has no value.
    if (home != nullptr && *home != '\0') {
        folders.home = home;
    }
    return folders;
}

using PathRun = Answer (*)(App&, const Args&);

template <class F>
Answer with_path(const Args& args, F&& apply) {
    auto path = args.required<std::string>("path");
    if (!path) {
        return path.error();
    }
    return apply(*path);
}

const Command<PathRun> path_commands[] = {
    {"normalize",
     [](App&, const Args& args) -> Answer {
         return with_path(args, [](const std::string& p) -> Answer { return Json(normalize(p)); });
     }},
    {"dirname",
     [](App&, const Args& args) -> Answer {
         return with_path(args, [](const std::string& p) -> Answer { return Json(dirname(p)); });
     }},
    {"extname",
     [](App&, const Args& args) -> Answer {
         return with_path(args, [](const std::string& p) -> Answer { return Json(extname(p)); });
     }},
    {"is_absolute",
     [](App&, const Args& args) -> Answer {
         return with_path(args,
                          [](const std::string& p) -> Answer { return Json(is_absolute(p)); });
     }},
    {"basename",
     [](App&, const Args& args) -> Answer {
         auto ext = args.optional<std::string>("ext");
         if (!ext) {
             return ext.error();
         }
         return with_path(args, [&](const std::string& p) -> Answer {
             return Json(basename(p, ext->value_or("")));
         });
     }},
    {"join",
     [](App&, const Args& args) -> Answer {
         auto paths = path_list(args);
         if (!paths) {
             return paths.error();
         }
         return Json(join(*paths));
     }},
    {"resolve",
     [](App&, const Args& args) -> Answer {
         auto paths = path_list(args);
         if (!paths) {
             return paths.error();
         }
         auto working_dir = working_directory();
         if (!working_dir) {
             return working_dir.error();
         }
         return Json(resolve(*paths, *working_dir));
     }},
    {"resolve_directory",
     [](App& app, const Args& args) -> Answer {
         auto directory = args.required<std::uint32_t>("directory");
         if (!directory) {
             return directory.error();
         }
         auto path = args.optional<std::string>("path");
         if (!path) {
             return path.error();
         }
         auto base =
             base_directory(*directory, user_folders(app.platform()), app.config().identifier);
         if (!base) {
             return base.error();
         }
         // join() keeps the base even if path starts with a slash: "/base" and "/x" give
         // "/base/x". A missing path counts as empty and adds nothing to the base.
         return Json(join({*base, path->value_or("")}));
     }},
};

// Nothing when the plugin or command is not a core one.
std::optional<Answer> run_core_command(App& app, std::string_view plugin, const Invocation& call) {
    const Args args(call);
    if (plugin == "app") {
        if (const auto* run = find_command(app_commands, call.command)) {
            return (*run)(app, args);
        }
    } else if (plugin == "window") {
        // The command is looked up before the window, so an unknown command yields nothing
        // whatever its label says. Once it is known, a missing window is an error answer and not
        // an empty optional.
        if (const auto* run = find_command(window_commands, call.command)) {
            auto window = target_window(app, call, args);
            if (!window) {
                return window.error();
            }
            return (*run)(app, **window, args);
        }
    } else if (plugin == "webview") {
        if (const auto* run = find_command(webview_commands, call.command)) {
            return (*run)(app, call, args);
        }
    } else if (plugin == "path") {
        if (const auto* run = find_command(path_commands, call.command)) {
            return (*run)(app, args);
        }
    }
    return std::nullopt;
}

}  // namespace

std::span<const std::string_view> core_plugin_names() {
    return plugin_names;
}

// Returns false without responding when no table holds the command, which leaves the call open for
// the caller. Otherwise it responds once and returns true.
bool handle_core_command(App& app, std::string_view plugin, Invocation& call) {
    auto answer = run_core_command(app, plugin, call);
    if (!answer) {
        return false;
    }
    // Two layers are unwrapped here: the optional says the command was recognised, and the result
    // inside it holds the value or the error.
    call.respond(*answer ? InvokeResponse::ok(**answer)
                         : InvokeResponse::fail(answer->error().message));
    return true;
}

Result<std::string> base_directory(std::uint32_t directory, const UserFolders& folders,
                                   std::string_view identifier) {
    const auto app_folder = [&](const std::filesystem::path& user) {
        return (user / std::string(identifier)).string();
    };
    // The number is cast without a range check. One that matches no case leaves the switch and
    // ends in the error below.
    switch (static_cast<BaseDirectory>(directory)) {
        // Configuration, data and local data share one folder here; the app variants below add the
        // identifier as a subfolder, so "/c" and "demo" give "/c/demo".
        case BaseDirectory::config:
        case BaseDirectory::data:
        case BaseDirectory::local_data:
            return folders.config.string();
        case BaseDirectory::app_config:
        case BaseDirectory::app_data:
        case BaseDirectory::app_local_data:
            return app_folder(folders.config);
        case BaseDirectory::temp:
            return folders.temp.string();
        case BaseDirectory::home:
            if (!folders.home) {
                return make_error("the home directory is not known");
            }
            return folders.home->string();
    }
    return make_error("base directory " + std::to_string(directory) + " is not supported");
}

}  // namespace bw::shell
