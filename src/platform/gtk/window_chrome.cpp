#include "platform/gtk/window_chrome.hpp"

namespace bw::platform::gtk {
namespace {

constexpr guint find_options =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
constexpr guint most_matches_counted = 10000;

}  // namespace

PageTools::PageTools(WebKitWebView* view) : m_view(view) {
    // Before the view's own handler: the page never sees a turn that zooms.
    m_signals.push_back(g_signal_connect(m_view, "scroll-event", G_CALLBACK(on_scroll), this));
    m_signals.push_back(g_signal_connect(webkit_web_view_get_find_controller(m_view),
                                         "counted-matches", G_CALLBACK(on_counted), this));
}

PageTools::~PageTools() {
    g_signal_handler_disconnect(m_view, m_signals[0]);
    g_signal_handler_disconnect(webkit_web_view_get_find_controller(m_view), m_signals[1]);
}

Result<void> PageTools::print() {
    // The dialog runs a main loop of its own until it is closed; it starts
    // from the main loop, not from inside the key or menu event that asked.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* view = static_cast<WebKitWebView*>(data);
            WebKitPrintOperation* operation = webkit_print_operation_new(view);
            GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
            webkit_print_operation_run_dialog(operation,
                                              GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
            g_object_unref(operation);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(m_view), g_object_unref);
    return success();
}

void PageTools::find(const std::string& text, bool backwards) {
    WebKitFindController* finder = webkit_web_view_get_find_controller(m_view);
    if (text != m_finding) {
        m_finding = text;
        webkit_find_controller_count_matches(finder, text.c_str(), find_options,
                                             most_matches_counted);
        webkit_find_controller_search(finder, text.c_str(), find_options, most_matches_counted);
        if (!backwards)
            return;
    }
    if (backwards) {
        webkit_find_controller_search_previous(finder);
    } else {
        webkit_find_controller_search_next(finder);
    }
}

void PageTools::stop_finding() {
    m_finding.clear();
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(m_view));
}

gboolean PageTools::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<PageTools*>(data);
    if (!(event->state & GDK_CONTROL_MASK) || !self->m_wheel)
        return FALSE;
    double turned = 0;
    switch (event->direction) {
        case GDK_SCROLL_UP:
            turned = -1;
            break;
        case GDK_SCROLL_DOWN:
            turned = 1;
            break;
        case GDK_SCROLL_SMOOTH: {
            double dx = 0;
            gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &turned);
            break;
        }
        default:
            return TRUE;
    }
    self->m_wheel_turned += turned;
    // The callback may end this view; it is read again after each call.
    while (self->m_wheel_turned <= -1 || self->m_wheel_turned >= 1) {
        const bool in = self->m_wheel_turned < 0;
        self->m_wheel_turned += in ? 1 : -1;
        auto wheel = self->m_wheel;
        wheel(in);
    }
    return TRUE;
}

void PageTools::on_counted(WebKitFindController*, guint count, gpointer data) {
    auto* self = static_cast<PageTools*>(data);
    if (self->m_counted && !self->m_finding.empty()) {
        auto counted = self->m_counted;
        counted(count);
    }
}

WindowChrome::WindowChrome(GtkWindow* window, GtkBox* box, WebKitWebView* view)
    : m_window(window), m_view(view) {
    m_find_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_no_show_all(m_find_bar, TRUE);
    gtk_container_set_border_width(GTK_CONTAINER(m_find_bar), 4);
    m_find_entry = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(m_find_entry), 30);
    m_find_status = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(m_find_bar), m_find_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_find_bar), m_find_status, FALSE, FALSE, 0);
    gtk_widget_show(m_find_entry);
    gtk_widget_show(m_find_status);
    // Under the page: the first of the box's children packed at its end.
    gtk_box_pack_end(box, m_find_bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(box, m_find_bar, 0);

    auto connect = [this](gpointer instance, const char* name, GCallback callback) {
        m_signals.emplace_back(instance, g_signal_connect(instance, name, callback, this));
    };
    // Made before the menu bar, so that this handler runs before the one the
    // menu bar adds to the window for F10.
    connect(m_window, "key-press-event", G_CALLBACK(on_key_press));
    connect(m_find_entry, "key-press-event", G_CALLBACK(on_find_key));
    connect(m_find_entry, "changed", G_CALLBACK(on_find_changed));
    connect(m_view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen));
    connect(m_view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen));
}

WindowChrome::~WindowChrome() {
    for (auto [instance, id] : m_signals)
        g_signal_handler_disconnect(instance, id);
}

void WindowChrome::set_menu_bar(GtkWidget* menu_bar) {
    m_menu_bar = menu_bar;
    m_signals.emplace_back(m_menu_bar, g_signal_connect(m_menu_bar, "can-activate-accel",
                                                        G_CALLBACK(on_can_activate_accel), this));
}

