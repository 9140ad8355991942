/*
 * Checks the rules for pop-out windows, which are their labels and the configuration they derive
 * from the main window, and the rule for pages reading the clipboard. The functions are called
 * directly with plain values, so no app or window is needed.
 */
#include "window/pop_out.hpp"

#include <gtest/gtest.h>

#include <set>

#include "window/clipboard.hpp"

namespace bw::window {
namespace {

TEST(PopOut, labels_are_popup_and_the_first_free_number) {
    for (const char* label : {"popup-1", "popup-12"})
        EXPECT_TRUE(is_pop_out(label)) << label;
    for (const char* label : {"main", "popup-", "popup-1a", "xpopup-1", "popup"})
        EXPECT_FALSE(is_pop_out(label)) << label;
    std::set<std::string> taken;
    // Captures the set by reference, so the label search sees the labels assigned to it later.
    auto is_taken = [&taken](const std::string& l) { return taken.count(l) > 0; };
    EXPECT_EQ(pop_out_label(is_taken), "popup-1");
    // The gap is filled before higher numbers are used: 1 and 3 are taken, so the answer is 2.
    taken = {"popup-1", "popup-3"};
    EXPECT_EQ(pop_out_label(is_taken), "popup-2");
}

TEST(PopOut, takes_the_main_windows_size_and_its_own_label_and_title) {
    shell::WindowConfig main;
    main.url = "https://app.brindlewick.test/";
    main.width = 1000;
    main.height = 700;
    main.center = true;
    main.minWidth = 900;
    const shell::WindowConfig config = pop_out_config(main, "popup-2", "Brindlewick");
    EXPECT_EQ(config.label, "popup-2");
    EXPECT_EQ(config.title, "Brindlewick");
    EXPECT_EQ(config.url, main.url);
    EXPECT_EQ(config.width, 1000);
    EXPECT_EQ(config.height, 700);
    // Size and address carry over, but centring and the minimum width stay with the main window.
    EXPECT_FALSE(config.center);
    EXPECT_FALSE(config.minWidth);
}

// Three conditions must hold together: the hosted origin, the main frame and a user gesture.
// Another port is already another origin, and an empty or blank page has none that matches.
TEST(Clipboard, only_the_hosted_pages_main_frame_reads) {
    const url::Url hosted = *url::parse("https://app.brindlewick.test/");
    struct Case {
        const char* page;
        bool main_frame;
        bool gesture;
        bool allowed;
    } cases[] = {
        {"https://app.brindlewick.test/inbox", true, true, true},
        {"https://app.brindlewick.test/inbox", false, true, false},
        {"https://app.brindlewick.test/inbox", true, false, false},
        {"https://evil.test/", true, true, false},
        {"https://app.brindlewick.test:8443/", true, true, false},
        {"about:blank", true, true, false},
        {"", true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(allow_clipboard_read({c.page, c.main_frame, c.gesture}, hosted), c.allowed)
            << c.page << " " << c.main_frame << " " << c.gesture;
    }
}

}  // namespace
}  // namespace bw::window
