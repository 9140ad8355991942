/*
 * Tests the application menu in two stages: the layout computed for a menu style, and the live
 * menu a fake window receives from the shell. Layouts are flattened to strings so that a whole
 * menu can be compared at once. The action tests look up an item by its text, activate it and read
 * the effect from the fake platform, window or web view. Whether a tray icon is really shown
 * decides what closing and hiding do, so the fixture provides one.
 */
#include "tray/app_menu.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_platform.hpp"
#include "tray/menu_layout.hpp"
#include "window/main_window.hpp"

namespace bw::tray {
namespace {

// A shell with one main window and a shown tray on a fake platform. The platform is declared
// before the app that uses it, so it is constructed first and destroyed last.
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
        // The hook and the menu are in place before the window is created, and the checks then
        // read the menu from that window's menu bar.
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
    // Finds an item by exact menu title and item text, including the & that marks the mnemonic. A
    // missing item throws, which fails the test and spares callers a null check. The reference
    // points into the window's menu bar.
    const platform::MenuItemSpec& item(const std::string& menu, const std::string& text) {
        for (const auto& submenu : main->menu_bar) {
            if (submenu.title != menu)
                continue;
            for (const auto& i : submenu.items) {
                if (i.text == text)
                    return i;
            }
        }
        throw std::runtime_error("no item " + menu + " > " + text);
    }
};

// Turns each section into one line, with a separator shown as [-] and the extra accelerators after
// the main one, as in "[Reload <Control>r F5]".
std::vector<std::string> lines(const std::vector<MenuSection>& layout) {
    std::vector<std::string> out;
    for (const auto& section : layout) {
        std::string line = section.title + ":";
        for (const auto& e : section.entries) {
            line += " [" + (e.text.empty() ? std::string("-") : e.text) +
                    (e.accelerator.empty() ? "" : " " + e.accelerator);
            for (const auto& more : e.more_accelerators)
                line += " " + more;
            line += "]";
        }
        out.push_back(line);
    }
    return out;
}

TEST(AppMenu, linux_form_leaves_macos_items_out_and_keys_to_the_page) {
    // Hide and Minimize are listed without a key in this form, and Services, Hide Others and the
    // Help menu are absent.
    EXPECT_EQ(lines(menu_layout(platform::MenuStyle::window_menu_bar, "Brindlewick")),
              (std::vector<std::string>{
                  "Brindlewick: [About Brindlewick] [-] [&Clear Data and Restart…] [-] "
                  "[Hide Brindlewick] [-] "
                  "[Quit Brindlewick <Control>q]",
                  "File: [&Print… <Control>p] [-] [C&lose Window <Control>w]",
                  "Edit: [Undo <Control>z] [Redo <Shift><Control>z] [-] [Cu&t <Control>x] "
                  "[&Copy <Control>c] [&Paste <Control>v] [Select &All <Control>a] [-] "
                  "[&Find… <Control>f]",
                  "View: [Reload <Control>r F5] [Force Reload <Shift><Control>r] [-] "
                  "[Zoom &In <Control>plus <Control>equal <Control>KP_Add] "
                  "[Zoom &Out <Control>minus <Control>KP_Subtract] "
                  "[&Actual Size <Control>0 <Control>KP_0] [-] "
                  "[Toggle Full Screen <Control><Super>f F11]",
                  "Window: [&Minimize] [Ma&ximize] [-] [C&lose Window <Control>w]",
              }));
}

TEST(AppMenu, macos_form_keeps_the_standard_items_and_the_help_menu) {
    const auto layout = menu_layout(platform::MenuStyle::macos, "Brindlewick");
    const auto text = lines(layout);
    // The lines and sections below are read by index up to 5, so a wrong count has to stop the
    // test here.
    ASSERT_EQ(text.size(), 6u);
    EXPECT_EQ(text[0],
              "Brindlewick: [About Brindlewick] [-] [&Clear Data and Restart…] [-] [Services] [-] "
              "[Hide Brindlewick <Primary>h] "
              "[Hide Others <Alt><Primary>h] [-] [Quit Brindlewick <Primary>q]");
    EXPECT_EQ(text[4], "Window: [&Minimize <Primary>m] [Zoom] [-] [C&lose Window <Primary>w]");
    EXPECT_EQ(text[5], "Help:");
    EXPECT_EQ(layout[5].id, "help");
    EXPECT_EQ(layout[4].id, "window");

    // The same items by id in both forms, apart from the macOS system items.
    auto ids = [](const std::vector<MenuSection>& sections) {
        // Collects "section.item" ids in order, skipping separators, which have no id, and the two
        // items that exist only on macOS.
        std::vector<std::string> out;
        for (const auto& s : sections)
            for (const auto& e : s.entries)
                if (!e.id.empty() && e.id != "services" && e.id != "hide_others")
                    out.push_back(s.id + "." + e.id);
        return out;
    };
    EXPECT_EQ(ids(layout), ids(menu_layout(platform::MenuStyle::window_menu_bar, "Brindlewick")));
}

TEST(AppMenu, the_platform_chooses_the_form) {
    Fixture f;
    EXPECT_EQ(f.main->menu_bar.size(), 5u);
    // A second platform asks for the macOS style, and the same app_menu function then has to give
    // six menus instead of five.
    testing::FakePlatform mac_platform;
    mac_platform.menus = platform::MenuStyle::macos;
    shell::App mac{mac_platform, Fixture::context(), "key", {}, 1};
    mac.set_menu(app_menu);
    ASSERT_TRUE(mac.create_window(shell::WindowConfig{}));
    const auto& bar = mac_platform.windows.back()->menu_bar;
    ASSERT_EQ(bar.size(), 6u);
    EXPECT_EQ(bar[5].title, "Help");
    // Index 4 is Services, after About, a separator, Clear Data and another separator.
    EXPECT_FALSE(bar[0].items[4].activate) << "Services has no action here";
}

// The steps share one window, so state changed by one action is reset wherever a later check
// depends on it.
TEST(AppMenu, actions) {
    Fixture f;
    f.item("Brindlewick", "About Brindlewick").activate();
    ASSERT_EQ(f.platform.about.size(), 1u);
    EXPECT_EQ(f.platform.about[0],
              std::make_pair(std::string("Brindlewick"), std::string("0.1.0")));

    f.item("File", "C&lose Window").activate();
    // With the tray shown, Close Window hides the window and does not destroy it.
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
    // Both actions fall back to minimizing, which leaves the user a way to reach the window.
    EXPECT_TRUE(f.main->visible);
    EXPECT_TRUE(f.main->minimized);
    // Reset so that the Minimize check further down cannot pass on this leftover state.
    f.main->minimized = false;
    f.platform.trays.back()->host = true;

    // The Edit items work when chosen with the mouse, through the engine's editing.
    f.item("Edit", "&Copy").activate();
    f.item("Edit", "Select &All").activate();
    EXPECT_EQ(f.main->view.edits,
              (std::vector<platform::EditCommand>{platform::EditCommand::copy,
                                                  platform::EditCommand::select_all}));

    f.item("Window", "Ma&ximize").activate();
    EXPECT_TRUE(f.main->maximized);
    f.item("View", "Toggle Full Screen").activate();
    EXPECT_TRUE(f.main->fullscreen);
    f.item("Window", "&Minimize").activate();
    EXPECT_TRUE(f.main->minimized);

    f.item("View", "Reload").activate();
    f.item("View", "Force Reload").activate();
    // The flag tells the two reloads apart: false for the plain one, true for the forced one.
    EXPECT_EQ(f.main->view.reloads, (std::vector<bool>{false, true}));

    f.item("File", "&Print…").activate();
    EXPECT_EQ(f.main->view.prints, 1);
    f.item("Edit", "&Find…").activate();
    EXPECT_TRUE(f.main->find_open);
    f.item("View", "Zoom &In").activate();
    // One step in takes the zoom from 1.0 to 1.1, and Actual Size has to bring it back to 1.0.
    EXPECT_DOUBLE_EQ(f.main->view.zoom, 1.1);
    f.item("View", "&Actual Size").activate();
    EXPECT_DOUBLE_EQ(f.main->view.zoom, 1.0);

    f.item("Brindlewick", "Quit Brindlewick").activate();
    // Quit was chosen before the loop is entered, and run must still return, with status 0.
    EXPECT_EQ(f.platform.run(), 0);
}

}  // namespace
}  // namespace bw::tray
