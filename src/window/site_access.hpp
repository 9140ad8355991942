#pragma once

// The window's side of site permissions: device requests of the page are
// answered from the remembered decisions or put to the user one at a time,
// permission queries are told the remembered state, the window title says
// while a device is captured, and "Site Permissions…" lists what is
// remembered with a reset for each.

#include <memory>

#include "shell/app.hpp"
#include "window/site_permissions.hpp"

namespace bw::window {

class SiteAccess {
public:
    // The decisions are read from the configuration folder at first use.
    SiteAccess() = default;
    SiteAccess(const SiteAccess&) = delete;
    SiteAccess& operator=(const SiteAccess&) = delete;

    // The window-created hook. What it sets up lives as long as the web view
    // and this object.
    void watch(shell::App& app, platform::Window& window, const shell::WindowConfig& config);

    // "Site Permissions…", which shows the list in the main window.
    platform::MenuItemSpec menu_item(shell::App& app);

    SitePermissionStore& store(shell::App& app);

private:
    std::unique_ptr<SitePermissionStore> m_store;
};

}  // namespace bw::window
