#include "tray/tray_icon.hpp"

#include <string>

#include "tray/autostart.hpp"
#include "window/badge.hpp"
#include "window/main_window.hpp"

namespace bw::tray {
namespace {

void on_menu_item(shell::App& app, const std::string& id) {
    if (id == "show") {
        window::show_main_window(app);
    } else if (id == "autostart") {
        toggle_start_at_login(app);
    } else if (id == "quit") {
        // The loop always takes the request, so the services see the exit run
        // event and the process ends through the normal path with status 0.
        app.exit(0);
    }
}

void on_click(shell::App& app, platform::MouseButton button) {
    if (button == platform::MouseButton::left)
        window::show_main_window(app);
}

}  // namespace

Result<void> create_tray(shell::App& app) {
    platform::TraySpec desc;
    desc.id = window::tray_id;
    desc.title = "Brindlewick";
    desc.tooltip = window::badge_text(0);
    if (const platform::RgbaImage& icon = app.context().default_window_icon; !icon.rgba.empty()) {
        desc.icon = icon;
    }
    desc.menu = {{"show", "Open Brindlewick", true},
                 {"autostart", start_at_login_text, true, [&app] { return starts_at_login(app); }},
                 {"quit", "Quit", true}};
    desc.on_menu_item = [&app](const std::string& id) { on_menu_item(app, id); };
    desc.on_click = [&app](platform::MouseButton button) { on_click(app, button); };

    auto tray = app.platform().create_tray(std::move(desc));
    if (!tray)
        return tray.error();
    app.add_tray(std::move(*tray));
    return success();
}

}  // namespace bw::tray
