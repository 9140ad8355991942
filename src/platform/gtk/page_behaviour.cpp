#include "platform/gtk/page_behaviour.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <cstring>
#include <utility>

#include "platform/gtk/gobject_ptr.hpp"

namespace bw::embedded {
extern const unsigned char platform_js_activation[];
extern const std::size_t platform_js_activation_size;
}  // namespace bw::embedded

namespace bw::platform::gtk {
namespace {

constexpr const char* behaviour_key = "brindlewick-page-behaviour";
// The script world and message handler through which every frame's document
// tells of the user's clicks and key presses; only the shell's script runs there.
constexpr const char* activation_world = "brindlewick-activation";
constexpr const char* activation_handler = "brindlewick_activation";
// A gesture lets the engine start a navigation for about a second after it.
constexpr std::chrono::milliseconds navigation_gesture_window{2000};
// Longer than any origin's text; a longer report is no origin.
constexpr std::size_t longest_origin = 2048;

// The Referer a request carries: the address (or origin) of the document that
// started it, unless that document withholds it.
std::string referer_of(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    return referer ? referer : "";
}

// Failures that say nothing about the server: the load was cancelled or
// replaced, a policy stopped it, it became a download, or the address is not
// one the engine can load at all.
bool server_unreachable(const GError* error) {
    if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
        error->domain == WEBKIT_DOWNLOAD_ERROR) {
        return false;
    }
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        return error->code == WEBKIT_NETWORK_ERROR_FAILED ||
               error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
    }
    return !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The engine reports a download as finished when its connection ends, also
// one that ends before the length the server announced. Where the body came
// without an encoding, that length is the file's.
bool ended_early(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response)
        return false;
    const guint64 announced = webkit_uri_response_get_content_length(response);
    if (announced == 0)
        return false;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
        if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0)
            return false;
    }
    return webkit_download_get_received_data_length(download) < announced;
}

// One download, from its start to its end; lives as long as the engine's download.
struct DownloadState {
    std::unique_ptr<DownloadTarget> target;
    bool ended = false;
};

class GlibTimer final : public Subscription {
public:
    GlibTimer(std::chrono::milliseconds delay, std::function<void()> fire)
        : m_fire(std::move(fire)) {
        m_source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                                      on_fire, this, nullptr);
    }
    ~GlibTimer() override {
        if (m_source != 0)
            g_source_remove(m_source);
    }

private:
    // The callback may drop this timer, so nothing of it is touched after.
    static gboolean on_fire(gpointer data) {
        auto* self = static_cast<GlibTimer*>(data);
        self->m_source = 0;
        auto fire = std::move(self->m_fire);
        fire();
        return G_SOURCE_REMOVE;
    }

    std::function<void()> m_fire;
    guint m_source = 0;
};

class NetworkWatch final : public Subscription {
public:
    NetworkWatch(GNetworkMonitor* monitor, std::function<void(bool)> changed)
        : m_monitor(GObjectPtr<GNetworkMonitor>::retain(monitor)), m_changed(std::move(changed)) {
        m_handler = g_signal_connect(monitor, "network-changed", G_CALLBACK(on_changed), this);
    }
    ~NetworkWatch() override { g_signal_handler_disconnect(m_monitor.get(), m_handler); }

private:
    static void on_changed(GNetworkMonitor*, gboolean available, gpointer data) {
        auto changed = static_cast<NetworkWatch*>(data)->m_changed;
        changed(available != FALSE);
    }

    GObjectPtr<GNetworkMonitor> m_monitor;
    std::function<void(bool)> m_changed;
    gulong m_handler = 0;
};

}  // namespace

PageBehaviour::PageBehaviour(WebKitWebView* view)
    : m_view(view), m_content(webkit_web_view_get_user_content_manager(view)) {
    g_object_set_data(G_OBJECT(view), behaviour_key, this);
    const std::string activation(
        reinterpret_cast<const char*>(bw::embedded::platform_js_activation),
        bw::embedded::platform_js_activation_size);
    m_activation_signal = g_signal_connect(
        m_content, (std::string("script-message-received::") + activation_handler).c_str(),
        G_CALLBACK(on_activation), this);
    webkit_user_content_manager_register_script_message_handler_in_world(
        m_content, activation_handler, activation_world);
    WebKitUserScript* script = webkit_user_script_new_for_world(
        activation.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, activation_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);
    m_signals.push_back(
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this));
    m_signals.push_back(g_signal_connect(view, "create", G_CALLBACK(on_create), this));
    m_signals.push_back(g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this));
    m_signals.push_back(
        g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failure), this));
    m_signals.push_back(g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this));
}

