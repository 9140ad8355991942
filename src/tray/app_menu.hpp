#pragma once

// The standard application menu, as a menu bar on the main window.

#include <vector>

#include "platform/platform.hpp"
#include "shell/app.hpp"

namespace bw::tray {

// The menu bar, laid out for the platform's menu style (see menu_layout).
std::vector<platform::SubmenuSpec> app_menu(shell::App& app);

}  // namespace bw::tray
