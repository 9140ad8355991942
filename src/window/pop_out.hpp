#pragma once

// A page's own window: a new window of the hosted origin that the user asked
// for opens beside the app in a window of the shell, labelled "popup-N",
// whose page and the page that opened it can reach each other. Closing it
// closes it alone.

#include <functional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace bw::window {

inline constexpr std::string_view pop_out_prefix = "popup-";

bool is_pop_out(std::string_view label);

// The first of "popup-1", "popup-2", ... that is not `taken`.
std::string pop_out_label(const std::function<bool(const std::string&)>& taken);

// The configuration of a pop-out: the product's name as its title until its
// page has one, the main window's size, placed by the desktop.
shell::WindowConfig pop_out_config(const shell::WindowConfig& main, const std::string& label,
                                   const std::string& title);

// Opens the window that the page in the window `opener_label` asks for now,
// from inside that page's navigation policy; the engine loads the address
// into it. Nothing opens when the shell cannot make it.
void open_pop_out(shell::App& app, const std::string& opener_label);

// The window-event hook of pop-outs: a close request (the close button, the
// page's window.close()) destroys the pop-out once the current callback has
// returned, and nothing else happens to it. Other windows are left alone.
void on_pop_out_event(shell::App& app, platform::Window& window, shell::WindowEventContext& event);

}  // namespace bw::window
