#pragma once

// The standard application menu, as a menu bar on the main window.

#include <vector>

#include "platform/platform.hpp"
#include "shell/app.hpp"

namespace bw::tray {

// The menu bar, laid out for the platform's menu style (see menu_layout).
std::vector<platform::SubmenuSpec> app_menu(shell::App& app);
// The same with `settings` in the application submenu after About, where
// macOS has Preferences.
std::vector<platform::SubmenuSpec> app_menu_with_settings(
    shell::App& app, std::vector<platform::MenuItemSpec> settings);

}  // namespace bw::tray
