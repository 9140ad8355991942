#pragma once

// The page shown when the hosted page cannot be reached, and when to try again.

#include <chrono>
#include <string>
#include <string_view>

namespace bw::window {

// Waits of 1, 2, 4 … seconds between attempts, never more than 60.
class RetrySchedule {
public:
    // The wait before the next attempt; each call doubles the one after.
    std::chrono::seconds next_delay();
    // After a success: the next wait is the first again.
    void reset() { m_attempts = 0; }

    static constexpr std::chrono::seconds first{1};
    static constexpr std::chrono::seconds longest{60};

private:
    unsigned m_attempts = 0;
};

// The reason as one line of at most `limit` characters: runs of white space
// and control characters become one space, and a longer text is cut at a
// character boundary and ends in "…".
std::string one_line(std::string_view reason, std::size_t limit = 200);

// The built-in page, with the reason in one line and a Retry button that
// loads `retry_url` again, both escaped for HTML.
std::string offline_page(std::string_view reason, std::string_view retry_url);

// The page shown when the page's process keeps ending, with the reason in one
// line and a Reload button that loads `reload_url` again, both escaped.
std::string stopped_page(std::string_view reason, std::string_view reload_url);

}  // namespace bw::window
