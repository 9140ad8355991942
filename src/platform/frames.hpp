#pragma once

// What a web view can tell about the frames of its page, so that a frame of
// another origin acts for nobody: which document started a navigation or a
// download, and script worlds of the shell's own that no page script and no
// frame without one of their scripts can reach. Main thread only, as the rest
// of the platform.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace bw::platform {

// What the engine lets the shell know about a navigation beyond its request.
struct FrameFacts {
    // The origin ("https://host:port", or "null") or the address of the
    // document that started it: the document of the user's last click or key
    // press for a navigation of a user's gesture, else the one its Referer
    // names, which a document can withhold but not forge. Empty when unknown.
    std::string initiator;
    // The main frame's own document is about to be replaced by the one at
    // the request's address (after any redirects). Asked once its response
    // has come: the first point at which the engine tells the main frame's
    // navigations apart from the other frames'.
    bool main_frame = false;
    // For `main_frame`: the address of the document it shows now.
    std::string main_document;
    // A link was activated, rather than a script, form or redirect navigating.
    bool link = false;
};
// Returns true to let the navigation go on in this web view; false drops it.
using FrameNavigationPolicy =
    std::function<bool(const NavigationRequest& request, const FrameFacts& facts)>;

// A download the page is about to start, before anything is written.
struct DownloadStart {
    std::string url;
    // The origin of the document of the user's last click or key press in
    // the web view, and how long ago it was; empty when there was none.
    std::string gesture_origin;
    std::chrono::milliseconds gesture_age{0};
};
// Returns false to cancel the download before it has a file.
using DownloadGate = std::function<bool(const DownloadStart& start)>;

// A script world of the shell's own in a web view.
struct ScriptWorld {
    std::string name;
    // Injected at document start into the same documents as the web view's
    // init scripts, in this world.
    std::vector<std::string> scripts;
    // Handlers registered in this world only: reachable from `scripts` alone.
    std::vector<std::pair<std::string, ScriptMessageReplyHandler>> reply_message_handlers;
    // When not zero, a message longer than this many bytes is refused before
    // it is copied out of the engine; its handler never sees it.
    std::size_t message_limit = 0;
};

// Offered by web views whose engine can keep frames apart.
class FrameGuard {
public:
    virtual ~FrameGuard() = default;
    // Takes the place of the web view's navigation policy.
    virtual void set_frame_navigation_policy(FrameNavigationPolicy policy) = 0;
    // Asked before the download handler; without a gate every download goes
    // on to the handler.
    virtual void set_download_gate(DownloadGate gate) = 0;
    // Made right after the web view, before its first document has loaded.
    virtual void add_script_world(ScriptWorld world) = 0;
};

// The web view's frame guard, or null when its backend offers none.
inline FrameGuard* frame_guard(WebView& view) {
    return dynamic_cast<FrameGuard*>(&view);
}

}  // namespace bw::platform
