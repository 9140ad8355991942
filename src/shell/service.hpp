#pragma once

// A service: a module with a registration name, its commands, its page
// scripts, and its reactions to run events.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "shell/config.hpp"
#include "shell/invoke.hpp"
#include "support/result.hpp"

namespace bw::shell {

class App;

struct RunEvent {
    enum class Kind { ready, window_created, exit, opened };
    Kind kind;
    std::string window_label;  // for window_created
    int exit_status = 0;       // for exit
    // For opened: the URLs the system asked the application to open, in
    // their normalised text, never empty.
    std::vector<std::string> urls = {};
};

class Service {
public:
    virtual ~Service() = default;

    // The registration name, also the plugin name pages address it by.
    virtual std::string_view name() const = 0;
    // Called in registration order once the configuration is built and before
    // the desktop layer starts (no display, bus or window yet), with the
    // launch's arguments, program path first. A value ends the launch at once
    // with that exit status: no later service is asked and nothing starts.
    virtual std::optional<int> before_desktop(const Context&, const std::vector<std::string>&) {
        return std::nullopt;
    }
    // Called once while the application is built, in registration order. An
    // error stops start-up.
    virtual Result<void> init(App&) { return success(); }
    // Scripts injected into every document after the bridge's own.
    virtual std::vector<std::string> page_scripts() const { return {}; }
    // Handles the plugin command `invocation.command`; returns false when the
    // service has no such command. Called on the main thread; a handler that
    // blocks moves its work to the worker runtime and responds from there.
    virtual bool handle_command(App&, Invocation&) { return false; }
    // Adds to what a window's web view is made with (after the bridge has).
    virtual void prepare_web_view(App&, const struct WindowConfig&, platform::WebViewSpec&) {}
    // Every run event, on the main thread, in registration order.
    virtual void on_run_event(App&, const RunEvent&) {}
    // Every event of every window, on the main thread, in registration order,
    // before the window-event hooks act on it.
    virtual void on_window_event(App&, platform::Window&, const platform::WindowEvent&) {}
};

}  // namespace bw::shell
