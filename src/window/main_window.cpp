#include "window/main_window.hpp"

#include "window/badge.hpp"
#include "window/pop_out.hpp"

namespace bw::window {
namespace {

// Runs one step against the main window if it (still) exists; its failure is dropped.
void step(shell::App& app, Result<void> (platform::Window::*operation)()) {
    if (platform::Window* window = app.window(main_label)) {
        (void)(window->*operation)();
    }
}

}  // namespace

void show_main_window(shell::App& app) {
    using platform::Window;
    constexpr Result<void> (Window::*steps[])() = {&Window::show, &Window::unminimize,
                                                    &Window::focus};
    if (app.platform().on_main_thread()) {
        if (!app.window(main_label)) return;
        for (auto operation : steps) step(app, operation);
        return;
    }
    for (auto operation : steps) {
        app.post([&app, operation] { step(app, operation); });
    }
}

void show_main_window(shell::App& app, const platform::LaunchTokens& launch) {
    if (launch == platform::LaunchTokens{})
        return show_main_window(app);
    auto take_tokens = [&app, launch] {
        if (platform::Window* window = app.window(main_label))
            (void)window->set_launch_tokens(launch);
    };
    if (app.platform().on_main_thread()) {
        take_tokens();
    } else {
        app.post(std::move(take_tokens));
    }
    show_main_window(app);
}

void put_away(shell::App& app, platform::Window& window) {
    platform::Tray* tray = app.tray(tray_id);
    if (tray && tray->has_host()) {
        (void)window.hide();
    } else {
        (void)window.minimize();
    }
}

void on_window_event(shell::App& app, platform::Window& window, shell::WindowEventContext& event) {
    if (event.event.kind != platform::WindowEventKind::close_requested) return;
    // A page's own window closes for good (on_pop_out_event).
    if (is_pop_out(window.label())) return;
    put_away(app, window);
    event.prevent_close = true;
}

}  // namespace bw::window
