#include "tray/app_menu.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_platform.hpp"
#include "window/main_window.hpp"

namespace bw::tray {
namespace {

struct Fixture {
    testing::FakePlatform platform;
    shell::App app{platform, context(), "key", {}, 1};
    testing::FakeWindow* main = nullptr;

    static shell::Context context() {
        shell::Context c;
        c.package.name = "Brindlewick";
        c.package.version = *semver::Version::parse("0.1.0");
        return c;
    }
    Fixture() {
        app.set_window_event_hooks({window::on_window_event});
        app.set_menu(app_menu);
        shell::WindowConfig config;
        EXPECT_TRUE(app.create_window(config));
        main = platform.windows.back();
        // A tray that the desktop shows, so that closing and hiding hide.
        platform::TraySpec tray;
        tray.id = "main";
        auto made = platform.create_tray(std::move(tray));
        app.add_tray(std::move(made.value()));
    }
    const platform::MenuItemSpec& item(const std::string& menu, const std::string& text) {
        for (const auto& submenu : main->menu_bar) {
            if (submenu.title != menu) continue;
            for (const auto& i : submenu.items) {
                if (i.text == text) return i;
            }
        }
        throw std::runtime_error("no item " + menu + " > " + text);
    }
};

TEST(AppMenu, layout_texts_and_accelerators) {
    Fixture f;
    std::vector<std::string> layout;
    for (const auto& submenu : f.main->menu_bar) {
        std::string line = submenu.title + ":";
        for (const auto& i : submenu.items) {
            line += " [" + (i.text.empty() ? std::string("-") : i.text) +
                    (i.accelerator.empty() ? "" : " " + i.accelerator) + "]";
        }
        layout.push_back(line);
    }
    EXPECT_EQ(layout, (std::vector<std::string>{
                          "Brindlewick: [About Brindlewick] [-] [Hide Brindlewick <Control>h] "
                          "[Start at Login] [-] [Quit Brindlewick <Control>q]",
                          "File: [C&lose Window <Control>w]",
                          "Edit: [Undo <Control>z] [Redo <Shift><Control>z] [-] [Cu&t <Control>x] "
                          "[&Copy <Control>c] [&Paste <Control>v] [Select &All <Control>a]",
                          "View: [Reload <Control>r] [Force Reload <Shift><Control>r] [-] "
                          "[Toggle Full Screen <Control><Super>f]",
                          "Window: [&Minimize <Control>m] [Zoom] [-] [C&lose Window <Control>w]",
                          "Help:",
                      }));
}

TEST(AppMenu, actions) {
    Fixture f;
    f.item("Brindlewick", "About Brindlewick").activate();
    ASSERT_EQ(f.platform.about.size(), 1u);
    EXPECT_EQ(f.platform.about[0], std::make_pair(std::string("Brindlewick"), std::string("0.1.0")));

    f.item("File", "C&lose Window").activate();
    EXPECT_FALSE(f.main->closed);
    EXPECT_FALSE(f.main->visible);

    f.main->visible = true;
    f.item("Brindlewick", "Hide Brindlewick").activate();
    EXPECT_FALSE(f.main->visible);

    // Without a host for the tray icon, nothing may leave the screen for good.
    f.platform.trays.back()->host = false;
    f.main->visible = true;
    f.item("Brindlewick", "Hide Brindlewick").activate();
    f.item("File", "C&lose Window").activate();
    EXPECT_TRUE(f.main->visible);
    EXPECT_TRUE(f.main->minimized);
    f.main->minimized = false;
    f.platform.trays.back()->host = true;

    f.item("Edit", "&Copy").activate();
    f.item("Edit", "Select &All").activate();
    EXPECT_EQ(f.main->view.edits,
              (std::vector<platform::EditCommand>{platform::EditCommand::copy,
                                                  platform::EditCommand::select_all}));

    f.item("Window", "Zoom").activate();
    EXPECT_TRUE(f.main->maximized);
    f.item("View", "Toggle Full Screen").activate();
    EXPECT_TRUE(f.main->fullscreen);
    f.item("Window", "&Minimize").activate();
    EXPECT_TRUE(f.main->minimized);

    f.item("View", "Reload").activate();
    f.item("View", "Force Reload").activate();
    EXPECT_EQ(f.main->view.reloads, (std::vector<bool>{false, true}));
    EXPECT_EQ(f.item("View", "Reload").more_accelerators, std::vector<std::string>{"F5"});

    f.item("Brindlewick", "Quit Brindlewick").activate();
    EXPECT_EQ(f.platform.run(), 0);
}

}  // namespace
}  // namespace bw::tray
