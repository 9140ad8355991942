/*
 * Checks Z85 encoding against fixed vectors, and that input which does not fill whole groups of
 * four bytes is refused.
 */
#include "support/z85.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
};

TEST(Z85, encodes_groups_big_endian_with_the_zeromq_alphabet) {
    const Case cases[] = {
        // The ZeroMQ reference vector.
        {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},
        {{}, ""},
        {{0x00, 0x00, 0x00, 0x00}, "00000"},
        {{0x00, 0x00, 0x00, 0x54}, "0000#"},
        {{0x00, 0x00, 0x00, 0x55}, "00010"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
        // 85^4 - 1 and 85^4: the top digit moves only at the power of 85.
        {{0x03, 0x1C, 0x84, 0xB0}, "0####"},
        {{0x03, 0x1C, 0x84, 0xB1}, "10000"},
    };
    // Four bytes form one big-endian number written as five base-85 digits. 0x55 is 85, or 1 * 85
    // + 0, and gives "00010", while 84 still fits in the last digit as "#".
    for (const auto& c : cases) {
        const auto encoded = bw::z85::encode(c.bytes);
        ASSERT_TRUE(encoded.ok()) << c.text;
        EXPECT_EQ(*encoded, c.text);
    }
}

TEST(Z85, refuses_lengths_that_are_not_a_multiple_of_four) {
    // 5 and 17 contain full groups but leave one byte over.
    for (std::size_t length : {1u, 2u, 3u, 5u, 17u}) {
        const std::vector<std::uint8_t> bytes(length, 0x41);
        const auto encoded = bw::z85::encode(bytes);
        ASSERT_FALSE(encoded.ok()) << length;
        EXPECT_NE(encoded.error().message.find("multiple of 4"), std::string::npos);
    }
}

}  // namespace
