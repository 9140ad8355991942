/*
 * Checks that JSON nesting is counted by brackets outside string literals, and that text which is
 * too deep or malformed comes back from parsing as an error result.
 */
#include "support/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bw::json {
namespace {

std::string nested(std::size_t depth, std::string inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(Json, nesting_is_counted_outside_strings_only) {
    const struct {
        std::string text;
        bool deeper_than_two;
    } cases[] = {
        {"[[1]]", false},
        {"[[[1]]]", true},
        {R"({"a":{"b":[]}})", true},
        {R"({"a":{"b":1}})", false},
        {R"(["[[[[", "{{{{"])", false},
        {R"(["\"[[[[", "\\"])", false},
        {R"(["\\", [[]]])", true},
        {"[]]]][[", false},
    };
    // In the row with an escaped backslash, the quote after it closes the string, so the brackets
    // behind it count: 1 for the outer array plus 2 makes 3, deeper than 2.
    for (const auto& c : cases) {
        EXPECT_EQ(nests_deeper_than(c.text, 2), c.deeper_than_two) << c.text;
    }
}

TEST(Json, parse_refuses_text_deeper_than_the_limit_and_reads_the_rest) {
    EXPECT_TRUE(parse(nested(max_depth, "1")).ok());
    const auto deep = parse(nested(max_depth + 1, "1"));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().message, "JSON nests deeper than 128 levels");
    EXPECT_FALSE(parse(nested(1'000'000)).ok());

    const auto broken = parse("{nope");
    ASSERT_FALSE(broken.ok());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(broken.error().message.rfind("[json.exception.parse_error", 0), 0U);
    EXPECT_EQ(*parse(R"({"a":[1,"]]"]})"), Json::parse(R"({"a":[1,"]]"]})"));
}

}  // namespace
}  // namespace bw::json
