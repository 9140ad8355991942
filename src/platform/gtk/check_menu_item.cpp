#include "platform/gtk/check_menu_item.hpp"

namespace bw::platform::gtk {
namespace {

struct CheckItem {
    GtkWidget* widget = nullptr;
    std::function<void()> activate;
    std::function<bool()> checked;
    gulong activate_handler = 0;
    bool updating = false;
};

void update(CheckItem& item) {
    // Setting the mark activates the item in GTK: that is not the user's choice.
    item.updating = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), item.checked() ? TRUE : FALSE);
    item.updating = false;
}

void on_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<CheckItem*>(data);
    if (item->updating)
        return;
    if (item->activate)
        item->activate();
}

void on_menu_shown(GtkWidget*, gpointer data) {
    update(*static_cast<CheckItem*>(data));
}

}  // namespace

GtkWidget* make_check_menu_item(const std::string& label, GtkWidget* menu,
                                std::function<void()> activate, std::function<bool()> checked) {
    GtkWidget* widget = gtk_check_menu_item_new_with_mnemonic(label.c_str());
    auto* item = new CheckItem{widget, std::move(activate), std::move(checked)};
    update(*item);
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(on_activate), item,
        [](gpointer data, GClosure*) { delete static_cast<CheckItem*>(data); }, GConnectFlags{});
    // The item is destroyed with the menu it is in, never before it.
    g_signal_connect(menu, "show", G_CALLBACK(on_menu_shown), item);
    return widget;
}

}  // namespace bw::platform::gtk
