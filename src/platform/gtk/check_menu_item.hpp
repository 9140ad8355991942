#pragma once

// A check item of a GTK menu whose mark follows a question asked each time
// its menu is shown. Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace bw::platform::gtk {

// Makes the item with the mnemonic `label` in `menu` (not yet appended). The
// mark is set from `checked` now and whenever `menu` is shown, without
// running `activate`; activating the item runs `activate` and leaves the mark
// to the next showing.
GtkWidget* make_check_menu_item(const std::string& label, GtkWidget* menu,
                                std::function<void()> activate, std::function<bool()> checked);

}  // namespace bw::platform::gtk
