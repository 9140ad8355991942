#include "services/updater/package.hpp"

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace bw::updater {
namespace {

using namespace testing;

TEST(UnpackPackage, keeps_modes_folders_and_links_below_the_dropped_top_folder) {
    Scratch dir;
    auto app = dir / "Renamed.app";
    write_file(app / "bin/brindlewick", "#!/bin/sh\n");
    fs::permissions(app / "bin/brindlewick", fs::perms(0755));
    write_file(app / "private.key", "secret");
    fs::permissions(app / "private.key", fs::perms(0600));
    write_file(app / "share/doc/readme", "hello");
    fs::create_directories(app / "empty");
    fs::permissions(app / "empty", fs::perms(0750));
    fs::create_symlink("share/doc/readme", app / "readme-link");
    fs::create_hard_link(app / "share/doc/readme", app / "readme-hard");
    fs::create_directories(app / "locked");
    write_file(app / "locked/inside", "x");
    fs::permissions(app / "locked", fs::perms(0555));
    auto package = pack(dir.path(), "Renamed.app");

    auto out = dir / "out";
    fs::create_directories(out);
    auto result = unpack_package(package, out);
    ASSERT_TRUE(result.ok()) << result.error().message;

    EXPECT_FALSE(fs::exists(out / "Renamed.app"));
    EXPECT_EQ(read_file(out / "bin/brindlewick"), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(out / "bin/brindlewick"), 0755u);
    EXPECT_EQ(mode_of(out / "private.key"), 0600u);
    EXPECT_EQ(mode_of(out / "empty"), 0750u);
    EXPECT_EQ(mode_of(out / "locked"), 0555u);
    EXPECT_EQ(read_file(out / "locked/inside"), "x");
    ASSERT_TRUE(fs::is_symlink(out / "readme-link"));
    EXPECT_EQ(fs::read_symlink(out / "readme-link"), "share/doc/readme");
    EXPECT_TRUE(fs::equivalent(out / "readme-hard", out / "share/doc/readme"));
    EXPECT_EQ(fs::hard_link_count(out / "readme-hard"), 2u);
}

TEST(UnpackPackage, clears_group_and_other_write_and_the_set_id_bits) {
    // (entry, mode packed, mode installed)
    const struct {
        const char* name;
        unsigned packed;
        unsigned installed;
    } cases[] = {
        {"open-folder", 0777, 0755}, {"shared-file", 0666, 0644}, {"setuid", 04755, 0755},
        {"setgid", 02711, 0711},     {"group-write", 0775, 0755}, {"plain", 0640, 0640},
    };
    Scratch dir;
    auto app = dir / "App";
    fs::create_directories(app);
    for (const auto& entry : cases) {
        if (std::string(entry.name).ends_with("folder")) {
            fs::create_directories(app / entry.name);
        } else {
            write_file(app / entry.name, "x");
        }
    }
    for (const auto& entry : cases) {
        // chmod(2), since std::filesystem leaves the set-id bits to the system.
        ASSERT_EQ(::chmod((app / entry.name).c_str(), entry.packed), 0) << entry.name;
    }
    auto package = pack(dir.path(), "App");

    auto out = dir / "out";
    fs::create_directories(out);
    auto result = unpack_package(package, out);
    ASSERT_TRUE(result.ok()) << result.error().message;
    for (const auto& entry : cases) {
        EXPECT_EQ(mode_of(out / entry.name), entry.installed) << entry.name;
    }
}

TEST(UnpackPackage, refuses_entries_that_lead_outside_and_writes_nothing_there) {
    struct Case {
        const char* name;
        std::string transform;  // tar options that forge the entry
    };
    const Case cases[] = {
        {"parent folder", "--transform='s,^App/evil,App/../evil,'"},
        {"deeper parent folder", "--transform='s,^App/evil,App/sub/../../evil,'"},
        {"absolute path", "-P --transform='s,^App/evil,App/__ROOT__/evil,'"},
    };
    for (const auto& c : cases) {
        Scratch dir;
        write_file(dir / "App/good", "good");
        write_file(dir / "App/evil", "evil");
        auto transform = c.transform;
        auto root = transform.find("__ROOT__/");
        if (root != std::string::npos) {
            // An absolute path that would land beside the unpacking folder.
            transform.replace(root, 9, (dir / "out/..").string().substr(1) + "/");
        }
        auto package = pack(dir.path(), "App", transform);
        fs::create_directories(dir / "out");
        auto result = unpack_package(package, dir / "out");
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().message, entry_outside_folder) << c.name;
        EXPECT_FALSE(fs::exists(dir / "evil")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out/evil")) << c.name;
    }
}

TEST(UnpackPackage, refuses_an_entry_written_through_a_symbolic_link) {
    Scratch dir;
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "App");
    write_file(dir / "App/first", "1");
    fs::create_symlink(dir / "elsewhere", dir / "App/link");
    fs::create_directories(dir / "elsewhere/sub");
    write_file(dir / "elsewhere/sub/pwned", "p");
    // tar stores App/link as a link, then App/link/sub/pwned as a file read
    // through it: unpacked naively, that file lands in "elsewhere".
    sh("tar czf " + quoted(dir / "p.tar.gz") + " -C " + quoted(dir.path()) +
       " App/first App/link App/link/sub/pwned");
    fs::remove_all(dir / "elsewhere/sub");
    fs::create_directories(dir / "out");

    auto result = unpack_package(read_file(dir / "p.tar.gz"), dir / "out");
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(is_empty_dir(dir / "elsewhere"));
}

TEST(UnpackPackage, fails_with_the_reader_text_for_data_that_is_no_package) {
    Scratch dir;
    write_file(dir / "App/file", std::string(5000, 'a'));
    auto package = pack(dir.path(), "App");
    const std::string broken[] = {"", "not a gzip stream at all",
                                  package.substr(0, package.size() / 2)};
    for (const auto& bytes : broken) {
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        auto result = unpack_package(bytes, dir / "out");
        ASSERT_FALSE(result.ok()) << bytes.size();
        EXPECT_FALSE(result.error().message.empty());
    }
}

}  // namespace
}  // namespace bw::updater
