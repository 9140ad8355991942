/*
 * Tests starting at login through a desktop entry file on Linux. The first tests check the text
 * alone: how the program path is quoted and what the entry contains. The others work on real files
 * in a temporary folder, where the presence of the entry is what turns the menu item on or off.
 */
#include "tray/autostart.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <sstream>

#include "fakes/fake_platform.hpp"
#include "tray/app_menu.hpp"

namespace bw::tray {
namespace {

TEST(Autostart, exec_argument_quotes_and_escapes_what_the_key_reserves) {
    // Two layers of escaping add up: a lone backslash becomes two for the quotes and four for the
    // string value, and $ ends up behind two backslashes. An empty program still needs a pair of
    // quotes to count as an argument.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/brindlewick", "/usr/bin/brindlewick"},
        {"/home/a b/brindlewick", "\"/home/a b/brindlewick\""},
        // Inside quotes ", `, $ and \\ take a backslash, which the string
        // value then doubles; % is doubled everywhere.
        {"/x/$HOME\"q`\\", "\"/x/\\\\$HOME\\\\\"q\\\\`\\\\\\\\\""},
        {"/opt/100%/b", "/opt/100%%/b"},
        {"", "\"\""},
    };
    for (const auto& [program, expected] : cases)
        EXPECT_EQ(exec_argument(program), expected) << program;
}

TEST(Autostart, entry_starts_the_program_hidden_and_no_value_breaks_a_line) {
    // The line break in the name becomes a space, since otherwise the rest would be read as a line
    // of its own. The --hidden flag stays outside the quotes so that it is a separate argument.
    const std::string entry =
        autostart_entry("Brind\nlewick", "com.brindlewick.desktop", "/opt/b w/brindlewick");
    EXPECT_EQ(entry,
              "[Desktop Entry]\nType=Application\nName=Brind lewick\n"
              "Icon=com.brindlewick.desktop\nExec=\"/opt/b w/brindlewick\" --hidden\n"
              "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

// A temporary folder that lives as long as the object and is deleted with its contents.
struct Folder {
    std::filesystem::path path = [] {
        // mkdtemp replaces the X characters in place, so the name must be a writable array.
        char name[] = "/tmp/bw-autostart-XXXXXX";
        return std::filesystem::path(mkdtemp(name));
    }();
    ~Folder() { std::filesystem::remove_all(path); }
};

TEST(Autostart, the_menu_item_writes_the_entry_and_removes_it_and_reflects_the_file) {
    Folder config;
    testing::FakePlatform platform;
    // This folder is not created here, so switching the item on has to make it along with the
    // autostart folder inside.
    platform.config_dir = config.path / "config";
    shell::Context context;
    context.config.identifier = "com.brindlewick.desktop";
    context.config.product_name = "Brindlewick";
    shell::App app{platform, context, "key", {}, 2};
    const auto entry = config.path / "config" / "autostart" / "com.brindlewick.desktop.desktop";
    EXPECT_EQ(autostart_path(app), entry);

    EXPECT_FALSE(starts_at_login(app)) << "off by default";
    toggle_start_at_login(app);
    ASSERT_TRUE(starts_at_login(app));
    std::ifstream file(entry);
    std::stringstream text;
    text << file.rdbuf();
    // The entry must name the program that is running, which here is the test binary itself.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.str().find("\nExec=" + exec_argument(program) + " --hidden\n"),
              std::string::npos)
        << text.str();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1)
        << "no partial file is left";
    toggle_start_at_login(app);
    EXPECT_FALSE(starts_at_login(app));
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(Autostart, a_folder_that_cannot_be_made_leaves_the_item_off) {
    Folder config;
    // A regular file stands where a folder is needed, so creating the path fails. The temporary
    // stream closes at the end of the statement, which puts the file on disk before the next call.
    std::ofstream(config.path / "file") << "x";
    EXPECT_FALSE(set_autostart(config.path / "file" / "autostart" / "a.desktop", true, "x"));
    EXPECT_TRUE(set_autostart(config.path / "gone.desktop", false, "")) << "removing nothing";
}

}  // namespace
}  // namespace bw::tray
