#pragma once

// The main window: its close behaviour and the show-and-focus helper.

#include <chrono>

#include "shell/app.hpp"

namespace bw::window {

inline constexpr const char* main_label = "main";

// Shows, un-minimises and focuses the main window, each step attempted even
// when an earlier one failed. Does nothing without a main window; never fails.
// From another thread the steps are queued to the main thread in order and
// the call returns at once.
void show_main_window(shell::App& app);

// The same for a launch that handed over: the window first takes the
// launch's tokens (when it has any), so that the launcher's feedback ends as
// the window comes forward.
void show_main_window(shell::App& app, const platform::LaunchTokens& launch);

// Takes the window off the screen without losing it: hidden while the desktop
// shows the tray icon `main`, through which the user gets it back; minimised
// otherwise, so that it stays in the task list. Failures are dropped.
void put_away(shell::App& app, platform::Window& window);

// How long a start without showing the window waits for a tray host before
// it puts the window among the minimised ones instead.
inline constexpr std::chrono::milliseconds tray_host_wait{2500};

// Starts without showing the main window: it is hidden before it is first
// mapped, and stays hidden when a tray host shows the icon `main` by
// `tray_host_wait`; otherwise it is shown minimised, so that the user finds it
// in the task list. Main thread only, in the callback that made the window.
void start_hidden(shell::App& app);

// The window-event hook: a close request puts the window away and is
// cancelled, so the window and its page live on. The main window's focus
// ends the tray icon's call for attention. Other events, and the windows of
// pages (pop-outs), are left alone.
void on_window_event(shell::App& app, platform::Window& window, shell::WindowEventContext& event);

}  // namespace bw::window
