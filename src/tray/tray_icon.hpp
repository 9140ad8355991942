#pragma once

// The tray icon `main` and its two-item menu: the user's way back to the main
// window and the shell's own way to quit.

#include "shell/app.hpp"
#include "support/result.hpp"

namespace bw::tray {

// The set-up hook: makes the tray icon (tooltip "Brindlewick", the default
// window icon as its image when there is one) with the items "Open
// Brindlewick" (`show`) and "Quit" (`quit`), and hands it to the application.
// Fails with the platform's error when the tray cannot be made. Main thread
// only; its handlers run on the main thread.
Result<void> create_tray(shell::App& app);

}  // namespace bw::tray