PageBehaviour::~PageBehaviour() {
    for (gulong id : m_signals)
        g_signal_handler_disconnect(m_view, id);
    g_signal_handler_disconnect(m_content, m_activation_signal);
    webkit_user_content_manager_unregister_script_message_handler_in_world(
        m_content, activation_handler, activation_world);
    g_object_set_data(G_OBJECT(m_view), behaviour_key, nullptr);
}

void PageBehaviour::reload(bool bypass_cache) {
    if (m_stand_in) {
        webkit_web_view_load_uri(m_view, m_stand_in_for.c_str());
    } else if (bypass_cache) {
        webkit_web_view_reload_bypass_cache(m_view);
    } else {
        webkit_web_view_reload(m_view);
    }
}

void PageBehaviour::show_stand_in(const std::string& html, const std::string& failed_url) {
    m_stand_in_pending = true;
    m_stand_in_for = failed_url;
    webkit_web_view_load_alternate_html(m_view, html.c_str(), failed_url.c_str(), "about:blank");
}

void PageBehaviour::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<PageBehaviour*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        self->m_stand_in = std::exchange(self->m_stand_in_pending, false);
        const char* uri = webkit_web_view_get_uri(self->m_view);
        self->m_committed = uri ? uri : "";
    }
}

void PageBehaviour::on_activation(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
    auto* self = static_cast<PageBehaviour*>(data);
    GCharPtr origin(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    const std::size_t length = origin ? std::strlen(origin.get()) : 0;
    self->m_gesture_origin = length > 0 && length <= longest_origin ? origin.get() : "null";
    self->m_gesture_time = std::chrono::steady_clock::now();
}

std::string PageBehaviour::recent_gesture_origin(std::chrono::milliseconds window) const {
    if (m_gesture_origin.empty() || std::chrono::steady_clock::now() - m_gesture_time > window)
        return "";
    return m_gesture_origin;
}

gboolean PageBehaviour::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<PageBehaviour*>(data);
    if (!self->m_navigation && !self->m_frame_navigation)
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        if (!self->m_frame_navigation)
            return FALSE;
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
            self->decide_main_frame(response)) {
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // A new window is decided once, as the engine asks for it (on_create).
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (self->decide(action, false)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// Every new window comes here: a script's window.open, and a link or form
// with a target of its own once its new-window decision was let through. The
// engine gets a window only when the policy made one.
GtkWidget* PageBehaviour::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<PageBehaviour*>(data);
    self->m_new_window = nullptr;
    if (self->m_navigation || self->m_frame_navigation)
        (void)self->decide(action, true);
    return GTK_WIDGET(std::exchange(self->m_new_window, nullptr));
}

bool PageBehaviour::decide(WebKitNavigationAction* action, bool new_window) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationRequest request;
    request.url = uri ? uri : "";
    request.new_window = new_window;
    // A redirect keeps the type of the navigation it continues, and a script
    // can click a link as well as a user.
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    FrameFacts facts;
    facts.link =
        !webkit_navigation_action_is_redirect(action) &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    request.user_started = new_window ? gesture : gesture && facts.link;
    // The engine does not say which frame started a navigation. One of a
    // user's gesture comes from the document the user just acted in, which
    // the activation script names; for others the Referer, which a document
    // can withhold but not forge, names it.
    if (gesture)
        facts.initiator = recent_gesture_origin(navigation_gesture_window);
    if (facts.initiator.empty())
        facts.initiator = referer_of(webkit_navigation_action_get_request(action));
    // The policy may load another address into this view, so it decides on a copy.
    if (m_frame_navigation) {
        auto policy = m_frame_navigation;
        return policy(request, facts);
    }
    auto policy = m_navigation;
    return policy(request);
}

// Asked once the main frame's new document has answered, where the engine
// first tells the main frame apart from the others.
bool PageBehaviour::decide_main_frame(WebKitResponsePolicyDecision* decision) {
    WebKitURIRequest* target = webkit_response_policy_decision_get_request(decision);
    const char* uri = target ? webkit_uri_request_get_uri(target) : nullptr;
    NavigationRequest request;
    request.url = uri ? uri : "";
    FrameFacts facts;
    facts.main_frame = true;
    facts.main_document = m_committed;
    facts.initiator = referer_of(target);
    auto policy = m_frame_navigation;
    return policy(request, facts);
}

