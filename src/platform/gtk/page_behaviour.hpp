#pragma once

// What a web view does beyond showing its page: which navigations it lets
// through, what it shows when its main document cannot be loaded, where its
// downloads go. Also the desktop services these need: timers, the network
// monitor, the handlers of other programs and the Downloads folder. Main
// thread only.

#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/frames.hpp"
#include "platform/platform.hpp"

namespace bw::platform::gtk {

class PageBehaviour {
public:
    // Made before anything else connects to the view's load signals, so that
    // showing_stand_in() is current when other handlers of a commit run.
    explicit PageBehaviour(WebKitWebView* view);
    ~PageBehaviour();
    PageBehaviour(const PageBehaviour&) = delete;
    PageBehaviour& operator=(const PageBehaviour&) = delete;

    void reload(bool bypass_cache);
    void show_stand_in(const std::string& html, const std::string& failed_url);
    bool showing_stand_in() const { return m_stand_in; }
    void set_navigation_policy(NavigationPolicy policy) { m_navigation = std::move(policy); }
    void set_frame_navigation_policy(FrameNavigationPolicy policy) {
        m_frame_navigation = std::move(policy);
    }
    void set_load_failure_handler(LoadFailureHandler handler) { m_failure = std::move(handler); }
    void set_download_handler(DownloadHandler handler) { m_download = std::move(handler); }
    // The web view made, from inside the navigation policy, for the new window
    // the page is asking for; the engine gets it when the policy returns.
    void take_new_window(WebKitWebView* view) { m_new_window = view; }
    void set_download_gate(DownloadGate gate) { m_download_gate = std::move(gate); }

    // Sends the downloads of every web view of `context` to their views'
    // handlers. Once per context.
    static void route_downloads(WebKitWebContext* context);

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                   GError* error, gpointer self);
    static gboolean on_tls_failure(WebKitWebView*, gchar* failing_uri, GTlsCertificate*,
                                   GTlsCertificateFlags, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                          gpointer state);
    static void on_download_failed(WebKitDownload*, GError* error, gpointer state);
    static void on_download_finished(WebKitDownload*, gpointer state);

    static void on_activation(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self);
    bool report_failure(const LoadFailure& failure);
    bool decide(WebKitNavigationAction* action, bool new_window);
    bool decide_main_frame(WebKitResponsePolicyDecision* decision);
    bool admit_download(WebKitDownload* download);
    // The origin of the document of the user's last gesture, if it was
    // within `window`; else empty.
    std::string recent_gesture_origin(std::chrono::milliseconds window) const;

    WebKitWebView* m_view;
    WebKitUserContentManager* m_content;
    std::vector<gulong> m_signals;
    gulong m_activation_signal = 0;
    NavigationPolicy m_navigation;
    FrameNavigationPolicy m_frame_navigation;
    LoadFailureHandler m_failure;
    DownloadHandler m_download;
    WebKitWebView* m_new_window = nullptr;
    DownloadGate m_download_gate;
    // Where the user's last click or key press went, and when.
    std::string m_gesture_origin;
    std::chrono::steady_clock::time_point m_gesture_time;
    // The main frame's committed document.
    std::string m_committed;
    bool m_stand_in = false;
    bool m_stand_in_pending = false;
    std::string m_stand_in_for;
};

Result<std::unique_ptr<Subscription>> start_glib_timer(std::chrono::milliseconds delay,
                                                       std::function<void()> fire);
Result<std::unique_ptr<Subscription>> watch_glib_network(std::function<void(bool)> changed);
Result<void> launch_default_handler(const std::string& uri);
Result<std::filesystem::path> download_folder();

}  // namespace bw::platform::gtk