// GTK lets the accelerators of a menu act only while its menu bar is on
// screen; the menu's keys still work while a fullscreen page hides it.
gboolean WindowChrome::on_can_activate_accel(GtkWidget* menu_bar, guint, gpointer data) {
    auto* self = static_cast<WindowChrome*>(data);
    return self->m_page_fullscreen && gtk_widget_is_sensitive(menu_bar);
}

Result<void> WindowChrome::open_find_bar(FindBarEvents events) {
    m_find_events = std::move(events);
    gtk_widget_show(m_find_bar);
    gtk_widget_grab_focus(m_find_entry);
    const std::string text = gtk_entry_get_text(GTK_ENTRY(m_find_entry));
    if (!text.empty() && m_find_events.text_changed) {
        auto changed = m_find_events.text_changed;
        changed(text);
    }
    return success();
}

void WindowChrome::close_find_bar() {
    if (!gtk_widget_get_visible(m_find_bar))
        return;
    gtk_widget_hide(m_find_bar);
    gtk_label_set_text(GTK_LABEL(m_find_status), "");
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void WindowChrome::set_find_bar_status(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(m_find_status), text.c_str());
}

std::optional<std::pair<std::string, std::string>> WindowChrome::find_bar() const {
    if (!gtk_widget_get_visible(m_find_bar))
        return std::nullopt;
    return std::make_pair(std::string(gtk_entry_get_text(GTK_ENTRY(m_find_entry))),
                          std::string(gtk_label_get_text(GTK_LABEL(m_find_status))));
}

void WindowChrome::leave_page_fullscreen() {
    // In a script world of the shell's, where the page's own globals cannot
    // stand in for the document's method.
    static constexpr char script[] = "document.exitFullscreen()";
    webkit_web_view_evaluate_javascript(m_view, script, -1, "brindlewick-shell", nullptr, nullptr,
                                        nullptr, nullptr);
}

bool WindowChrome::is_menu_bar_key(const GdkEventKey* event) const {
    gchar* accel = nullptr;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(m_window)), "gtk-menu-bar-accel", &accel,
                 nullptr);
    guint key = 0;
    GdkModifierType modifiers{};
    if (accel)
        gtk_accelerator_parse(accel, &key, &modifiers);
    g_free(accel);
    const guint mask = gtk_accelerator_get_default_mod_mask();
    return key != 0 && gdk_keyval_to_lower(event->keyval) == gdk_keyval_to_lower(key) &&
           (event->state & mask) == (modifiers & mask);
}

// The focused widget, the page first, gets the key. The page answers later:
// the engine hands a key it did not use (no preventDefault, no editing
// command) back to the window as the same event, which then finds no taker
// in the page and goes on to the menu's mnemonics and accelerators, F10, and
// the window's own key bindings. The window's default handler never runs, so
// no key reaches an accelerator before the page has had it.
gboolean WindowChrome::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<WindowChrome*>(data);
    if (gtk_window_propagate_key_event(self->m_window, event))
        return TRUE;
    if (gtk_window_activate_key(self->m_window, event))
        return TRUE;
    if (self->m_menu_bar && gtk_widget_get_visible(self->m_menu_bar) &&
        self->is_menu_bar_key(event)) {
        gtk_menu_shell_select_first(GTK_MENU_SHELL(self->m_menu_bar), FALSE);
        return TRUE;
    }
    gtk_bindings_activate_event(G_OBJECT(self->m_window), event);
    return TRUE;
}

gboolean WindowChrome::on_find_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<WindowChrome*>(data);
    FindBarKey key{};
    switch (event->keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            key = FindBarKey::enter;
            break;
        case GDK_KEY_F3:
            key = FindBarKey::f3;
            break;
        case GDK_KEY_Escape:
            key = FindBarKey::escape;
            break;
        default:
            return FALSE;
    }
    if (auto handle = self->m_find_events.key)
        handle(key, (event->state & GDK_SHIFT_MASK) != 0);
    return TRUE;
}

void WindowChrome::on_find_changed(GtkEditable*, gpointer data) {
    auto* self = static_cast<WindowChrome*>(data);
    if (!gtk_widget_get_visible(self->m_find_bar))
        return;
    if (auto changed = self->m_find_events.text_changed)
        changed(gtk_entry_get_text(GTK_ENTRY(self->m_find_entry)));
}

gboolean WindowChrome::on_enter_fullscreen(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WindowChrome*>(data);
    self->m_page_fullscreen = true;
    if (self->m_menu_bar)
        gtk_widget_hide(self->m_menu_bar);
    gtk_widget_hide(self->m_find_bar);
    // The engine makes the window fullscreen.
    return FALSE;
}

gboolean WindowChrome::on_leave_fullscreen(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WindowChrome*>(data);
    self->m_page_fullscreen = false;
    if (self->m_menu_bar)
        gtk_widget_show(self->m_menu_bar);
    return FALSE;
}

}  // namespace bw::platform::gtk
