#include "window/context_menu.hpp"

namespace bw::window {
namespace {

using Action = platform::ContextMenuAction;
using Fate = platform::ContextMenuFate;

Fate fate_of(Action action, const ContextMenuOptions& options) {
    switch (action) {
        case Action::open_link:
            return Fate::open_link_here;
        // Browsing belongs to a browser: the app's own View menu reloads.
        case Action::go_back:
        case Action::go_forward:
        case Action::stop:
        case Action::reload:
        // The engine would open these in a window of its own making.
        case Action::open_link_in_new_window:
        case Action::open_image_in_new_window:
        case Action::open_frame_in_new_window:
        case Action::open_media_in_new_window:
            return Fate::drop;
        case Action::inspect_element:
            return options.inspector ? Fate::keep : Fate::drop;
        default:
            return Fate::keep;
    }
}

}  // namespace

std::vector<platform::ContextMenuFate> filter_context_menu(
    const std::vector<platform::ContextMenuAction>& items, const ContextMenuOptions& options) {
    std::vector<Fate> fates(items.size(), Fate::drop);
    // The separator waiting for a kept item after it.
    std::size_t pending = items.size();
    bool kept_any = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == Action::separator) {
            if (kept_any)
                pending = i;
            continue;
        }
        fates[i] = fate_of(items[i], options);
        if (fates[i] == Fate::drop)
            continue;
        if (pending < items.size())
            fates[pending] = Fate::keep;
        pending = items.size();
        kept_any = true;
    }
    return fates;
}

}  // namespace bw::window
