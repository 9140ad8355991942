/*
 * Checks what happens after a page's web process ends: reload it, or show a page saying that it
 * stopped. ProcessEnds is fed ends with made-up times, so a minute passes without waiting, and its
 * answer is compared after each one. The last test checks that the stopped page escapes the reason
 * and the address put into it.
 */
#include "window/page_process.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "window/offline.hpp"

namespace bw::window {
namespace {

using platform::WebProcessEnd;
constexpr auto reload = AfterProcessEnd::reload;
constexpr auto stopped = AfterProcessEnd::show_stopped_page;

// One step of a case: when the process ended, how, and the answer expected at that moment.
struct End {
    int at_seconds;
    WebProcessEnd how;
    AfterProcessEnd expected;
};

// Example: with crashes at 0, 30 and 60 seconds, the first is a full minute old at 60 and drops
// out, so two count and the page reloads. At 61 the ends at 30, 60 and 61 make three, and it
// stops.
TEST(PageProcess, third_end_within_a_minute_stops_reloading_and_the_count_starts_afresh) {
    const auto crash = WebProcessEnd::crashed;
    const auto memory = WebProcessEnd::exceeded_memory_limit;
    const auto shell = WebProcessEnd::ended_by_shell;
    const struct {
        const char* name;
        std::vector<End> ends;
    } cases[] = {
        {"three quick crashes", {{0, crash, reload}, {1, crash, reload}, {2, crash, stopped}}},
        {"memory ends count as crashes",
         {{0, memory, reload}, {5, crash, reload}, {9, memory, stopped}}},
        {"after the stopped page the count starts afresh",
         {{0, crash, reload},
          {1, crash, reload},
          {2, crash, stopped},
          {3, crash, reload},
          {4, crash, reload},
          {5, crash, stopped}}},
        {"an end a full minute old no longer counts",
         {{0, crash, reload}, {30, crash, reload}, {60, crash, reload}, {61, crash, stopped}}},
        {"ends spread out keep reloading",
         {{0, crash, reload}, {31, crash, reload}, {62, crash, reload}, {93, crash, reload}}},
        {"the shell's own ends are not counted",
         {{0, crash, reload},
          {1, shell, reload},
          {2, shell, reload},
          {3, crash, reload},
          {4, crash, stopped}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh counter for each case, as ended() keeps the earlier ends between calls.
        ProcessEnds ends;
        const ProcessEnds::Clock::time_point start{};
        for (const End& end : c.ends) {
            SCOPED_TRACE(end.at_seconds);
            EXPECT_EQ(ends.ended(end.how, start + std::chrono::seconds(end.at_seconds)),
                      end.expected);
        }
    }
}

TEST(PageProcess, a_reload_the_user_chose_forgets_earlier_ends) {
    ProcessEnds ends;
    const ProcessEnds::Clock::time_point start{};
    EXPECT_EQ(ends.ended(WebProcessEnd::crashed, start), reload);
    EXPECT_EQ(ends.ended(WebProcessEnd::crashed, start + std::chrono::seconds(1)), reload);
    ends.forget();
    // Without forget() this would be the third crash within two seconds and would give the stopped
    // page.
    EXPECT_EQ(ends.ended(WebProcessEnd::crashed, start + std::chrono::seconds(2)), reload);
}

TEST(PageProcess, stopped_page_names_the_product_and_carries_reason_and_reload_escaped) {
    // The reason carries markup and a line break, the address quotes and a placeholder's braces,
    // to show that neither can change the page around it.
    const std::string page = stopped_page(process_end_reason(WebProcessEnd::crashed) + "<i>\n",
                                          "https://app.test/inbox?a=1&b=\"{{reason}}\"");
    EXPECT_NE(page.find("Brindlewick stopped unexpectedly"), std::string::npos);
    EXPECT_NE(page.find("The page&#39;s process crashed.&lt;i&gt;</p>"), std::string::npos);
    EXPECT_NE(page.find("id=\"reload\" role=\"button\" "
                        "href=\"https://app.test/inbox?a=1&amp;b=&quot;&#123;&#123;reason&#125;"
                        "&#125;&quot;\">Reload</a>"),
              std::string::npos);
    // Braces in the address are written as character references, so they cannot be taken for a
    // placeholder, and none of the template's own is left unfilled.
    EXPECT_EQ(page.find("{{"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace bw::window
