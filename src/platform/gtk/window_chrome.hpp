#pragma once

// What the shell puts around a window's page and does for it: keys go to the
// page first and to the menu's accelerators only when the page left them;
// the find bar; the menu bar hidden while the page is fullscreen; zoom with
// Control and the mouse wheel; printing; finding text. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace bw::platform::gtk {

// The page's own tools, on its web view.
class PageTools {
public:
    explicit PageTools(WebKitWebView* view);
    ~PageTools();
    PageTools(const PageTools&) = delete;
    PageTools& operator=(const PageTools&) = delete;

    void set_zoom_level(double level) { webkit_web_view_set_zoom_level(m_view, level); }
    double zoom_level() const { return webkit_web_view_get_zoom_level(m_view); }
    void on_control_wheel(std::function<void(bool in)> callback) { m_wheel = std::move(callback); }
    Result<void> print();
    void find(const std::string& text, bool backwards);
    void on_find_count(std::function<void(unsigned)> callback) { m_counted = std::move(callback); }
    void stop_finding();

private:
    static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
    static void on_counted(WebKitFindController*, guint count, gpointer self);

    WebKitWebView* m_view;
    std::vector<gulong> m_signals;
    std::function<void(bool)> m_wheel;
    std::function<void(unsigned)> m_counted;
    // Smooth scrolling reports parts of a wheel's notch; a step is one notch.
    double m_wheel_turned = 0;
    std::string m_finding;
};

// The window's part: key routing, the find bar, the menu bar in fullscreen.
class WindowChrome {
public:
    // The box holds the window's content top to bottom; the view is in it.
    WindowChrome(GtkWindow* window, GtkBox* box, WebKitWebView* view);
    ~WindowChrome();
    WindowChrome(const WindowChrome&) = delete;
    WindowChrome& operator=(const WindowChrome&) = delete;

    void set_menu_bar(GtkWidget* menu_bar);
    bool page_fullscreen() const { return m_page_fullscreen; }
    // Asks the page's document to leave fullscreen; the engine then ends the
    // window's fullscreen as well.
    void leave_page_fullscreen();

    Result<void> open_find_bar(FindBarEvents events);
    void close_find_bar();
    void set_find_bar_status(const std::string& text);
    std::optional<std::pair<std::string, std::string>> find_bar() const;

private:
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_find_key(GtkWidget*, GdkEventKey* event, gpointer self);
    static void on_find_changed(GtkEditable*, gpointer self);
    static gboolean on_enter_fullscreen(WebKitWebView*, gpointer self);
    static gboolean on_leave_fullscreen(WebKitWebView*, gpointer self);
    static gboolean on_can_activate_accel(GtkWidget*, guint, gpointer self);

    bool is_menu_bar_key(const GdkEventKey* event) const;

    GtkWindow* m_window;
    WebKitWebView* m_view;
    GtkWidget* m_menu_bar = nullptr;
    GtkWidget* m_find_bar = nullptr;
    GtkWidget* m_find_entry = nullptr;
    GtkWidget* m_find_status = nullptr;
    FindBarEvents m_find_events;
    std::vector<std::pair<gpointer, gulong>> m_signals;
    bool m_page_fullscreen = false;
};

}  // namespace bw::platform::gtk