bool PageBehaviour::admit_download(WebKitDownload* download) {
    if (!m_download_gate)
        return true;
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    DownloadStart start;
    start.url = uri ? uri : "";
    if (!m_gesture_origin.empty()) {
        start.gesture_origin = m_gesture_origin;
        start.gesture_age = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - m_gesture_time);
    }
    auto gate = m_download_gate;
    return gate(start);
}

bool PageBehaviour::report_failure(const LoadFailure& failure) {
    if (!m_failure)
        return false;
    auto handler = m_failure;
    return handler(failure);
}

gboolean PageBehaviour::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                       GError* error, gpointer data) {
    auto* self = static_cast<PageBehaviour*>(data);
    // A stand-in that was asked for and did not come is no longer pending.
    self->m_stand_in_pending = false;
    LoadFailure failure{failing_uri ? failing_uri : "", error ? error->message : "",
                        error && server_unreachable(error)};
    return self->report_failure(failure) ? TRUE : FALSE;
}

gboolean PageBehaviour::on_tls_failure(WebKitWebView*, gchar* failing_uri, GTlsCertificate*,
                                       GTlsCertificateFlags, gpointer data) {
    auto* self = static_cast<PageBehaviour*>(data);
    LoadFailure failure{failing_uri ? failing_uri : "", "The server's certificate is not trusted.",
                        true};
    return self->report_failure(failure) ? TRUE : FALSE;
}

void PageBehaviour::route_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void PageBehaviour::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    auto* state = new DownloadState();
    g_object_set_data_full(G_OBJECT(download), "brindlewick-download", state,
                           [](gpointer data) { delete static_cast<DownloadState*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
}

gboolean PageBehaviour::on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                              gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto* owner =
        view ? static_cast<PageBehaviour*>(g_object_get_data(G_OBJECT(view), behaviour_key))
             : nullptr;
    if (owner && !owner->admit_download(download)) {
        state->ended = true;
        webkit_download_cancel(download);
        return TRUE;
    }
    if (owner && owner->m_download) {
        auto handler = owner->m_download;
        state->target = handler(suggested_name ? suggested_name : "");
    }
    if (!state->target) {
        state->ended = true;
        webkit_download_cancel(download);
        return TRUE;
    }
    GCharPtr uri(g_filename_to_uri(state->target->partial_path().c_str(), nullptr, nullptr));
    if (!uri) {
        state->ended = true;
        state->target->failed("the download's file name cannot be used");
        webkit_download_cancel(download);
        return TRUE;
    }
    // The partial file's name is fresh, so the engine creates it and never
    // replaces (or, failing, removes) a file that was there before.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void PageBehaviour::on_download_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    if (state->ended || !state->target)
        return;
    state->ended = true;
    state->target->failed(error ? error->message : "the download failed");
}

// Also emitted after "failed".
void PageBehaviour::on_download_finished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    if (state->ended || !state->target)
        return;
    state->ended = true;
    if (ended_early(download)) {
        state->target->failed("the connection ended before the whole file arrived");
    } else {
        state->target->finished();
    }
}

Result<std::unique_ptr<Subscription>> start_glib_timer(std::chrono::milliseconds delay,
                                                       std::function<void()> fire) {
    if (delay.count() < 0)
        return make_error("a timer cannot fire in the past");
    return std::unique_ptr<Subscription>(std::make_unique<GlibTimer>(delay, std::move(fire)));
}

Result<std::unique_ptr<Subscription>> watch_glib_network(std::function<void(bool)> changed) {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    if (!monitor)
        return make_error("the system offers no network monitor");
    return std::unique_ptr<Subscription>(
        std::make_unique<NetworkWatch>(monitor, std::move(changed)));
}

Result<void> launch_default_handler(const std::string& uri) {
    GdkDisplay* display = gdk_display_get_default();
    GObjectPtr<GdkAppLaunchContext> context;
    if (display)
        context =
            GObjectPtr<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(display));
    GError* raw = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(
        uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr, &raw);
    GErrorPtr error(raw);
    if (!launched) {
        return make_error(std::string("no program takes this address: ") +
                          (error ? error->message : "unknown error"));
    }
    return success();
}

Result<std::filesystem::path> download_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder && *folder) {
        return std::filesystem::path(folder);
    }
    const char* home = g_get_home_dir();
    if (!home || !*home)
        return make_error("the user has no home folder");
    return std::filesystem::path(home) / "Downloads";
}

}  // namespace bw::platform::gtk
