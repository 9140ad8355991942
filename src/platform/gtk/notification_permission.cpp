/*
 * Answers two signals of a web view about notifications, from connection in the constructor to
 * disconnection in the destructor. A notification request is denied on the spot, while a state
 * query goes to `m_policy` with the asking origin and a callback that finishes it. For other
 * permissions, or a query with no policy set, the handlers return FALSE and leave the signal
 * unhandled.
 */
#include "platform/gtk/notification_permission.hpp"

#include <string>
#include <string_view>

namespace bw::platform::gtk {

NotificationPermission::NotificationPermission(WebKitWebView* view) : m_view(view) {
    m_request_handler =
        g_signal_connect(view, "permission-request",
                         G_CALLBACK(&NotificationPermission::on_permission_request), this);
    m_query_handler = g_signal_connect(view, "query-permission-state",
                                       G_CALLBACK(&NotificationPermission::on_query), this);
}

NotificationPermission::~NotificationPermission() {
    // Both handlers were connected with a bare `this`, so they must go before the object does.
    // `m_view` holds no reference, so the view has to be alive here.
    g_signal_handler_disconnect(m_view, m_request_handler);
    g_signal_handler_disconnect(m_view, m_query_handler);
}

gboolean NotificationPermission::on_permission_request(WebKitWebView*,
                                                       WebKitPermissionRequest* request, gpointer) {
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return FALSE;
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean NotificationPermission::on_query(WebKitWebView*, WebKitPermissionStateQuery* query,
                                          gpointer self) {
    const char* name = webkit_permission_state_query_get_name(query);
    if (!name || std::string_view(name) != "notifications")
        return FALSE;
    auto* permission = static_cast<NotificationPermission*>(self);
    if (!permission->m_policy)
        return FALSE;
    WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
    std::string text;
    // With no origin, or none that can be written out, the policy is asked with an empty text.
    if (origin) {
        gchar* written = webkit_security_origin_to_string(origin);
        if (written) {
            text = written;
            g_free(written);
        }
    }
    // The answer may come later: the query is kept until then.
    webkit_permission_state_query_ref(query);
    // The policy must call this exactly once: the call finishes the query and drops the reference
    // taken above, so a second one would use a query no longer held.
    permission->m_policy(text, [query](bool granted) {
        webkit_permission_state_query_finish(
            query, granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
        webkit_permission_state_query_unref(query);
    });
    return TRUE;
}

}  // namespace bw::platform::gtk
