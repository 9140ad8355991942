#include "tray/app_menu.hpp"

#include "tray/autostart.hpp"
#include "window/main_window.hpp"

namespace bw::tray {
namespace {

// The window the standard actions act on: the focused one, else the main window.
platform::Window* key_window(shell::App& app) {
    for (platform::Window* window : app.windows()) {
        if (window->is_focused()) return window;
    }
    return app.window(window::main_label);
}

std::function<void()> on_key_window(shell::App& app, std::function<void(platform::Window&)> act) {
    return [&app, act = std::move(act)] {
        if (platform::Window* window = key_window(app)) act(*window);
    };
}

std::function<void()> edit(shell::App& app, platform::EditCommand command) {
    return on_key_window(app, [command](platform::Window& w) {
        w.web_view().execute_edit_command(command);
    });
}

}  // namespace

std::vector<platform::SubmenuSpec> app_menu(shell::App& app) {
    using platform::EditCommand;
    const std::string& name = app.package_info().name;
    const std::string version = app.package_info().version.to_string();
    const platform::MenuItemSpec separator{};
    const auto close_window = on_key_window(app, [](platform::Window& w) { w.request_close(); });

    platform::SubmenuSpec application{
        name,
        {
            {"About " + name, "", [&app, name, version] { app.platform().show_about(name, version); }},
            separator,
            {"Hide " + name, "<Control>h",
             [&app] {
                 for (platform::Window* w : app.windows()) window::put_away(app, *w);
             }},
            separator,
            {"Quit " + name, "<Control>q", [&app] { app.exit(0); }},
        }};
    // Start at Login, a check item after Hide.
    application.items.insert(application.items.end() - 2,
                             platform::MenuItemSpec{start_at_login_text,
                                                    "",
                                                    [&app] { toggle_start_at_login(app); },
                                                    {},
                                                    [&app] { return starts_at_login(app); }});
    platform::SubmenuSpec file{"File", {{"C&lose Window", "<Control>w", close_window}}};
    platform::SubmenuSpec edit_menu{"Edit",
                                    {
                                        {"Undo", "<Control>z", edit(app, EditCommand::undo)},
                                        {"Redo", "<Shift><Control>z", edit(app, EditCommand::redo)},
                                        separator,
                                        {"Cu&t", "<Control>x", edit(app, EditCommand::cut)},
                                        {"&Copy", "<Control>c", edit(app, EditCommand::copy)},
                                        {"&Paste", "<Control>v", edit(app, EditCommand::paste)},
                                        {"Select &All", "<Control>a",
                                         edit(app, EditCommand::select_all)},
                                    }};
    platform::SubmenuSpec view{
        "View",
        {{"Reload", "<Control>r",
          on_key_window(app, [](platform::Window& w) { w.web_view().reload(false); }), {"F5"}},
         {"Force Reload", "<Shift><Control>r",
          on_key_window(app, [](platform::Window& w) { w.web_view().reload(true); })},
         separator,
         {"Toggle Full Screen", "<Control><Super>f",
          on_key_window(app, [](platform::Window& w) { (void)w.set_fullscreen(!w.is_fullscreen()); })}}};
    platform::SubmenuSpec window_menu{
        "Window",
        {
            {"&Minimize", "<Control>m", on_key_window(app, [](platform::Window& w) { (void)w.minimize(); })},
            {"Zoom", "",
             on_key_window(app, [](platform::Window& w) { (void)w.set_maximized(!w.is_maximized()); })},
            separator,
            {"C&lose Window", "<Control>w", close_window},
        }};
    platform::SubmenuSpec help{"Help", {}};
    return {application, file, edit_menu, view, window_menu, help};
}

}  // namespace bw::tray
