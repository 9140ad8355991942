/*
 * Checks that UTF-8 validation accepts embedded NUL bytes but no malformed sequence, and that
 * repairing text yields valid UTF-8 with the good parts unchanged.
 */
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Utf8, validity_counts_nul_bytes_as_text_and_refuses_malformed_sequences) {
    // The s suffix keeps the bytes behind a NUL, which a conversion from a plain literal would cut
    // off.
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"/home/ana\0\0/usr/bin/brindlewick"s, true},
        {"caf\xC3\xA9 \xF0\x9F\x94\x97", true},
        {"\xFF", false},
        {"a\0\xC3"s, false},          // cut short before a NUL
        {"\xC0\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bw::utf8::is_valid(c.bytes), c.valid) << c.bytes;
    }
}

TEST(Utf8, make_valid_replaces_each_bad_sequence_and_keeps_the_rest) {
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(bw::utf8::make_valid("caf\xC3\xA9"), "caf\xC3\xA9");
    // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
    EXPECT_EQ(bw::utf8::make_valid("a\xFF"
                                   "b"),
              "a" + replacement + "b");
    EXPECT_EQ(bw::utf8::make_valid("\xFF\xFE"), replacement + replacement);
    EXPECT_EQ(bw::utf8::make_valid("x\0\xFF"s), "x\0"s + replacement);
    EXPECT_TRUE(bw::utf8::is_valid(bw::utf8::make_valid("\xC3(\xE2\x82")));
}

}  // namespace
