/*
 * Connects one web view's device permissions, capture state and location to the shell, and builds
 * the dialogs that go with them. DeviceAccessWatch hooks the view's signals: a device request is
 * turned into an AccessRequest for the handler, whose answer may come later, while a permission
 * query is answered on the spot. Capture changes are reduced to three flags and passed on when one
 * of them differs from the last report. The prompt belongs to the Subscription handed to the
 * caller, whereas the list dialog owns itself and its state until it is closed.
 */
#include "platform/gtk/device_access.hpp"

#include "platform/gtk/gobject_ptr.hpp"

#include <string>
#include <utility>

// A weak definition gives way to an ordinary one at link time. With this default, enable_calls
// leaves the engine's mock devices alone.
extern "C" __attribute__((weak)) bool brindlewick_test_mock_capture_devices() {
    return false;
}

// The outputs stay untouched when the answer is false, so callers set their variables to 0 first
// and test the result before using them.
extern "C" __attribute__((weak)) bool brindlewick_test_position(double*, double*) {
    return false;
}

namespace bw::platform::gtk {
namespace {

// Compares the identifier with each entry of the engine's feature list. An identifier the engine
// does not list changes nothing and reports nothing.
void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
            webkit_settings_set_feature_enabled(settings, feature, enabled);
        }
    }
    webkit_feature_list_unref(features);
}

// A muted device still counts as capturing, since its state is MUTED and not NONE.
bool capturing(WebKitMediaCaptureState state) {
    return state != WEBKIT_MEDIA_CAPTURE_STATE_NONE;
}

// Gives the fixed position once the engine has started listening.
gboolean feed_position(WebKitGeolocationManager* manager, gpointer) {
    // Returning FALSE leaves the engine to its own location source; returning TRUE tells it that
    // the position comes from here.
    double latitude = 0;
    double longitude = 0;
    if (!brindlewick_test_position(&latitude, &longitude))
        return FALSE;
    // The update waits for a later turn of the main loop, because the engine is still inside its
    // "start" signal here. The queued source holds its own reference to the manager and drops it
    // when it is removed.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // Asked again, since the answer may have changed between queuing and running; without
            // a position this turn does nothing.
            double lat = 0;
            double lon = 0;
            if (brindlewick_test_position(&lat, &lon)) {
                WebKitGeolocationPosition* position = webkit_geolocation_position_new(lat, lon, 10);
                webkit_geolocation_manager_update_position(WEBKIT_GEOLOCATION_MANAGER(data),
                                                           position);
                // The manager does not take over the position, so it is freed here.
                webkit_geolocation_position_free(position);
            }
            return G_SOURCE_REMOVE;
        },
        g_object_ref(manager), g_object_unref);
    return TRUE;
}

// A permission question whose dialog lives as long as this object. The callback is moved out
// before it is called, so it runs at most once, whether a response or the loss of the dialog comes
// first.
class PromptDialog final : public Subscription {
public:
    PromptDialog(GtkWindow* parent, const PermissionPrompt& prompt,
                 std::function<void(PermissionReply)> answered)
        : m_answered(std::move(answered)) {
        // The texts go through "%s", so a percent sign in a message is shown and not read as a
        // format.
        m_dialog = gtk_message_dialog_new(
            parent, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", prompt.message.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(m_dialog), "%s",
                                                 prompt.detail.c_str());
        gtk_window_set_title(GTK_WINDOW(m_dialog), prompt.title.c_str());
        gtk_dialog_add_button(GTK_DIALOG(m_dialog), prompt.deny_label.c_str(), GTK_RESPONSE_REJECT);
        gtk_dialog_add_button(GTK_DIALOG(m_dialog), prompt.allow_label.c_str(),
                              GTK_RESPONSE_ACCEPT);
        // Enter on its own never allows.
        gtk_dialog_set_default_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_REJECT);
        m_remember = gtk_check_button_new_with_mnemonic(prompt.remember_label.c_str());
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(m_dialog));
        gtk_container_add(GTK_CONTAINER(area), m_remember);
        // The handler ids are kept so that close() can detach this object before it destroys the
        // dialog.
        m_signals.push_back(g_signal_connect(m_dialog, "response", G_CALLBACK(on_response), this));
        m_signals.push_back(g_signal_connect(m_dialog, "destroy", G_CALLBACK(on_destroy), this));
        gtk_widget_show_all(m_dialog);
        gtk_window_present(GTK_WINDOW(m_dialog));
    }
    // Dropping the subscription takes the question away without calling the callback.
    ~PromptDialog() override { close(); }

