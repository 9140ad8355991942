#include "services/updater/signature.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "scratch.hpp"
#include "services/updater/base64.hpp"

namespace bw::updater {
namespace {

using namespace testing;

// Keys and signatures made by the real minisign: one key pair that signs,
// another that does not belong, and the package signed both prehashed and in
// the legacy form.
class SignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<Scratch>();
        const auto& dir = s_dir->path();
        sh("minisign -G -W -p " + quoted(dir / "key.pub") + " -s " + quoted(dir / "key.sec") +
           " >/dev/null");
        sh("minisign -G -W -p " + quoted(dir / "other.pub") + " -s " + quoted(dir / "other.sec") +
           " >/dev/null");
        write_file(dir / "package.tar.gz", std::string(300000, 'p') + "end");
        for (auto [key, mode, name] :
             {std::tuple{"key", "", "prehashed"}, std::tuple{"key", "-l", "legacy"},
              std::tuple{"other", "", "other"}}) {
            sh(std::string("minisign -S ") + mode + " -s " +
               quoted(dir / (std::string(key) + ".sec")) + " -t 'a plain comment' -m " +
               quoted(dir / "package.tar.gz") + " -x " +
               quoted(dir / (std::string(name) + ".minisig")) + " >/dev/null");
        }
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static std::string package() { return read_file(s_dir->path() / "package.tar.gz"); }
    static std::string key() { return base64::encode(read_file(s_dir->path() / "key.pub")); }
    static std::string signature_text(const std::string& name) {
        return read_file(s_dir->path() / (name + ".minisig"));
    }
    static std::string signature(const std::string& name) {
        return base64::encode(signature_text(name));
    }

    static std::unique_ptr<Scratch> s_dir;
};
std::unique_ptr<Scratch> SignatureTest::s_dir;

std::string message_of(const Result<void>& result) {
    return result.ok() ? std::string("(success)") : result.error().message;
}

// The signature file with line `index` replaced.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
    std::string result;
    std::size_t start = 0;
    for (std::size_t i = 0; start <= text.size(); ++i) {
        auto end = text.find('\n', start);
        std::string current = text.substr(start, end == std::string::npos ? end : end - start);
        result += i == index ? line : current;
        if (end == std::string::npos) {
            break;
        }
        result += '\n';
        start = end + 1;
    }
    return result;
}

std::string line_of(const std::string& text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = text.find('\n', start) + 1;
    }
    return text.substr(start, text.find('\n', start) - start);
}

TEST_F(SignatureTest, accepts_prehashed_and_legacy_signatures_of_minisign) {
    EXPECT_EQ(message_of(verify_signature(package(), signature("prehashed"), key())), "(success)");
    EXPECT_EQ(message_of(verify_signature(package(), signature("legacy"), key())), "(success)");
    // The two forms really differ in their algorithm bytes.
    EXPECT_EQ(base64::decode(line_of(signature_text("prehashed"), 1))->substr(0, 2), "ED");
    EXPECT_EQ(base64::decode(line_of(signature_text("legacy"), 1))->substr(0, 2), "Ed");
}

TEST_F(SignatureTest, refuses_a_changed_package_in_both_forms) {
    auto changed = package();
    changed[1000] ^= 1;
    for (const char* name : {"prehashed", "legacy"}) {
        EXPECT_EQ(message_of(verify_signature(changed, signature(name), key())),
                  signature_verification_failed)
            << name;
        EXPECT_EQ(message_of(verify_signature(package() + "x", signature(name), key())),
                  signature_verification_failed)
            << name;
    }
}

TEST_F(SignatureTest, refuses_a_signature_of_another_key) {
    EXPECT_EQ(message_of(verify_signature(package(), signature("other"), key())),
              different_signing_key);
}

TEST_F(SignatureTest, refuses_a_changed_trusted_comment) {
    auto text = with_line(signature_text("prehashed"), 2, "trusted comment: brindlewick 9.9.9");
    EXPECT_EQ(message_of(verify_signature(package(), base64::encode(text), key())),
              signature_verification_failed);
}

TEST_F(SignatureTest, refuses_other_algorithms_and_malformed_files) {
    auto text = signature_text("prehashed");
    auto binary = *base64::decode(line_of(text, 1));
    binary[1] = 'X';
    auto other_algorithm = with_line(text, 1, base64::encode(binary));
    EXPECT_EQ(message_of(verify_signature(package(), base64::encode(other_algorithm), key())),
              unexpected_signature_algorithm);

    const std::string malformed[] = {
        with_line(text, 2, "not a trusted comment"),
        with_line(text, 3, base64::encode("short")),
        with_line(text, 1, base64::encode(binary.substr(0, 73))),
        line_of(text, 0) + "\n" + line_of(text, 1) + "\n",
        "",
    };
    for (const auto& bad : malformed) {
        EXPECT_EQ(message_of(verify_signature(package(), base64::encode(bad), key())),
                  invalid_minisign_encoding)
            << bad;
    }
    auto pub = read_file(s_dir->path() / "key.pub");
    EXPECT_EQ(message_of(verify_signature(package(), signature("prehashed"),
                                          base64::encode(line_of(pub, 0) + "\n"))),
              invalid_minisign_encoding);
}

