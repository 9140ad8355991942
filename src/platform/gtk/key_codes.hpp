#pragma once

// The keys of system-wide shortcuts, named by W3C KeyboardEvent code values,
// and the mnemonic keys of menu and button texts.

#include <glib.h>

#include <string>
#include <string_view>

namespace bw::platform::gtk {

// The key `code` stands for on the US layout, as a GDK key value (which is
// also its X keysym); 0 for a code without one.
guint keyval_for(std::string_view code);

// Menu and button texts mark their mnemonic with "&" ("&&" for an "&" of the
// text); GTK marks it with "_". The text in GTK's form.
std::string gtk_mnemonic(const std::string& text);

}  // namespace bw::platform::gtk
