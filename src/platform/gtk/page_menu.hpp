#pragma once

// A web view's context menu as its filter shapes it, and the page's requests
// to read the clipboard as its policy answers them. Main thread only.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace bw::platform::gtk {

class PageMenu {
public:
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

    WebKitWebView* m_view;
    std::vector<gulong> m_signals;
    ContextMenuFilter m_filter;
    std::function<void(const std::string&)> m_open_link;
    ClipboardReadPolicy m_clipboard;
};

// The engine's stock action of a menu item, as the filter names it.
ContextMenuAction menu_action(WebKitContextMenuItem* item);

}  // namespace bw::platform::gtk
