/*
 * Pins down the parsing, printing and ordering of semantic versions. Tables of text go through the
 * parser and are compared either with the expected parts or with the exact error message. The
 * ordering tests pass ascending lists to one shared checker together with the comparison under
 * test: one that ignores build metadata, or one that uses it to separate versions of equal
 * precedence. Equality is tested apart from both, since it looks at how the parts are written and
 * not just at their rank.
 */
#include "support/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bw::semver::Version;

// Parses text that the test expects to be valid. A failure is recorded without stopping the test,
// and a default Version is returned because a failed result holds no value to dereference.
Version version(const std::string& text) {
    auto parsed = Version::parse(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error().message);
    return parsed.ok() ? *parsed : Version{};
}

// Every pair in the list must be ordered as listed, both ways round.
void expect_strictly_increasing(const std::vector<std::string>& texts,
                                int (*order)(const Version&, const Version&)) {
    // Compares each text with itself and with all later ones, not just its neighbour, so an order
    // that is right step by step but not transitive is caught too. A list of n texts gives
    // n(n-1)/2 pairs.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Version a = version(texts[i]);
        EXPECT_EQ(order(a, a), 0) << texts[i];
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            const Version b = version(texts[j]);
            EXPECT_LT(order(a, b), 0) << texts[i] << " < " << texts[j];
            EXPECT_GT(order(b, a), 0) << texts[j] << " > " << texts[i];
        }
    }
}

