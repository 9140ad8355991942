/*
 * Checks how the updater finds the folder that an update replaces: by the shape of the path on
 * macOS, by a marker file in the directory on Linux, and for the running test program itself. The
 * macOS rule is fed plain strings, so its cases need none of the folders they name. The Linux rule
 * is checked against real directories, which the fixture makes before each test and removes after
 * it.
 */
#include "services/updater/bundle_path.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace bw::updater {
namespace {

namespace fs = std::filesystem;

TEST(BundlePath, macos_rule) {
    // A trailing Contents/MacOS is cut off, with or without a final slash, while a directory
    // without that ending comes back as it is. With nothing but the root before the suffix, the
    // root remains: /Contents/MacOS gives /.
    const std::pair<const char*, const char*> found[] = {
        {"/Applications/Brindlewick.app/Contents/MacOS", "/Applications/Brindlewick.app"},
        {"/Applications/Brindlewick.app/Contents/MacOS/", "/Applications/Brindlewick.app"},
        {"/Users/me/Apps/B 'q\".app/Contents/MacOS", "/Users/me/Apps/B 'q\".app"},
        {"/opt/brindlewick", "/opt/brindlewick"},
        {"/Contents/MacOS", "/"},
    };
    for (const auto& [dir, bundle] : found) {
        auto path = macos_bundle_path(dir);
        ASSERT_TRUE(path) << dir;
        EXPECT_EQ(*path, fs::path(bundle)) << dir;
    }
    // Cutting the suffix from a relative Contents/MacOS leaves nothing, and an empty directory has
    // nothing to start with, so both must be errors and not an empty path.
    for (const char* dir : {"Contents/MacOS", ""}) {
        auto path = macos_bundle_path(dir);
        ASSERT_FALSE(path) << dir;
        EXPECT_EQ(path.error().message, "Failed to determine updater package extract path.");
    }
}

class LinuxBundle : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("bw-bundle-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The name repeats when the seed does, so an earlier run that was killed may have left
        // this folder, and an old marker in it would upset the first check.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(LinuxBundle, only_a_directory_with_the_marker_file_is_a_bundle) {
    auto path = linux_bundle_path(m_dir);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message, "Failed to determine updater package extract path.");

    // Neither a directory nor a link by the marker's name makes a bundle.
    fs::create_directory(m_dir / ".brindlewick-bundle");
    EXPECT_FALSE(linux_bundle_path(m_dir));
    fs::remove(m_dir / ".brindlewick-bundle");
    std::ofstream(m_dir / "elsewhere").put('\n');
    // The link leads to a regular file, so a check that followed links would accept it.
    fs::create_symlink(m_dir / "elsewhere", m_dir / ".brindlewick-bundle");
    EXPECT_FALSE(linux_bundle_path(m_dir));
    fs::remove(m_dir / ".brindlewick-bundle");

    std::ofstream(m_dir / ".brindlewick-bundle").put('\n');
    path = linux_bundle_path(m_dir);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, m_dir);
}

TEST(BundlePath, the_test_program_is_not_in_a_bundle) {
    auto path = running_bundle_path();
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message, "Failed to determine updater package extract path.");
}

}  // namespace
}  // namespace bw::updater
