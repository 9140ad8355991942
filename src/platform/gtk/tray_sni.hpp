#pragma once

// The tray on the Linux desktop: a StatusNotifierItem on the session D-Bus whose menu is
// exported over the dbusmenu interface. Create and use it on the main thread; it is served from
// the default GLib main context, and the TraySpec's callbacks run there.

#include <memory>

#include "platform/platform.hpp"

namespace bw::platform::gtk {

// Exports the item and its menu and registers with a StatusNotifierWatcher whenever one appears
// on the bus. Fails when the session bus cannot be reached, the objects cannot be exported (one
// tray per process) or the icon's byte count does not match its size.
Result<std::unique_ptr<Tray>> create_sni_tray(TraySpec desc);

}  // namespace bw::platform::gtk