TEST(Semver, parses_the_full_grammar_and_writes_it_back_unchanged) {
    struct Case {
        std::string text;
        Version expected;
    };
    // In "1.0.0--01" the first hyphen starts the pre-release and the second belongs to the
    // identifier "-01", which is therefore not numeric and may hold a leading zero. Build
    // identifiers such as "001" may have leading zeros in any case. The last row uses the largest
    // 64-bit unsigned value.
    const Case cases[] = {
        {"0.1.0", {0, 1, 0, {}, {}}},
        {"1.2.3-alpha.1+build.5", {1, 2, 3, {"alpha", "1"}, {"build", "5"}}},
        {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
        {"1.0.0-0A.is.legal", {1, 0, 0, {"0A", "is", "legal"}, {}}},
        {"1.0.0-alpha+001", {1, 0, 0, {"alpha"}, {"001"}}},
        {"1.0.0+0017.-", {1, 0, 0, {}, {"0017", "-"}}},
        {"1.0.0-0", {1, 0, 0, {"0"}, {}}},
        {"1.0.0--01", {1, 0, 0, {"-01"}, {}}},
        {"1.0.0-99999999999999999999999", {1, 0, 0, {"99999999999999999999999"}, {}}},
        {"18446744073709551615.0.18446744073709551615",
         {18446744073709551615u, 0, 18446744073709551615u, {}, {}}},
    };
    for (const auto& c : cases) {
        const auto parsed = Version::parse(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected) << c.text;
        // Identifiers are kept as text, so zeros and very long numbers must come back exactly as
        // they were read.
        EXPECT_EQ(parsed->to_string(), c.text);
    }
}

TEST(Semver, refuses_what_the_grammar_does_not_allow_and_says_why) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Messages quote a visible character but give a space or a non-ASCII byte in hex, and for a
    // multi-byte character they name just the first byte. 18446744073709551616 is one more than 64
    // bits can hold and must be refused, not wrapped to 0.
    const Case cases[] = {
        {"", "empty string, expected a semantic version"},
        {"1", "unexpected end of input after major version number"},
        {"1.2", "unexpected end of input after minor version number"},
        {"1.2.", "unexpected end of input while parsing patch version number"},
        {"v1.2.3", "unexpected character 'v' while parsing major version number"},
        {" 1.2.3", "unexpected byte 0x20 while parsing major version number"},
        {"1.2.3 ", "unexpected byte 0x20 after patch version number"},
        {"1.2.3.4", "unexpected character '.' after patch version number"},
        {"1.2.-3", "unexpected character '-' while parsing patch version number"},
        {"1,2.3", "unexpected character ',' after major version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.02.3", "invalid leading zero in minor version number"},
        {"1.2.00", "invalid leading zero in patch version number"},
        {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
        {"1.99999999999999999999.0", "value of minor version number exceeds 18446744073709551615"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
        {"1.2.3-+b", "empty identifier segment in pre-release identifier"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-rc.00", "invalid leading zero in pre-release identifier"},
        {"1.2.3-a_b", "unexpected character '_' in pre-release identifier"},
        {"1.2.3-\xC3\xA9", "unexpected byte 0xC3 in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3+a..b", "empty identifier segment in build metadata"},
        {"1.2.3+a+b", "unexpected character '+' in build metadata"},
        {"1.2.3+a-b.c/d", "unexpected character '/' in build metadata"},
    };
    for (const auto& c : cases) {
        const auto parsed = Version::parse(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error().message, c.message) << c.text;
    }
}

TEST(Semver, precedence_follows_the_standard_and_ignores_build_metadata) {
    // Numeric identifiers rank below alphanumeric ones and compare by value, so beta.2 comes
    // before beta.11. A longer list wins when its start is equal, and a pre-release comes before
    // its release.
    expect_strictly_increasing({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1",
                                "1.1.0", "1.10.0", "2.0.0-0", "2.0.0", "10.0.0"},
                               bw::semver::compare_precedence);
    // The middle number is 2^64, too large for a 64-bit integer, yet it must still rank by value:
    // above 9, where a plain text comparison would put it below.
    expect_strictly_increasing({"1.0.0-9", "1.0.0-18446744073709551616", "1.0.0-a"},
                               bw::semver::compare_precedence);
    EXPECT_EQ(bw::semver::compare_precedence(version("1.0.0+b"), version("1.0.0+a.a")), 0);
    EXPECT_EQ(bw::semver::compare_precedence(version("1.0.0-rc.1+1"), version("1.0.0-rc.1")), 0);
}

TEST(Semver, compare_ranks_build_metadata_between_equal_precedence) {
    // Build numbers compare by value first, and with equal values the one with more leading zeros
    // ranks higher: 0, 00, 1, 2, 10, 0010. Build metadata decides only after precedence, so
    // rc.1+zzz stays below 1.0.0.
    expect_strictly_increasing({"1.0.0-rc.1+zzz", "1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1",
                                "1.0.0+1.0", "1.0.0+2", "1.0.0+10", "1.0.0+0010", "1.0.0+A",
                                "1.0.0+a", "1.0.0+a.b", "1.0.0+b", "1.0.1", "1.0.1+0"},
                               bw::semver::compare);
}

TEST(Semver, update_decisions_between_running_and_offered_versions) {
    // Versions that differ only in build number still count as newer or older here, which
    // compare_precedence would report as equal.
    EXPECT_GT(bw::semver::compare(version("0.1.0+2"), version("0.1.0+1")), 0);
    EXPECT_EQ(bw::semver::compare(version("0.1.0"), version("0.1.0")), 0);
    EXPECT_LT(bw::semver::compare(version("0.0.9"), version("0.1.0")), 0);
    EXPECT_NE(version("0.0.9"), version("0.1.0"));
}

TEST(Semver, equality_covers_every_part_including_build) {
    EXPECT_EQ(version("1.2.3-rc.1+b.7"), version("1.2.3-rc.1+b.7"));
    // The builds 1 and 01 have the same numeric value but different text, so the versions are
    // unequal.
    EXPECT_NE(version("1.2.3+1"), version("1.2.3+01"));
    EXPECT_NE(version("1.2.3+1"), version("1.2.3"));
    EXPECT_NE(version("1.2.3-rc"), version("1.2.3"));
    EXPECT_NE(version("1.2.3"), version("1.2.4"));
}

}  // namespace
