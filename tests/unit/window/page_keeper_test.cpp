/*
 * Drives the window hooks against a fake platform and checks where each navigation, link, load
 * failure and download notification ends up. The fixture builds an app with one main window on the
 * hosted page. The hooks leave callbacks on that window's fake view, and the tests call those
 * callbacks as the web engine would. Their return values can be checked at once, but openings in
 * the desktop, deep links and pop-out closings are checked after platform.run() has worked through
 * what was queued. The last two tests need no page: they check the text, actions and events of
 * download notifications.
 */
#include "window/page_keeper.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_platform.hpp"
#include "window/download_actions.hpp"
#include "window/main_window.hpp"
#include "window/pop_out.hpp"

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
    // One inner list for each opened event, so a test can see how the addresses were grouped as
    // well as which ones came.
    std::vector<std::vector<std::string>> batches;
};

struct Fixture {
    // Declared before app, so it is destroyed after it: the app works on this platform for its
    // whole life.
    testing::FakePlatform platform;
    // Not owned. The app holds the service, so this pointer is good only as long as app lives.
    OpenedRecorder* recorder = nullptr;
    std::unique_ptr<shell::App> app;
    testing::FakeWindow* main = nullptr;

    Fixture() {
        shell::Context context;
        // Declares the scheme that the deep link test navigates to.
        context.config.plugins["deep-link"] =
            nlohmann::json::parse(R"({"desktop": {"schemes": ["brindlewick"]}})");
        std::vector<std::unique_ptr<shell::Service>> services;
        auto made = std::make_unique<OpenedRecorder>();
        // Taken before the move below, which leaves `made` null.
        recorder = made.get();
        services.push_back(std::move(made));
        app = std::make_unique<shell::App>(platform, std::move(context), "key", std::move(services),
                                           1);
        // Both hook lists have to be in place before create_window, because the created hook is
        // what puts the callbacks on the new window's view.
        app->set_window_created_hooks({keep_page});
        app->set_window_event_hooks({on_window_event, on_pop_out_event});
        shell::WindowConfig config;
        config.label = "main";
        config.url = "https://app.brindlewick.test/";
        EXPECT_TRUE(app->create_window(config));
        main = platform.windows.back();
        // The tests call run() and carry on after it, so the loop has to end by itself.
        platform.quit_when_idle = true;
    }
    // Plays one navigation of the main view and returns the hook's answer: true lets the view go
    // there itself, false keeps it where it is.
    bool navigate(const std::string& url, bool user_started, bool new_window) {
        // As the hosted page's own document starts them, by a link.
        platform::FrameFacts facts;
        // An origin, without the trailing slash that the page's address has.
        facts.initiator = "https://app.brindlewick.test";
        facts.link = true;
        return main->view.frame_navigation({url, user_started, new_window}, facts);
    }
};

TEST(PageKeeper, other_sites_go_to_the_desktop_and_deep_links_to_the_services) {
    Fixture f;
    ASSERT_TRUE(f.main->view.frame_navigation);
    EXPECT_TRUE(f.navigate("https://app.brindlewick.test/inbox", true, false));
    // Another site may load in place when the user did not start the navigation, as when a sign-in
    // redirects the page.
    EXPECT_TRUE(f.navigate("https://id.provider.test/authorize", false, false));
    EXPECT_FALSE(f.navigate("https://other.test/a", true, false));
    EXPECT_FALSE(f.navigate("https://other.test/b", true, true));
    // A new window that nobody asked for is dropped: it is refused here and is also missing from
    // the desktop's list below.
    EXPECT_FALSE(f.navigate("https://other.test/unasked", false, true));
    EXPECT_FALSE(f.navigate("brindlewick://item/7", true, false));
    // Refusals come back at once, while the handing over to the desktop and the services is
    // checked only after the loop has run.
    f.platform.run();
    EXPECT_EQ(f.platform.opened_externally,
              (std::vector<std::string>{"https://other.test/a", "https://other.test/b"}));
    // One event with one address. The custom scheme goes to the services and does not show up
    // among the desktop's openings.
    EXPECT_EQ(f.recorder->batches,
              (std::vector<std::vector<std::string>>{{"brindlewick://item/7"}}));
    // None of the refused navigations replaced the page in the main view.
    EXPECT_EQ(f.main->view.loaded, "https://app.brindlewick.test/");
}

