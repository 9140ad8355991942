/*
 * Checks the page zoom: the steps it moves through, the file that remembers the level, and the
 * hook that applies it to windows. The first two tests call plain functions. The others use an app
 * whose configuration folder is a temporary one, so that a step can be followed from the window to
 * the other pages and to the file.
 */
#include "window/zoom.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "fakes/fake_platform.hpp"
#include "services/window_state/file_store.hpp"

namespace bw::window {
namespace {

namespace fs = std::filesystem;

TEST(Zoom, steps_go_to_the_next_step_and_stop_at_the_ends) {
    struct Case {
        double from;
        bool in;
        double to;
    };
    // The last case starts a hair below 1.1 and goes to 1.25. A level that close counts as being
    // on the step; otherwise zooming in would land on 1.1 and seem to do nothing.
    const Case cases[] = {
        {1.0, true, 1.1},
        {1.0, false, 0.9},
        {1.1, false, 1.0},
        {0.67, false, 0.5},
        {0.5, false, 0.5},
        {3.0, true, 3.0},
        {0.5, true, 0.67},
        {2.5, true, 3.0},
        // Between two steps (a level from elsewhere): the nearer step that way.
        {1.2, true, 1.25},
        {1.2, false, 1.1},
        {0.2, true, 0.5},
        {9.0, false, 3.0},
        {1.0999999, true, 1.25},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(zoom_step(c.from, c.in), c.to) << c.from << (c.in ? " in" : " out");
    }
}

TEST(Zoom, file_reading_takes_only_a_numeric_level_and_keeps_it_in_range) {
    EXPECT_EQ(read_zoom_file_text(zoom_file_text(1.25)), 1.25);
    EXPECT_EQ(zoom_file_text(1.25), R"({"level":1.25})");
    // A number out of range is pulled to the nearer end, 3.0 or 0.5, and not refused.
    EXPECT_EQ(read_zoom_file_text(R"({"level": 12})"), 3.0);
    EXPECT_EQ(read_zoom_file_text(R"({"level": 0.01})"), 0.5);
    // The last text is a number too large for a double, so it is refused and not pulled down to
    // 3.0 as 12 is.
    for (const char* bad : {"", "{", "[]", "1.5", R"({"level":"2"})", R"({"level":null})",
                            R"({"zoom":1.5})", R"({"level":1e999})"}) {
        EXPECT_EQ(read_zoom_file_text(bad), std::nullopt) << bad;
    }
}

// An app without services or windows. Tests add windows by label, and the files go to a temporary
// folder that is removed at the end.
struct Fixture {
    testing::FakePlatform platform;
    std::unique_ptr<shell::App> app;
    fs::path home;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "bw-zoom-XXXXXX").string();
        home = ::mkdtemp(pattern.data());
        platform.config_dir = home;
        shell::Context context;
        context.config.identifier = "com.brindlewick.test";
        app = std::make_unique<shell::App>(platform, std::move(context), "key",
                                           std::vector<std::unique_ptr<shell::Service>>{}, 1);
        // Set before a window exists, so that each one made by window() gets the remembered level
        // and the wheel callback.
        app->set_window_created_hooks({keep_zoom});
    }
    ~Fixture() { fs::remove_all(home); }
    fs::path file() const { return home / "com.brindlewick.test" / ".page-zoom.json"; }
    testing::FakeWindow& window(const std::string& label) {
        shell::WindowConfig config;
        config.label = label;
        EXPECT_TRUE(app->create_window(config));
        return *platform.windows.back();
    }
};

TEST(Zoom, a_step_zooms_every_page_and_is_remembered_for_the_next_run) {
    Fixture f;
    auto& main = f.window("main");
    auto& other = f.window("other");
    EXPECT_DOUBLE_EQ(main.view.zoom, 1.0);

    step_zoom(*f.app, main, true);
    // The wheel takes the same path as the command: 1.0 goes to 1.1 by the step above and to 1.25
    // here, on both pages.
    main.view.wheel(true);  // Control with the wheel turned away
    EXPECT_DOUBLE_EQ(main.view.zoom, 1.25);
    EXPECT_DOUBLE_EQ(other.view.zoom, 1.25);
    EXPECT_EQ(read_zoom_file_text(*window_state::read_file(f.file())), 1.25);
    // No temporary file stays behind after the level is written.
    EXPECT_FALSE(fs::exists(f.file().string() + ".tmp"));
    EXPECT_EQ(fs::status(f.file().parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);

    // The next run's window starts at the remembered level.
    auto& later = f.window("later");
    // Made after both steps, so it starts at 1.25 and not at 1.0.
    EXPECT_DOUBLE_EQ(later.view.zoom, 1.25);
    reset_zoom(*f.app);
    EXPECT_DOUBLE_EQ(later.view.zoom, 1.0);
    // The reset is written as a level of 1.0; the file is not removed.
    EXPECT_EQ(read_zoom_file_text(*window_state::read_file(f.file())), 1.0);
}

TEST(Zoom, a_damaged_file_leaves_the_actual_size) {
    Fixture f;
    // The file must be there before the first window is created, as that is when the level is
    // applied. Its folder does not exist yet either.
    fs::create_directories(f.file().parent_path());
    std::ofstream(f.file()) << "{\"level\": \"big\"}";
    EXPECT_DOUBLE_EQ(f.window("main").view.zoom, 1.0);
}

}  // namespace
}  // namespace bw::window
