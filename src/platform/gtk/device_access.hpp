#pragma once

// Calls and site permissions in the engine: the settings that media streams,
// WebRTC and display capture need, a web view's device requests and
// permission queries, what it captures, and the dialogs that put a request
// to the user and list the remembered decisions. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/devices.hpp"

namespace bw::platform::gtk {

// Media streams, WebRTC and display capture (through the desktop portal's
// ScreenCast interface) on; the engine's mock capture devices only in the
// test variant, whose own code provides the switch.
void enable_calls(WebKitWebView* view);

// Where the test variant gives a fixed position, the engine takes it instead
// of asking the system's location service. Once per context.
void prepare_location(WebKitWebContext* context);

// One web view's device requests, permission queries and capture state.
class DeviceAccessWatch {
public:
    explicit DeviceAccessWatch(WebKitWebView* view);
    ~DeviceAccessWatch();
    DeviceAccessWatch(const DeviceAccessWatch&) = delete;
    DeviceAccessWatch& operator=(const DeviceAccessWatch&) = delete;

    void set_handler(AccessHandler handler) { m_handler = std::move(handler); }
    void set_query(AccessStateQuery query) { m_query = std::move(query); }
    void on_capture_changed(std::function<void(const CaptureState&)> callback) {
        m_capture_callbacks.push_back(std::move(callback));
    }

private:
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer self);
    static gboolean on_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer self);
    static void on_capture(GObject*, GParamSpec*, gpointer self);

    WebKitWebView* m_view;
    std::vector<gulong> m_signals;
    AccessHandler m_handler;
    AccessStateQuery m_query;
    std::vector<std::function<void(const CaptureState&)>> m_capture_callbacks;
    CaptureState m_capture;
};

// The prompt of a request, transient for `parent` and modal to it.
std::unique_ptr<Subscription> show_permission_prompt(GtkWindow* parent,
                                                     const PermissionPrompt& prompt,
                                                     std::function<void(PermissionReply)> answered);

void show_resettable_list(GtkWindow* parent, ResettableList list);

}  // namespace bw::platform::gtk

// The test variant defines these; the shipped shell has only the defaults
// (no mock devices, no fixed position), so nothing at run time can turn them on.
extern "C" bool brindlewick_test_mock_capture_devices();
extern "C" bool brindlewick_test_position(double* latitude, double* longitude);
