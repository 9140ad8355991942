/*
 * Checks the parts behind the page shown when the app cannot be reached: the waits between
 * retries, the tidying of an error into one line, and the page built from that reason and a retry
 * address. Each is tested alone, without a window or real waiting.
 */
#include "window/offline.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace bw::window {
namespace {

TEST(Offline, retry_waits_double_from_one_second_up_to_a_minute_and_start_again_after_a_reset) {
    RetrySchedule schedule;
    std::vector<long> waits;
    for (int i = 0; i < 9; ++i)
        waits.push_back(static_cast<long>(schedule.next_delay().count()));
    // Doubling 32 would give 64, so the limit of 60 takes over and holds.
    EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    schedule.reset();
    EXPECT_EQ(schedule.next_delay().count(), 1);
    EXPECT_EQ(schedule.next_delay().count(), 2);
}

TEST(Offline, reason_becomes_one_line_cut_at_a_character) {
    EXPECT_EQ(one_line("Could not connect:\n  Connection refused\r\n"),
              "Could not connect: Connection refused");
    // Control characters count as white space, and what stands at either end is trimmed.
    EXPECT_EQ(one_line("\t\x01 a\x7f b "), "a b");
    EXPECT_EQ(one_line(""), "");
    // "é" is two bytes; a cut inside it moves before it.
    EXPECT_EQ(one_line("abcd\xC3\xA9", 5), "abcd\xE2\x80\xA6");
    // Three bytes leave "ab ", and the trailing space goes before the ellipsis is added. The
    // ellipsis itself is not counted in the limit.
    EXPECT_EQ(one_line("ab cd", 3), "ab\xE2\x80\xA6");
}

TEST(Offline, page_names_the_product_and_carries_reason_and_retry_escaped) {
    // Both values contain placeholder text. Their braces must come out escaped, or filling in one
    // value could expand a placeholder carried by the other.
    const std::string page =
        offline_page("<b>bad</b> \"{{retry}}\"\nline", "https://app.test/?a=1&b=<x>{{reason}}");
    EXPECT_NE(page.find("<title>Brindlewick</title>"), std::string::npos);
    EXPECT_NE(page.find("Brindlewick cannot be reached"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;bad&lt;/b&gt; &quot;&#123;&#123;retry&#125;&#125;&quot; line"),
              std::string::npos);
    EXPECT_NE(
        page.find("href=\"https://app.test/?a=1&amp;b=&lt;x&gt;&#123;&#123;reason&#125;&#125;\""),
        std::string::npos);
    EXPECT_NE(page.find(">Retry</a>"), std::string::npos);
    EXPECT_EQ(page.find("{{"), std::string::npos);
    // A plain page: no script of its own.
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace bw::window
