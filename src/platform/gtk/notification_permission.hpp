#pragma once

// The engine's notification permission for one web view: its own requests
// are refused (the shell's notifications go through the page bridge, and the
// engine does not say which frame asks), and `navigator.permissions.query`
// for "notifications" is answered by the shell's policy. Main thread only.

#include <webkit2/webkit2.h>

#include "platform/platform.hpp"

namespace bw::platform::gtk {

class NotificationPermission {
public:
    explicit NotificationPermission(WebKitWebView* view);
    ~NotificationPermission();
    NotificationPermission(const NotificationPermission&) = delete;
    NotificationPermission& operator=(const NotificationPermission&) = delete;

    void set_policy(NotificationPermissionPolicy policy) { m_policy = std::move(policy); }

private:
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer self);
    static gboolean on_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer self);

    WebKitWebView* m_view;
    gulong m_request_handler = 0;
    gulong m_query_handler = 0;
    NotificationPermissionPolicy m_policy;
};

}  // namespace bw::platform::gtk
