/*
 * Covers the question put to the user before website data is cleared, and the action that puts it.
 * The action runs against a fake platform whose window stores each question with its callback. The
 * test answers through that callback, then reads the clear count and the recorded reloads to see
 * what the answer set off.
 */
#include "window/clear_data.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_platform.hpp"

namespace bw::window {
namespace {

struct Fixture {
    testing::FakePlatform platform;
    shell::App app{platform, context(), "key", {}, 1};
    testing::FakeWindow* main = nullptr;
    // Built from app, which is itself built from platform, so both must stay declared above this
    // member.
    std::function<void()> action = clear_data_action(app);

    static shell::Context context() {
        shell::Context c;
        c.package.name = "Brindlewick";
        return c;
    }
    Fixture() {
        shell::WindowConfig config;
        config.label = "main";
        EXPECT_TRUE(app.create_window(config));
        main = platform.windows.back();
    }
};

TEST(ClearData, the_question_says_what_goes_and_what_stays_and_cancel_is_the_default) {
    const platform::Question q = clear_data_question("Brindlewick");
    EXPECT_EQ(q.title, "Brindlewick");
    for (const char* named :
         {"Cookies", "site storage", "cache", "signs you out", "size and place", "settings stay"}) {
        EXPECT_NE((q.message + " " + q.detail).find(named), std::string::npos) << named;
    }
    EXPECT_EQ(q.buttons, (std::vector<std::string>{"Cancel", "&Clear Data and Restart"}));
    EXPECT_EQ(q.default_button, 0u);
}

TEST(ClearData, only_a_confirmation_clears_and_then_every_page_loads_afresh) {
    // The three answers are a question closed without a choice, Cancel at index 0 and the
    // confirming button at index 1.
    for (const std::optional<std::size_t> answer :
         {std::optional<std::size_t>{}, std::optional<std::size_t>{0},
          std::optional<std::size_t>{1}}) {
        Fixture f;
        f.action();
        // Asked once while the question is open.
        f.action();
        ASSERT_EQ(f.main->questions.size(), 1u);
        f.main->questions.front().second(answer);
        // An empty optional never equals 1, so no answer counts as a refusal.
        const bool confirmed = answer == 1u;
        EXPECT_EQ(f.platform.website_data_cleared, confirmed ? 1 : 0);
        EXPECT_EQ(f.main->view.reloads, confirmed ? std::vector<bool>{true} : std::vector<bool>{});
        // Answered, the item asks again.
        f.action();
        EXPECT_EQ(f.main->questions.size(), 2u);
    }
}

}  // namespace
}  // namespace bw::window