private:
    // Clears m_dialog first, so a second call does nothing. The handlers go before the widget
    // does; otherwise "destroy" would run on_destroy and report a refusal that nobody gave.
    void close() {
        if (!m_dialog)
            return;
        GtkWidget* dialog = std::exchange(m_dialog, nullptr);
        for (gulong id : m_signals)
            g_signal_handler_disconnect(dialog, id);
        gtk_widget_destroy(dialog);
    }

    // The callback may drop this object, so nothing of it is touched after.
    static void on_response(GtkDialog*, gint response, gpointer data) {
        auto* self = static_cast<PromptDialog*>(data);
        // Read before close() destroys the check box. A response other than ACCEPT refuses, which
        // includes Escape or the window's close button (GTK_RESPONSE_DELETE_EVENT).
        const PermissionReply reply{
            response == GTK_RESPONSE_ACCEPT,
            gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->m_remember)) != FALSE};
        // The dialog is gone before the callback runs, and the callback is moved to a local so
        // that it survives the deletion of this object during its own call.
        self->close();
        auto answered = std::move(self->m_answered);
        if (answered)
            answered(reply);
    }

    // Its window went away with the dialog: the request is refused.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<PromptDialog*>(data);
        // GTK is already destroying the widget; with null here the destructor's close() does not
        // destroy it a second time.
        self->m_dialog = nullptr;
        auto answered = std::move(self->m_answered);
        if (answered)
            answered(PermissionReply{});
    }

    // Null once the dialog has been closed or destroyed.
    GtkWidget* m_dialog = nullptr;
    GtkWidget* m_remember = nullptr;
    std::vector<gulong> m_signals;
    std::function<void(PermissionReply)> m_answered;
};

// The widgets that a reset button's handler needs after the function that built them has returned.
// The dialog owns it.
struct ListState {
    GtkWidget* empty_label = nullptr;
    GtkWidget* list_box = nullptr;
};

}  // namespace

void enable_calls(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_media(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    // Display capture is turned on by its feature identifier; where the engine lacks it, the
    // settings above still apply.
    set_feature(settings, "ScreenCapture", true);
    if (brindlewick_test_mock_capture_devices()) {
        webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    }
}

void prepare_location(WebKitWebContext* context) {
    double latitude = 0;
    double longitude = 0;
    // Just probes whether a fixed position exists. The values are dropped, and feed_position asks
    // for them anew when the engine starts listening.
    if (!brindlewick_test_position(&latitude, &longitude))
        return;
    g_signal_connect(webkit_web_context_get_geolocation_manager(context), "start",
                     G_CALLBACK(feed_position), nullptr);
}

// Keeps the view as a plain pointer, so the view must outlive the watch, whose destructor still
// disconnects from it.
DeviceAccessWatch::DeviceAccessWatch(WebKitWebView* view) : m_view(view) {
    m_signals.push_back(
        g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this));
    m_signals.push_back(
        g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query), this));
    // The three properties share one handler, which reads all three states again whichever of them
    // changed.
    for (const char* property : {"notify::camera-capture-state", "notify::microphone-capture-state",
                                 "notify::display-capture-state"}) {
        m_signals.push_back(g_signal_connect(view, property, G_CALLBACK(on_capture), this));
    }
}

DeviceAccessWatch::~DeviceAccessWatch() {
    for (gulong id : m_signals)
        g_signal_handler_disconnect(m_view, id);
}

// TRUE claims the request, so this code must answer it now or through the callback; FALSE lets the
// signal go on to other handlers.
gboolean DeviceAccessWatch::on_permission_request(WebKitWebView* view,
                                                  WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<DeviceAccessWatch*>(data);
    AccessRequest asked;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // Tested first, so a display request is reported as a screen alone and not as a camera
        // too.
        if (webkit_user_media_permission_is_for_display_device(media)) {
            asked.asked.push_back(DeviceAccess::screen);
        } else {
            // Two separate tests, because one request can want both: a video call gives {camera,
            // microphone} and gets a single answer for the pair.
            if (webkit_user_media_permission_is_for_video_device(media))
                asked.asked.push_back(DeviceAccess::camera);
            if (webkit_user_media_permission_is_for_audio_device(media))
                asked.asked.push_back(DeviceAccess::microphone);
        }
    } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        asked.asked.push_back(DeviceAccess::location);
    } else {
        // Notifications, the clipboard and the rest have handlers of their own.
        return FALSE;
    }
    // With nobody to ask, the request is refused rather than left open.
    if (!self->m_handler) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    const char* uri = webkit_web_view_get_uri(view);
    asked.page_url = uri ? uri : "";
    // The answer may come long after this signal has returned, so the callback holds its own
    // reference to the request.
    auto held = GObjectPtr<WebKitPermissionRequest>::retain(request);
    // `done` makes a second answer do nothing: after allow(true), a late allow(false) returns
    // before it reaches the request.
    self->m_handler(asked, [held, done = false](bool allow) mutable {
        if (std::exchange(done, true))
            return;
        if (allow) {
            webkit_permission_request_allow(held.get());
        } else {
            webkit_permission_request_deny(held.get());
        }
    });
    return TRUE;
}

