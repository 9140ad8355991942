#pragma once

// What the standard application menu holds on each kind of desktop: its
// submenus and items by id, with their texts and keys. The items' actions
// are bound by id elsewhere.

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace bw::tray {

struct MenuEntry {
    // Empty for a separator.
    std::string id;
    // "&" marks the mnemonic, as in platform::MenuItemSpec.
    std::string text;
    // GTK's accelerator syntax; "<Primary>" is Command on macOS. May be empty.
    std::string accelerator;
    std::vector<std::string> more_accelerators = {};
};

struct MenuSection {
    // "app", "file", "edit", "view", "window", "help".
    std::string id;
    std::string title;
    std::vector<MenuEntry> entries;
};

// The macOS form is the standard AppKit menu. The window-menu-bar form keeps
// its items and ids but presents them as Linux desktops expect: Services and
// Hide Others are left out, Hide has no key (Control+H belongs to the page),
// Minimize has no key, Zoom reads "Maximize", F11 also toggles full screen,
// and the Help menu is left out while it is empty. Both carry Print…, Find…
// and the zoom items.
std::vector<MenuSection> menu_layout(platform::MenuStyle style, const std::string& app_name);

}  // namespace bw::tray
