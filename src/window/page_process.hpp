#pragma once

// Keeps a window's page alive when its web process dies or hangs: the page is
// loaded again after a crash, a built-in page stands in once crashes come in
// a run, and a process stuck for a while lets the user wait or reload.

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "shell/app.hpp"

namespace bw::window {

enum class AfterProcessEnd { reload, show_stopped_page };

// When the web process ended lately: the third end within a minute means
// loading again would only end the same way.
class ProcessEnds {
public:
    using Clock = std::chrono::steady_clock;

    // The process ended at `now`. An end the shell asked for is answered with
    // a reload and not counted.
    AfterProcessEnd ended(platform::WebProcessEnd how, Clock::time_point now);
    // The user chose to try again: earlier ends no longer count.
    void forget() { m_ends.clear(); }

    static constexpr std::size_t most = 3;
    static constexpr std::chrono::seconds span{60};

private:
    std::deque<Clock::time_point> m_ends;
};

// How long the engine may find the process not answering before the user is asked.
inline constexpr std::chrono::seconds unresponsive_wait{10};

// The reason shown on the built-in page and written to standard error.
std::string process_end_reason(platform::WebProcessEnd how);

// The window-created hook. What it sets up lives as long as the web view.
void keep_page_process(shell::App& app, platform::Window& window,
                       const shell::WindowConfig& config);

}  // namespace bw::window
