#pragma once

// Find in page: Control+F opens a find bar under the page; typing highlights
// the matches and shows how many there are, Enter or F3 goes to the next one,
// Shift+Enter or Shift+F3 to the one before, and Escape closes the bar and
// gives the focus back to the page.

#include <string>

#include "shell/app.hpp"

namespace bw::window {

enum class FindAction { next, previous, close };

FindAction find_bar_action(platform::FindBarKey key, bool shift);

// The status line for `matches` matches of a text; empty while there is no
// text to look for.
std::string match_count_text(const std::string& text, unsigned matches);

// Main thread. Opens the window's find bar, or puts the focus back in it.
void open_find_bar(shell::App& app, platform::Window& window);

}  // namespace bw::window