// Answers without asking the user. With no query callback, or when that gives no state, FALSE
// leaves the query to the engine's own handling.
gboolean DeviceAccessWatch::on_query(WebKitWebView*, WebKitPermissionStateQuery* query,
                                     gpointer data) {
    auto* self = static_cast<DeviceAccessWatch*>(data);
    if (!self->m_query)
        return FALSE;
    const char* name = webkit_permission_state_query_get_name(query);
    WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
    // The engine hands over a newly allocated string, which GCharPtr frees; a missing origin
    // reaches the callback as an empty string.
    GCharPtr origin_text(origin ? webkit_security_origin_to_string(origin) : nullptr);
    const std::optional<AccessState> state =
        self->m_query(name ? name : "", origin_text ? origin_text.get() : "");
    if (!state)
        return FALSE;
    switch (*state) {
        case AccessState::granted:
            webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
            break;
        case AccessState::denied:
            webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
            break;
        case AccessState::prompt:
            webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_PROMPT);
            break;
    }
    return TRUE;
}

void DeviceAccessWatch::on_capture(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<DeviceAccessWatch*>(data);
    const CaptureState now{
        capturing(webkit_web_view_get_camera_capture_state(self->m_view)),
        capturing(webkit_web_view_get_microphone_capture_state(self->m_view)),
        capturing(webkit_web_view_get_display_capture_state(self->m_view)),
    };
    // Property changes that leave the three flags as they were end here: a camera going from
    // active to muted is true before and after.
    if (now == self->m_capture)
        return;
    // Stored before the callbacks run, so a notification that arrives during one of them is
    // compared with the new state.
    self->m_capture = now;
    for (auto& callback : self->m_capture_callbacks)
        callback(now);
}

std::unique_ptr<Subscription> show_permission_prompt(
    GtkWindow* parent, const PermissionPrompt& prompt,
    std::function<void(PermissionReply)> answered) {
    return std::make_unique<PromptDialog>(parent, prompt, std::move(answered));
}

// Nothing is returned to the caller: the dialog lives until it is closed or `parent` is destroyed,
// and it does not block the parent meanwhile.
void show_resettable_list(GtkWindow* parent, ResettableList list) {
    GtkWidget* dialog =
        gtk_dialog_new_with_buttons(list.title.c_str(), parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                    "_Close", GTK_RESPONSE_CLOSE, nullptr);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 520, -1);
    // "response" passes the dialog as first argument, which is what gtk_widget_destroy takes.
    // Closing the window by its frame gives a response too.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_set_spacing(GTK_BOX(content), 8);
    GtkWidget* heading = gtk_label_new(list.heading.c_str());
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    gtk_container_add(GTK_CONTAINER(content), heading);

    // Tied to the dialog and freed with it, so the buttons inside can use the plain pointer.
    auto* state = new ListState;
    g_object_set_data_full(G_OBJECT(dialog), "brindlewick-list", state,
                           [](gpointer data) { delete static_cast<ListState*>(data); });
    state->empty_label = gtk_label_new(list.empty_text.c_str());
    gtk_label_set_xalign(GTK_LABEL(state->empty_label), 0);
    gtk_container_add(GTK_CONTAINER(content), state->empty_label);
    state->list_box = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(state->list_box), GTK_SELECTION_NONE);
    gtk_container_add(GTK_CONTAINER(content), state->list_box);

    for (ResettableList::Row& row : list.rows) {
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        GtkWidget* text = gtk_label_new(row.text.c_str());
        gtk_label_set_xalign(GTK_LABEL(text), 0);
        gtk_box_pack_start(GTK_BOX(line), text, TRUE, TRUE, 0);
        GtkWidget* button = gtk_button_new_with_mnemonic(list.reset_label.c_str());
        // Screen readers name the button after its row.
        AtkObject* accessible = gtk_widget_get_accessible(button);
        if (accessible) {
            const std::string name = "Reset " + row.text;
            atk_object_set_name(accessible, name.c_str());
        }
        gtk_box_pack_end(GTK_BOX(line), button, FALSE, FALSE, 0);
        // The list box wraps `line` in a GtkListBoxRow of its own, which is why the click handler
        // removes the parent of `line`.
        gtk_list_box_insert(GTK_LIST_BOX(state->list_box), line, -1);
        struct Reset {
            std::function<void()> reset;
            ListState* state;
            GtkWidget* line;
        };
        // Owned by the signal connection: the closure's notify function deletes it when the button
        // goes.
        auto* reset = new Reset{std::move(row.reset), state, line};
        g_signal_connect_data(
            button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                auto* r = static_cast<Reset*>(data);
                if (r->reset)
                    r->reset();
                GtkWidget* list_row = gtk_widget_get_parent(r->line);
                // Copied out beforehand, since `r` no longer exists after the next step while the
                // state lives on with the dialog.
                ListState* list_state = r->state;
                // Destroying the row frees `r` with the button.
                gtk_widget_destroy(list_row);
                // A null list means that the last row has gone, and then the text for an empty
                // list appears.
                GList* left = gtk_container_get_children(GTK_CONTAINER(list_state->list_box));
                if (!left)
                    gtk_widget_show(list_state->empty_label);
                g_list_free(left);
            }),
            reset, [](gpointer data, GClosure*) { delete static_cast<Reset*>(data); },
            GConnectFlags{});
    }
    // This also shows the label for an empty list, so it is hidden afterwards when there are rows.
    gtk_widget_show_all(dialog);
    if (!list.rows.empty())
        gtk_widget_hide(state->empty_label);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace bw::platform::gtk
