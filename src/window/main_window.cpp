/*
 * Brings the main window forward, puts it away and starts it unseen. Whether a tray host is
 * present decides between hiding and minimising, because a hidden window needs the tray icon to
 * come back. Work from other threads is posted to the main thread. The window is looked up again
 * for each step, as it may vanish in between.
 */
#include "window/main_window.hpp"

#include <thread>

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
        // Each step is a task of its own that repeats the lookup, so a window closed between two
        // of them is simply skipped.
        app.post([&app, operation] { step(app, operation); });
    }
}

void show_main_window(shell::App& app, const platform::LaunchTokens& launch) {
    if (launch == platform::LaunchTokens{})
        return show_main_window(app);
    // Holds a copy of the tokens, since a posted call may run after the caller's `launch` is gone.
    auto take_tokens = [&app, launch] {
        if (platform::Window* window = app.window(main_label))
            (void)window->set_launch_tokens(launch);
    };
    if (app.platform().on_main_thread()) {
        take_tokens();
    } else {
        // Posted before the steps of show_main_window, so the window has its tokens before it is
        // shown and focused.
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

void start_hidden(shell::App& app) {
    platform::Window* window = app.window(main_label);
    if (!window)
        return;
    (void)window->hide();
    // The wait sleeps between checks, so it is handed to the runtime instead of holding up the
    // main thread.
    app.runtime().spawn([&app] {
        const auto until = std::chrono::steady_clock::now() + tray_host_wait;
        while (std::chrono::steady_clock::now() < until) {
            if (app.loop_ended())
                return;
            // The tray is queried on the main thread, about every 100 ms, until a host appears or
            // 2.5 seconds have passed.
            const bool host = app.run_on_main([&app] {
                platform::Tray* tray = app.tray(tray_id);
                return tray && tray->has_host();
            });
            if (host)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        app.post([&app] {
            platform::Window* main = app.window(main_label);
            // The window may have been shown during the wait; minimising it then would take it
            // away from the user.
            if (!main || main->is_visible())
                return;
            (void)main->minimize();
            (void)main->show();
        });
    });
}

void on_window_event(shell::App& app, platform::Window& window, shell::WindowEventContext& event) {
    // The user is looking at the window: the tray icon need no longer ask for it.
    if (event.event.kind == platform::WindowEventKind::focused && window.label() == main_label) {
        if (platform::Tray* tray = app.tray(tray_id); tray && tray->needs_attention())
            (void)tray->set_needs_attention(false);
        return;
    }
    if (event.event.kind != platform::WindowEventKind::close_requested) return;
    // A page's own window closes for good (on_pop_out_event).
    if (is_pop_out(window.label())) return;
    put_away(app, window);
    // Without this the close would go ahead and the window just put away would be lost.
    event.prevent_close = true;
}

}  // namespace bw::window
