#pragma once

// System-wide hot keys on X11: passive key grabs on the root window, with the
// presses and releases taken from GDK's X event stream. Main thread only; the
// callbacks run there.

#include <memory>
#include <optional>

#include "platform/platform.hpp"

namespace bw::platform::gtk {

class X11HotKeys {
public:
    // Fails when GDK's display is not an X11 display (a Wayland session, say).
    static Result<std::unique_ptr<X11HotKeys>> create();
    virtual ~X11HotKeys() = default;

    // Grabs the combination for every state of Caps Lock, Num Lock and Scroll
    // Lock. Claiming a combination this process already holds replaces its
    // callback.
    virtual std::optional<HotKeyRefusal> add(const HotKey& key, HotKeyCallback on_event) = 0;
    virtual Result<void> remove(const HotKey& key) = 0;
};

}  // namespace bw::platform::gtk
