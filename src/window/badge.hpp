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

// The launcher entry whose count `set_badge` sets: "application://ID.desktop".
std::string launcher_uri(const std::string& identifier);

// The count of the last `set_badge` call, for telling a rise. Main thread only.
struct BadgeMemory {
    std::int64_t count = 0;
};

// Handles `set_badge`: binds `count`; on the main thread, and waiting for it
// there, sets the tray tooltip, draws the count on the tray icon, sets the
// launchers' count, and, when the count rose while the main window is hidden,
// minimised or unfocused, makes the tray icon ask for attention (a count of 0
// stops it); then answers null. Only an argument error is answered as an
// error; a missing tray or a failed change is not. Always handles the call,
// from any thread. Without `memory` every positive count counts as a rise.
bool handle_set_badge(shell::App& app, shell::Invocation& call, BadgeMemory* memory = nullptr);

}  // namespace bw::window
