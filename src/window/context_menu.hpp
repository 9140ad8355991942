#pragma once

// The context menu of an app rather than a browser's: editing, spelling,
// copying and saving stay; browsing (Back, Forward, Stop, Reload, new
// windows) goes; "Open Link" follows the window's own link rules.

#include <vector>

#include "platform/platform.hpp"

namespace bw::window {

struct ContextMenuOptions {
    // The web inspector's item; only development builds offer it.
    bool inspector = false;
};

// What becomes of each item of an engine's menu, in order. Separators that
// would lead, trail or follow one another once the dropped items are gone are
// dropped too.
std::vector<platform::ContextMenuFate> filter_context_menu(
    const std::vector<platform::ContextMenuAction>& items, const ContextMenuOptions& options = {});

}  // namespace bw::window
