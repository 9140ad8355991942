#pragma once

// A web view's context menu as its filter shapes it, and the page's requests
// to read the clipboard as its policy answers them. Main thread only.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace bw::platform::gtk {

class PageMenu {
public:
    // The user's last click or key press in the view.
    struct Input {
        gint64 at = 0;  // monotonic microseconds; 0 before the first
        bool in_main_frame = false;
        std::uint64_t serial = 0;
    };

    explicit PageMenu(WebKitWebView* view);
    ~PageMenu();
    PageMenu(const PageMenu&) = delete;
    PageMenu& operator=(const PageMenu&) = delete;

    void set_filter(ContextMenuFilter filter, std::function<void(const std::string&)> open_link) {
        m_filter = std::move(filter);
        m_open_link = std::move(open_link);
    }
    void set_clipboard_read_policy(ClipboardReadPolicy policy) { m_clipboard = std::move(policy); }

private:
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult* hit, gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
    void note_input(const std::string& script);

    WebKitWebView* m_view;
    std::vector<gulong> m_signals;
    ContextMenuFilter m_filter;
    std::function<void(const std::string&)> m_open_link;
    ClipboardReadPolicy m_clipboard;
    std::shared_ptr<Input> m_input = std::make_shared<Input>();
};

// The engine's stock action of a menu item, as the filter names it.
ContextMenuAction menu_action(WebKitContextMenuItem* item);

}  // namespace bw::platform::gtk
