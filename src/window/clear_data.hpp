#pragma once

// "Clear Data and Restart…": the user removes what the page keeps on this
// machine (cookies, storage, cache), after a confirmation, and the page starts
// afresh. Window state and settings stay.

#include <functional>
#include <string>

#include "platform/platform.hpp"
#include "shell/app.hpp"

namespace bw::window {

inline constexpr const char* clear_data_item = "Clear Data and Restart\xE2\x80\xA6";

// The confirmation, for a product of this name; its answer 1 confirms.
platform::Question clear_data_question(const std::string& product);

// The menu item's action: asks over the main window (once at a time), then
// clears the data and reloads every window's page. Main thread.
std::function<void()> clear_data_action(shell::App& app);

}  // namespace bw::window
