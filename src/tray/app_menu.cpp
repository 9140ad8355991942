/*
 * Builds the menu bar by matching two things through item ids: the layout that menu_layout() gives
 * for the platform's menu style, and a table of actions made here. Actions wrapped by
 * on_key_window() find their window when the item is chosen, not when the menu is built. Extra
 * settings items go in behind the "about" item, and app_menu() is the same build without them. The
 * id "zoom" toggles the window's maximised state and is separate from "zoom_in" and "zoom_out".
 */
#include "tray/app_menu.hpp"

#include <map>

#include "tray/menu_layout.hpp"
#include "window/clear_data.hpp"
#include "window/find_bar.hpp"
#include "window/main_window.hpp"
#include "window/zoom.hpp"

namespace bw::tray {
namespace {

// The window the standard actions act on: the focused one, else the main window.
platform::Window* key_window(shell::App& app) {
    for (platform::Window* window : app.windows()) {
        if (window->is_focused())
            return window;
    }
    return app.window(window::main_label);
}

// The returned function looks the window up at each call, since focus can move between calls, and
// does nothing when there is none. It holds `app` by reference, so the App must outlive the menu
// that keeps it.
std::function<void()> on_key_window(shell::App& app, std::function<void(platform::Window&)> act) {
    return [&app, act = std::move(act)] {
        if (platform::Window* window = key_window(app))
            act(*window);
    };
}

std::function<void()> edit(shell::App& app, platform::EditCommand command) {
    return on_key_window(
        app, [command](platform::Window& w) { w.web_view().execute_edit_command(command); });
}

}  // namespace

std::vector<platform::SubmenuSpec> app_menu(shell::App& app) {
    return app_menu_with_settings(app, {});
}

std::vector<platform::SubmenuSpec> app_menu_with_settings(
    shell::App& app, std::vector<platform::MenuItemSpec> settings) {
    using platform::EditCommand;
    const std::string& name = app.package_info().name;
    // The "about" action keeps its own copies of name and version, because this local is gone by
    // the time the item is chosen.
    const std::string version = app.package_info().version.to_string();

    // Items by id; an id without an action here (the macOS system items) does nothing.
    std::map<std::string, std::function<void()>> actions = {
        {"about", [&app, name, version] { app.platform().show_about(name, version); }},
        {"clear_data", window::clear_data_action(app)},
        {"hide",
         [&app] {
             // Goes through each window the application lists, not just the key window.
             for (platform::Window* w : app.windows())
                 window::put_away(app, *w);
         }},
        {"quit", [&app] { app.exit(0); }},
        {"print", on_key_window(app, [](platform::Window& w) { (void)w.web_view().print(); })},
        {"close_window", on_key_window(app, [](platform::Window& w) { w.request_close(); })},
        {"undo", edit(app, EditCommand::undo)},
        {"redo", edit(app, EditCommand::redo)},
        {"cut", edit(app, EditCommand::cut)},
        {"copy", edit(app, EditCommand::copy)},
        {"paste", edit(app, EditCommand::paste)},
        {"select_all", edit(app, EditCommand::select_all)},
        {"find",
         on_key_window(app, [&app](platform::Window& w) { window::open_find_bar(app, w); })},
        {"reload", on_key_window(app, [](platform::Window& w) { w.web_view().reload(false); })},
        {"force_reload",
         on_key_window(app, [](platform::Window& w) { w.web_view().reload(true); })},
        {"zoom_in",
         on_key_window(app, [&app](platform::Window& w) { window::step_zoom(app, w, true); })},
        {"zoom_out",
         on_key_window(app, [&app](platform::Window& w) { window::step_zoom(app, w, false); })},
        {"actual_size", [&app] { window::reset_zoom(app); }},
        {"toggle_fullscreen",
         on_key_window(app,
                       [](platform::Window& w) { (void)w.set_fullscreen(!w.is_fullscreen()); })},
        {"minimize", on_key_window(app, [](platform::Window& w) { (void)w.minimize(); })},
        {"zoom",
         on_key_window(app, [](platform::Window& w) { (void)w.set_maximized(!w.is_maximized()); })},
    };

    std::vector<platform::SubmenuSpec> bar;
    for (const MenuSection& section : menu_layout(app.platform().menu_style(), name)) {
        platform::SubmenuSpec submenu{section.title, {}};
        for (const MenuEntry& entry : section.entries) {
            // An id missing from the table still gives an item, only with a null action. A found
            // action is copied into the item, as the table itself ends with this call.
            const auto action = actions.find(entry.id);
            submenu.items.push_back({entry.text, entry.accelerator,
                                     action == actions.end() ? nullptr : action->second,
                                     entry.more_accelerators});
            // A default-made item and then the settings follow "about" directly, ahead of the
            // section's remaining entries. With no settings, neither is added.
            if (entry.id == "about" && !settings.empty()) {
                submenu.items.push_back({});
                submenu.items.insert(submenu.items.end(), settings.begin(), settings.end());
            }
        }
        bar.push_back(std::move(submenu));
    }
    return bar;
}

}  // namespace bw::tray
