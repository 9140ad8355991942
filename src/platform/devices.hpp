#pragma once

// Site permissions in the desktop backend: a web view's requests for the
// user's devices, its permission queries and what it captures, and the
// window's questions to the user. A backend offers them as capabilities of
// its web views and windows; one without them leaves every request to the
// engine, which refuses it. Main thread only; every callback runs there.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/result.hpp"

namespace bw::platform {

// What of the user's devices a page may ask to use.
enum class DeviceAccess { camera, microphone, screen, location };

// A request of a page in a web view for one or more devices.
struct AccessRequest {
    std::vector<DeviceAccess> asked;
    // The address of the main frame's document when the request came. The
    // engine does not say which frame asked: a frame of another origin gets
    // this far only where the main document delegated the device to it (its
    // `allow` attribute), since the engine refuses other frames by itself.
    std::string page_url;
};
// Decides a request; `answer` may be called later, once.
using AccessHandler =
    std::function<void(const AccessRequest& request, std::function<void(bool allow)> answer)>;

enum class AccessState { granted, denied, prompt };
// Answers a page's permission query (navigator.permissions.query) for a
// permission by its name ("camera", "geolocation") from the origin of the
// querying document; nothing leaves the query to other handlers and the
// engine.
using AccessStateQuery =
    std::function<std::optional<AccessState>(const std::string& name, const std::string& origin)>;

// Which devices a web view captures now.
struct CaptureState {
    bool camera = false;
    bool microphone = false;
    bool screen = false;

    bool operator==(const CaptureState&) const = default;
};

class DeviceAccessView {
public:
    virtual ~DeviceAccessView() = default;
    // Device requests (camera, microphone, screen, location) go to `handler`;
    // without one they are refused. Requests of other kinds (notifications,
    // the clipboard) are left to their own handlers.
    virtual void set_access_handler(AccessHandler handler) = 0;
    virtual void set_access_state_query(AccessStateQuery query) = 0;
    // Called each time the devices the page captures change.
    virtual void on_capture_changed(std::function<void(const CaptureState&)> callback) = 0;
};

// A question to the user about a site.
struct PermissionPrompt {
    std::string title;
    std::string message;
    std::string detail;
    // Labels with "_" before a mnemonic character.
    std::string allow_label;
    std::string deny_label;
    std::string remember_label;
};
struct PermissionReply {
    bool allow = false;
    bool remember = false;
};

// Things each of which can be undone on its own, listed in a dialog.
struct ResettableList {
    std::string title;
    std::string heading;
    // Shown in place of the rows when there are none.
    std::string empty_text;
    // With "_" before a mnemonic character.
    std::string reset_label;
    struct Row {
        std::string text;
        // Called when the row's reset button is pressed; the row goes then.
        std::function<void()> reset;
    };
    std::vector<Row> rows;
};

class PromptingWindow {
public:
    virtual ~PromptingWindow() = default;
    virtual Result<void> set_title(const std::string& title) = 0;
    // Asks through a dialog that belongs to this window and calls `answered`
    // once; closing the dialog denies. Dropping the returned subscription
    // closes the dialog without an answer.
    virtual Result<std::unique_ptr<Subscription>> ask_permission(
        const PermissionPrompt& prompt, std::function<void(PermissionReply)> answered) = 0;
    // Shows `list` in a dialog that belongs to this window.
    virtual Result<void> show_resettable_list(ResettableList list) = 0;
};

// The capabilities of a backend's web view or window; nothing where it has none.
inline DeviceAccessView* device_access(WebView& view) {
    return dynamic_cast<DeviceAccessView*>(&view);
}
inline PromptingWindow* prompting(Window& window) {
    return dynamic_cast<PromptingWindow*>(&window);
}

}  // namespace bw::platform
