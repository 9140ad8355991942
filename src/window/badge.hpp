#pragma once

// The `set_badge` command: the hosted page's unread count, shown in the
// tooltip of the tray icon `main`.

#include <cstdint>
#include <string>

#include "shell/app.hpp"

namespace bw::window {

// The id by which the tray icon is made and found.
inline constexpr const char* tray_id = "main";

// "Brindlewick" for a count of 0 or below, else "Brindlewick — N unread".
std::string badge_text(std::int64_t count);

// Handles `set_badge`: binds `count`, sets the tray tooltip on the main thread
// and waits for it there, then answers null. Only an argument error is
// answered as an error; a missing tray or a failed change is not. Always
// handles the call, from any thread.
bool handle_set_badge(shell::App& app, shell::Invocation& call);

}  // namespace bw::window