TEST_F(SignatureTest, gives_the_decoder_text_for_values_that_are_not_base64) {
    EXPECT_EQ(message_of(verify_signature(package(), "not base64", key())),
              "Invalid symbol 32, offset 3.");
    EXPECT_EQ(message_of(verify_signature(package(), signature("prehashed"), "abcde")),
              "Invalid input length: 5");
    auto inner_line_broken = with_line(signature_text("prehashed"), 3, "AAAA!");
    EXPECT_EQ(message_of(verify_signature(package(), base64::encode(inner_line_broken), key())),
              "Invalid symbol 33, offset 4.");
}

TEST_F(SignatureTest, names_a_signature_that_is_not_text) {
    auto not_text = base64::encode("\xff\xfe\x80 binary");
    auto result = verify_signature(package(), not_text, key());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message.starts_with("The signature " + not_text + " could not"))
        << result.error().message;
    EXPECT_NE(result.error().message.find("valid base64 string"), std::string::npos);
}

TEST(TrustedComment, a_release_comment_must_name_the_offered_version_and_platform) {
    const Offer offer{"0.2.0", {"linux-x86_64-app", "linux-x86_64"}};
    // (trusted comment, the outcome)
    const std::pair<std::string, std::string_view> cases[] = {
        {"brindlewick 0.2.0 linux-x86_64 Brindlewick-0.2.0-linux-x86_64.tar.gz", "(success)"},
        {"brindlewick v0.2.0 linux-x86_64-app B.tar.gz", "(success)"},
        {"brindlewick 0.1.0 linux-x86_64 Brindlewick-0.1.0-linux-x86_64.tar.gz",
         signed_for_another_version},
        {"brindlewick 0.2.0+2 linux-x86_64 B.tar.gz", signed_for_another_version},
        {"brindlewick 0.2.0-rc.1 linux-x86_64 B.tar.gz", signed_for_another_version},
        {"brindlewick 0.2.0 linux-x86_64 My%20Build-0.2.0%25.tar.gz", "(success)"},
        {"brindlewick 0.2.0 linux-aarch64 B.tar.gz", signed_for_another_platform},
        {"brindlewick 0.2.0 linux B.tar.gz", signed_for_another_platform},
        // A comment that claims the release form but does not read as one is
        // refused: a file name with a space must not unbind the version.
        {"brindlewick 0.1.0 linux-x86_64 My Build-0.1.0-linux-x86_64.tar.gz",
         malformed_release_comment},
        {"brindlewick not-a-version linux-x86_64 B.tar.gz", malformed_release_comment},
        {"brindlewick 1.2.0", malformed_release_comment},
        {"brindlewick", malformed_release_comment},
        {"brindlewick  0.1.0 linux-x86_64 B.tar.gz", malformed_release_comment},
        {"brindlewick 0.2.0 linux-x86_64 B.tar.gz ", malformed_release_comment},
        {"brindlewick 0.2.0 linux-x86_64 B%2.tar.gz", malformed_release_comment},
        {"brindlewick 0.2.0 linux-x86_64 B%zz.tar.gz", malformed_release_comment},
        {"brindlewick 0.2.0 linux-x86_64 B\xc3\xa9.tar.gz", malformed_release_comment},
        // Other forms say nothing about the offer.
        {"timestamp:1734336000\tfile:Brindlewick.tar.gz\thashed", "(success)"},
        {"brindlewickx 0.1.0 linux-x86_64 B.tar.gz", "(success)"},
        {"", "(success)"},
    };
    for (const auto& [comment, outcome] : cases) {
        EXPECT_EQ(message_of(check_trusted_comment(comment, offer)), outcome) << comment;
    }
    EXPECT_EQ(message_of(check_trusted_comment("brindlewick 0.2.0 linux-x86_64 B.tar.gz",
                                               Offer{"0.2.0", {}})),
              signed_for_another_platform);
}

TEST_F(SignatureTest, an_offered_package_is_checked_against_its_signed_comment) {
    const auto& dir = s_dir->path();
    sh("minisign -S -s " + quoted(dir / "key.sec") +
       " -t 'brindlewick 0.1.5 linux-x86_64 Brindlewick-0.1.5-linux-x86_64.tar.gz' -m " +
       quoted(dir / "package.tar.gz") + " -x " + quoted(dir / "release.minisig") + " >/dev/null");
    const auto release = signature("release");
    EXPECT_EQ(message_of(verify_offered_package(package(), release, key(),
                                                Offer{"0.1.5", {"linux-x86_64"}})),
              "(success)");
    EXPECT_EQ(message_of(verify_offered_package(package(), release, key(),
                                                Offer{"0.2.0", {"linux-x86_64"}})),
              signed_for_another_version);
    // The signature still comes first: a forged comment never gets this far.
    EXPECT_EQ(message_of(verify_offered_package(package() + "x", release, key(),
                                                Offer{"0.1.5", {"linux-x86_64"}})),
              signature_verification_failed);
    // A package signed with plain minisign is accepted as before.
    EXPECT_EQ(message_of(verify_offered_package(package(), signature("prehashed"), key(),
                                                Offer{"0.2.0", {"linux-x86_64"}})),
              "(success)");
}

}  // namespace
}  // namespace bw::updater
