#pragma once

// System-wide hot keys through the desktop portal's GlobalShortcuts interface,
// for sessions where no program may grab keys itself (Wayland). Main thread
// only; the callbacks run there.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace bw::platform::gtk {

class PortalHotKeys {
public:
    // Opens a bus connection of its own to the session bus. `app_id`, when it
    // is a valid application id, is told to portals that let programs outside
    // a sandbox name themselves.
    static Result<std::unique_ptr<PortalHotKeys>> create(const std::string& app_id);
    virtual ~PortalHotKeys() = default;

    // Binds the claimed combinations beside those held already; `done` runs
    // once the portal has answered, or its time is up. A combination held
    // already is refused as taken.
    virtual void claim(std::vector<HotKeyClaim> claims,
                       std::function<void(HotKeyClaimRefusal)> done) = 0;
    // No event of the combination reaches its callback after this; the portal
    // session is renewed without it soon after.
    virtual Result<void> remove(const HotKey& key) = 0;
};

// The shortcut's name in the portal's notation ("CTRL+SHIFT+k"), nothing for
// a key without one.
std::optional<std::string> portal_trigger(const HotKey& key);
// The id under which the portal knows the combination ("control+shift+KeyK").
std::string portal_shortcut_id(const HotKey& key);

}  // namespace bw::platform::gtk
