// The release tool, run for real: what it writes is what the updater reads.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <tuple>

#include "scratch.hpp"
#include "services/updater/base64.hpp"
#include "services/updater/install.hpp"
#include "services/updater/signature.hpp"

namespace bw::updater {
namespace {

using namespace testing;

const fs::path release_tool = fs::path(BRINDLEWICK_TEST_DATA_DIR) / "../../../scripts/release.sh";

// The bundle's executable: it answers --version as the shell does, with the
// version it was "built" as.
const std::string new_binary =
    "#!/bin/sh\n[ \"$1\" = --version ] && echo \"Brindlewick $BUILT_AS\"\n";

struct Release {
    Scratch dir;
    fs::path build = dir / "build/Brindlewick";
    Release() {
        sh("minisign -G -W -p " + quoted(dir / "key.pub") + " -s " + quoted(dir / "key.sec") +
           " >/dev/null");
        write_file(build / ".brindlewick-bundle", "");
        write_file(build / "brindlewick", new_binary);
        fs::permissions(build / "brindlewick", fs::perms(0755));
    }
    // Runs the tool for `version` of an executable built as `built_as` (the
    // same version when empty); the tool's error output goes to dir/errors.
    int run(const std::string& version, const std::string& extra = "",
            std::string built_as = "") const {
        if (built_as.empty())
            built_as = version.substr(version.find_first_not_of('v'));
        return std::system(
            ("BUILT_AS=" + built_as + " bash " + quoted(release_tool) + " --bundle " +
             quoted(build) + " --version " + version + " --secret-key " + quoted(dir / "key.sec") +
             " --public-key " + quoted(dir / "key.pub") +
             " --base-url https://127.0.0.1:8443/desktop --out " + quoted(dir / "feed") +
             " --notes 'Faster start' " + extra + " >/dev/null 2>" + quoted(dir / "errors"))
                .c_str());
    }
    std::string errors() const { return read_file(dir / "errors"); }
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
    EXPECT_EQ(read_file(release.dir / "apps/Installed/brindlewick"), new_binary);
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

// The signed comment of the release's package.
std::string trusted_comment_of(const std::string& signature_base64) {
    const std::string text = *base64::decode(signature_base64);
    const std::string head = "\ntrusted comment: ";
    const auto start = text.find(head) + head.size();
    return text.substr(start, text.find('\n', start) - start);
}

TEST(ReleaseTool, binds_the_version_whatever_the_folder_is_called) {
    Release release;
    const fs::path odd = release.dir / "build/My Build 100%\x01";
    fs::rename(release.build, odd);
    release.build = odd;
    ASSERT_EQ(release.run("1.2.0"), 0) << release.errors();
    const std::string file = "My Build 100%\x01-1.2.0-linux-x86_64.tar.gz";
    const auto package = read_file(release.dir / "feed" / file);
    const std::string signature = release.manifest()["platforms"]["linux-x86_64"]["signature"];
    EXPECT_EQ(trusted_comment_of(signature),
              "brindlewick 1.2.0 linux-x86_64 My%20Build%20100%25%01-1.2.0-linux-x86_64.tar.gz");
    const auto key = base64::encode(read_file(release.dir / "key.pub"));
    const auto message = [&](const std::string& sig, const std::string& offered) {
        auto result = verify_offered_package(package, sig, key, Offer{offered, {"linux-x86_64"}});
        return result.ok() ? std::string("(success)") : result.error().message;
    };
    EXPECT_EQ(release.manifest()["platforms"]["linux-x86_64"]["url"],
              "https://127.0.0.1:8443/desktop/My%20Build%20100%25%01-1.2.0-linux-x86_64.tar.gz");
    EXPECT_EQ(message(signature, "1.2.0"), "(success)");
    EXPECT_EQ(message(signature, "9.9.9"), signed_for_another_version);

    // A comment signed by hand with the file name as it is: five words,
    // refused rather than taken for a plain one.
    sh("minisign -S -s " + quoted(release.dir / "key.sec") + " -m " +
       quoted(release.dir / "feed" / file) + " -x " + quoted(release.dir / "hand.minisig") +
       " -t 'brindlewick 1.0.0 linux-x86_64 My Build-1.0.0.tar.gz' >/dev/null");
    const auto by_hand = base64::encode(read_file(release.dir / "hand.minisig"));
    EXPECT_EQ(message(by_hand, "9.9.9"), malformed_release_comment);
}

TEST(ReleaseTool, refuses_an_executable_that_is_not_the_version_released) {
    Release release;
    // (the version released, the executable's answer, the error)
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"0.2.0", "0.1.0", "the executable is version 0.1.0, not 0.2.0"},
        {"v0.2.0", "0.2.0-rc.1", "the executable is version 0.2.0-rc.1, not 0.2.0"},
        {"0.2.0", "", "--version did not answer \"Brindlewick VERSION\""},
    };
    for (const auto& [version, built_as, error] : cases) {
        if (built_as.empty())
            write_file(release.build / "brindlewick", "#!/bin/sh\necho\n");
        EXPECT_NE(release.run(version, "", built_as.empty() ? "x" : built_as), 0) << built_as;
        EXPECT_NE(release.errors().find(error), std::string::npos) << release.errors();
        EXPECT_FALSE(fs::exists(release.dir / "feed/latest.json"));
    }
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
