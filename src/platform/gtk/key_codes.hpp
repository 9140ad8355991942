#pragma once

// The keys of system-wide shortcuts, named by W3C KeyboardEvent code values.

#include <glib.h>

#include <string_view>

namespace bw::platform::gtk {

// The key `code` stands for on the US layout, as a GDK key value (which is
// also its X keysym); 0 for a code without one.
guint keyval_for(std::string_view code);

}  // namespace bw::platform::gtk