TEST(PageKeeper, a_new_window_of_the_hosted_origin_opens_beside_the_app_and_closes_alone) {
    Fixture f;
    // The answer is false although a window opens: the app makes the pop-out itself, and the main
    // view must not follow the address.
    EXPECT_FALSE(f.navigate("https://app.brindlewick.test/compose", true, true));
    // Stops the test here on failure, since back() would otherwise return the main window.
    ASSERT_EQ(f.platform.windows.size(), 2u);
    testing::FakeWindow* pop = f.platform.windows.back();
    EXPECT_EQ(pop->label(), "popup-1");
    // The pop-out's page is tied to the view that asked for it.
    EXPECT_EQ(pop->web.opener, &f.main->view);
    EXPECT_TRUE(pop->desc.title_from_page);
    // The pop-out keeps the same rules: other sites go to the desktop.
    ASSERT_TRUE(pop->view.frame_navigation);
    platform::FrameFacts in_pop;
    in_pop.initiator = "https://app.brindlewick.test";
    in_pop.link = true;
    EXPECT_FALSE(pop->view.frame_navigation({"https://other.test/from-pop", true, false}, in_pop));
    EXPECT_EQ(f.main->view.loaded, "https://app.brindlewick.test/");
    EXPECT_EQ(f.app->window("popup-1"), pop);

    // A second one takes the next label; closing the first frees its label.
    EXPECT_FALSE(f.navigate("https://app.brindlewick.test/call", true, true));
    EXPECT_TRUE(f.app->window("popup-2"));
    pop->request_close();
    // A close request only starts the closing. The window goes, and its label becomes free, once
    // the loop runs.
    EXPECT_FALSE(pop->closed);
    f.platform.run();
    EXPECT_FALSE(f.app->window("popup-1"));
    EXPECT_TRUE(f.app->window("popup-2"));
    EXPECT_TRUE(f.main->visible);
    // Closing a pop-out must not touch the main window: it stays visible and receives no window
    // calls.
    EXPECT_TRUE(f.main->calls.empty());
    EXPECT_EQ(f.platform.opened_externally,
              (std::vector<std::string>{"https://other.test/from-pop"}));
    // The main window's own close still only puts it away.
    f.main->request_close();
    EXPECT_FALSE(f.main->closed);
    EXPECT_TRUE(f.app->window("main"));
}

TEST(PageKeeper, open_link_of_the_menu_follows_the_link_rules) {
    Fixture f;
    ASSERT_TRUE(f.main->view.open_link);
    ASSERT_TRUE(f.main->view.menu_filter);
    f.main->view.open_link("https://other.test/linked");
    f.main->view.open_link("https://app.brindlewick.test/thread/4");
    // Neither opened by the desktop nor loaded: the two checks below find only the other two
    // addresses.
    f.main->view.open_link("file:///etc/passwd");
    f.platform.run();
    EXPECT_EQ(f.platform.opened_externally,
              (std::vector<std::string>{"https://other.test/linked"}));
    EXPECT_EQ(f.main->view.loaded, "https://app.brindlewick.test/thread/4");
    ASSERT_TRUE(f.main->view.clipboard_read);
    // The fields are the page, whether its main frame asks, and whether the user made a gesture.
    // The next line differs only in the frame and is refused.
    EXPECT_TRUE(f.main->view.clipboard_read({"https://app.brindlewick.test/inbox", true, true}));
    EXPECT_FALSE(f.main->view.clipboard_read({"https://app.brindlewick.test/inbox", false, true}));
}

TEST(PageKeeper, an_unreachable_hosted_page_gives_way_to_the_built_in_page) {
    Fixture f;
    ASSERT_TRUE(f.main->view.load_failure);
    // Failures that say nothing about the server, or of another site, keep the engine's way.
    EXPECT_FALSE(f.main->view.load_failure({"https://app.brindlewick.test/", "cancelled", false}));
    EXPECT_FALSE(f.main->view.load_failure({"https://other.test/", "refused", true}));
    EXPECT_TRUE(f.main->view.stand_in.empty());

    // The line break in the reason becomes a space, so the text looked for below reads "Could not
    // connect: Connection refused".
    EXPECT_TRUE(f.main->view.load_failure(
        {"https://app.brindlewick.test/inbox", "Could not connect:\nConnection refused", true}));
    EXPECT_NE(f.main->view.stand_in.find("Could not connect: Connection refused"),
              std::string::npos);
    // The link leads to the address that failed, /inbox, and not to the window's start page.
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

TEST(PageKeeper, a_finished_downloads_notification_opens_the_file_or_shows_it_in_its_folder) {
    // Escaping works on bytes: the accented letter is two bytes in UTF-8 and becomes %C3%A9.
    // Space, # and % are escaped too, while slashes, letters and the dot stay.
    EXPECT_EQ(file_uri("/home/a b/r\xC3\xA9sum\xC3\xA9 #1%.pdf"),
              "file:///home/a%20b/r%C3%A9sum%C3%A9%20%231%25.pdf");
    testing::FakePlatform platform;
    shell::App app{platform, shell::Context{}, "key", {}, 2};
    platform::DesktopNotification notification;
    add_download_actions(app, notification, "/d/a b.txt");
    ASSERT_EQ(notification.actions.size(), 2u);
    EXPECT_EQ(notification.actions[0].label, "Open");
    EXPECT_EQ(notification.actions[1].label, "Show in Folder");
    using Kind = platform::NotificationEvent::Kind;
    // Plays a whole life of the notification, from shown to closed. The five events together may
    // cause just one opening and one showing in the folder.
    for (const auto& event :
         {platform::NotificationEvent{Kind::shown, {}, {}, {}, 0},
          platform::NotificationEvent{Kind::action, "default", {}, {}, 0},
          platform::NotificationEvent{Kind::action, notification.actions[0].key, {}, {}, 0},
          platform::NotificationEvent{Kind::action, notification.actions[1].key, {}, {}, 0},
          platform::NotificationEvent{Kind::closed, {}, {}, {}, 2}})
        notification.on_event(event);
    EXPECT_EQ(platform.opened_externally, (std::vector<std::string>{"file:///d/a%20b.txt"}));
    // The folder call gets the plain path with its space, whereas the opening above gets an
    // escaped file address.
    EXPECT_EQ(platform.shown_in_folder, (std::vector<std::filesystem::path>{"/d/a b.txt"}));
}

}  // namespace
}  // namespace bw::window
