#include "window/page_keeper.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_platform.hpp"

namespace bw::window {
namespace {

// Records the opened run events the deep-link service would see.
class OpenedRecorder final : public shell::Service {
public:
    std::string_view name() const override { return "recorder"; }
    void on_run_event(shell::App&, const shell::RunEvent& event) override {
        if (event.kind == shell::RunEvent::Kind::opened)
            batches.push_back(event.urls);
    }
    std::vector<std::vector<std::string>> batches;
};

struct Fixture {
    testing::FakePlatform platform;
    OpenedRecorder* recorder = nullptr;
    std::unique_ptr<shell::App> app;
    testing::FakeWindow* main = nullptr;

    Fixture() {
        shell::Context context;
        context.config.plugins["deep-link"] =
            nlohmann::json::parse(R"({"desktop": {"schemes": ["brindlewick"]}})");
        std::vector<std::unique_ptr<shell::Service>> services;
        auto made = std::make_unique<OpenedRecorder>();
        recorder = made.get();
        services.push_back(std::move(made));
        app = std::make_unique<shell::App>(platform, std::move(context), "key", std::move(services),
                                           1);
        app->set_window_created_hooks({keep_page});
        shell::WindowConfig config;
        config.label = "main";
        config.url = "https://app.brindlewick.test/";
        EXPECT_TRUE(app->create_window(config));
        main = platform.windows.back();
        platform.quit_when_idle = true;
    }
    bool navigate(const std::string& url, bool user_started, bool new_window) {
        // As the hosted page's own document starts them, by a link.
        platform::FrameFacts facts;
        facts.initiator = "https://app.brindlewick.test";
        facts.link = true;
        return main->view.frame_navigation({url, user_started, new_window}, facts);
    }
};

TEST(PageKeeper, other_sites_go_to_the_desktop_and_deep_links_to_the_services) {
    Fixture f;
    ASSERT_TRUE(f.main->view.frame_navigation);
    EXPECT_TRUE(f.navigate("https://app.brindlewick.test/inbox", true, false));
    EXPECT_TRUE(f.navigate("https://id.provider.test/authorize", false, false));
    EXPECT_FALSE(f.navigate("https://other.test/a", true, false));
    EXPECT_FALSE(f.navigate("https://other.test/b", true, true));
    EXPECT_FALSE(f.navigate("https://other.test/unasked", false, true));
    EXPECT_FALSE(f.navigate("brindlewick://item/7", true, false));
    EXPECT_FALSE(f.navigate("https://app.brindlewick.test/popup", true, true));
    f.platform.run();
    EXPECT_EQ(f.platform.opened_externally,
              (std::vector<std::string>{"https://other.test/a", "https://other.test/b"}));
    EXPECT_EQ(f.recorder->batches,
              (std::vector<std::vector<std::string>>{{"brindlewick://item/7"}}));
    EXPECT_EQ(f.main->view.loaded, "https://app.brindlewick.test/popup");
}

TEST(PageKeeper, an_unreachable_hosted_page_gives_way_to_the_built_in_page) {
    Fixture f;
    ASSERT_TRUE(f.main->view.load_failure);
    // Failures that say nothing about the server, or of another site, keep the engine's way.
    EXPECT_FALSE(f.main->view.load_failure({"https://app.brindlewick.test/", "cancelled", false}));
    EXPECT_FALSE(f.main->view.load_failure({"https://other.test/", "refused", true}));
    EXPECT_TRUE(f.main->view.stand_in.empty());

    EXPECT_TRUE(f.main->view.load_failure(
        {"https://app.brindlewick.test/inbox", "Could not connect:\nConnection refused", true}));
    EXPECT_NE(f.main->view.stand_in.find("Could not connect: Connection refused"),
              std::string::npos);
    EXPECT_NE(f.main->view.stand_in.find("href=\"https://app.brindlewick.test/inbox\""),
              std::string::npos);
    EXPECT_EQ(f.main->view.loaded, "https://app.brindlewick.test/inbox");
}

TEST(PageKeeper, download_notifications_name_the_file_and_the_reason_on_one_line) {
    Fixture f;
    auto done = download_notification(*f.app, true, "report (1).txt", "");
    EXPECT_EQ((done.summary + "|" + done.body), "Download finished|report (1).txt");
    auto failed = download_notification(*f.app, false, "a.bin", "Connection\nreset");
    EXPECT_EQ((failed.summary + "|" + failed.body), "Download failed|a.bin: Connection reset");
}

}  // namespace
}  // namespace bw::window
