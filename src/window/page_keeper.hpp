#pragma once

// Keeps a window on its hosted page: other sites go to the desktop's handlers,
// a hosted page that cannot be reached gives way to a built-in page that
// tries again, downloads land in the Downloads folder, the context menu is an
// app's, and only the hosted page itself reads the clipboard.

#include "shell/app.hpp"

namespace bw::window {

// The window-created hook. What it sets up lives as long as the web view.
void keep_page(shell::App& app, platform::Window& window, const shell::WindowConfig& config);

// The notification for a download that ended.
platform::DesktopNotification download_notification(const shell::App& app, bool finished,
                                                    const std::string& name,
                                                    const std::string& reason);

}  // namespace bw::window
