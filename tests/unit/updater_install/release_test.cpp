// The release tool, run for real: what it writes is what the updater reads.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "scratch.hpp"
#include "services/updater/base64.hpp"
#include "services/updater/install.hpp"
#include "services/updater/signature.hpp"

namespace bw::updater {
namespace {

using namespace testing;

const fs::path release_tool = fs::path(BRINDLEWICK_TEST_DATA_DIR) / "../../../scripts/release.sh";

struct Release {
    Scratch dir;
    Release() {
        sh("minisign -G -W -p " + quoted(dir / "key.pub") + " -s " + quoted(dir / "key.sec") +
           " >/dev/null");
        write_file(dir / "build/Brindlewick/.brindlewick-bundle", "");
        write_file(dir / "build/Brindlewick/brindlewick", "new binary");
        fs::permissions(dir / "build/Brindlewick/brindlewick", fs::perms(0755));
    }
    int run(const std::string& version, const std::string& extra = "") const {
        return std::system(
            ("bash " + quoted(release_tool) + " --bundle " + quoted(dir / "build/Brindlewick") +
             " --version " + version + " --secret-key " + quoted(dir / "key.sec") +
             " --public-key " + quoted(dir / "key.pub") +
             " --base-url https://127.0.0.1:8443/desktop --out " + quoted(dir / "feed") +
             " --notes 'Faster start' " + extra + " >/dev/null 2>&1")
                .c_str());
    }
    nlohmann::json manifest() const {
        return nlohmann::json::parse(read_file(dir / "feed/latest.json"));
    }
};

TEST(ReleaseTool, writes_a_signed_package_and_a_manifest_the_updater_accepts) {
    Release release;
    ASSERT_EQ(release.run("v1.2.0", "--pub-date 2026-12-16T08:00:00Z"), 0);
    auto manifest = release.manifest();
    EXPECT_EQ(manifest["version"], "1.2.0");
    EXPECT_EQ(manifest["notes"], "Faster start");
    EXPECT_EQ(manifest["pub_date"], "2026-12-16T08:00:00Z");
    auto entry = manifest["platforms"]["linux-x86_64"];
    EXPECT_EQ(entry["url"], "https://127.0.0.1:8443/desktop/Brindlewick-1.2.0-linux-x86_64.tar.gz");

    auto package = read_file(release.dir / "feed/Brindlewick-1.2.0-linux-x86_64.tar.gz");
    auto key = base64::encode(read_file(release.dir / "key.pub"));
    std::string signature = entry["signature"];
    auto signature_text = base64::decode(signature);
    ASSERT_TRUE(signature_text.ok());
    EXPECT_EQ(
        base64::decode(signature_text->substr(signature_text->find('\n') + 1, 100))->substr(0, 2),
        "ED");
    auto verified = verify_signature(package, signature, key);
    ASSERT_TRUE(verified.ok()) << verified.error().message;

    write_file(release.dir / "apps/Installed/brindlewick", "old binary");
    fs::create_directories(release.dir / "tmp");
    Installer installer({.temp_root = release.dir / "tmp"});
    auto installed = installer.install(package, release.dir / "apps/Installed");
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    EXPECT_EQ(read_file(release.dir / "apps/Installed/brindlewick"), "new binary");
    EXPECT_TRUE(fs::exists(release.dir / "apps/Installed/.brindlewick-bundle"));
}

TEST(ReleaseTool, packs_entries_owned_by_root_that_only_their_owner_may_write) {
    Release release;
    fs::permissions(release.dir / "build/Brindlewick/brindlewick", fs::perms(0775));
    fs::create_directories(release.dir / "build/Brindlewick/shared");
    fs::permissions(release.dir / "build/Brindlewick/shared", fs::perms(0777));
    if (geteuid() == 0) {
        // A build folder of another user: the package still names root.
        sh("chown -R 65534:65534 " + quoted(release.dir / "build"));
    }
    ASSERT_EQ(release.run("1.2.0"), 0);
    sh("tar tvzf " + quoted(release.dir / "feed/Brindlewick-1.2.0-linux-x86_64.tar.gz") +
       " --numeric-owner > " + quoted(release.dir / "listing"));
    std::istringstream listing(read_file(release.dir / "listing"));
    int entries = 0;
    for (std::string line; std::getline(listing, line); ++entries) {
        std::istringstream fields(line);
        std::string mode, owner;
        fields >> mode >> owner;
        EXPECT_EQ(owner, "0/0") << line;
        ASSERT_EQ(mode.size(), 10u) << line;
        EXPECT_NE(mode[5], 'w') << line;
        EXPECT_NE(mode[8], 'w') << line;
    }
    EXPECT_EQ(entries, 4);
}

TEST(ReleaseTool, keeps_other_platforms_of_the_same_version_only) {
    Release release;
    ASSERT_EQ(release.run("1.2.0"), 0);
    ASSERT_EQ(release.run("1.2.0", "--platform linux-aarch64"), 0);
    auto platforms = release.manifest()["platforms"];
    EXPECT_TRUE(platforms.contains("linux-x86_64"));
    EXPECT_TRUE(platforms.contains("linux-aarch64"));

    ASSERT_EQ(release.run("1.3.0"), 0);
    auto manifest = release.manifest();
    EXPECT_EQ(manifest["version"], "1.3.0");
    EXPECT_EQ(manifest["platforms"].size(), 1u);
}

TEST(ReleaseTool, refuses_a_folder_without_the_bundle_marker_or_a_bad_version) {
    Release release;
    EXPECT_NE(release.run("one.two"), 0);
    fs::remove(release.dir / "build/Brindlewick/.brindlewick-bundle");
    EXPECT_NE(release.run("1.2.0"), 0);
    EXPECT_FALSE(fs::exists(release.dir / "feed/latest.json"));
}

}  // namespace
}  // namespace bw::updater
