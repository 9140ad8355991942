/*
 * Checks the base64 decoder against fixed texts and the encoder against the decoder. Only the
 * standard alphabet with full padding is accepted, and the faults are told apart by their
 * messages. Random bytes of each length below 70 then go through both directions and must come
 * back unchanged.
 */
#include "services/updater/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace bw::updater {
namespace {

TEST(Base64, decodes_canonical_text_and_names_each_fault) {
    struct Case {
        const char* text;
        const char* decoded;  // nullptr when decoding fails
        const char* error;
    };
    // Symbols are reported by byte value, so 45 is the hyphen, which belongs to the URL-safe
    // alphabet. A last symbol is faulty when bits that decoding drops are set: in Zg== the g is
    // 32, or 100000, with four low bits of zero, while h is 100001. Zm9vY leaves a single symbol
    // of six bits, too few for a byte.
    const Case cases[] = {
        {"", "", nullptr},
        {"Zg==", "f", nullptr},
        {"Zm8=", "fo", nullptr},
        {"Zm9v", "foo", nullptr},
        {"+/+/", "\xfb\xff\xbf", nullptr},
        {"Zm9v!", nullptr, "Invalid symbol 33, offset 4."},
        {"Zm 9v", nullptr, "Invalid symbol 32, offset 2."},
        {"Zm9v\n", nullptr, "Invalid symbol 10, offset 4."},
        {"Zm-_", nullptr, "Invalid symbol 45, offset 2."},
        {"Zg=a", nullptr, "Invalid symbol 61, offset 2."},
        {"=Zg=", nullptr, "Invalid symbol 61, offset 0."},
        {"Zm9vZ===", nullptr, "Invalid symbol 61, offset 5."},
        {"Zm9vY", nullptr, "Invalid input length: 5"},
        {"Z", nullptr, "Invalid input length: 1"},
        {"Zg", nullptr, "Invalid padding"},
        {"Zg=", nullptr, "Invalid padding"},
        {"Zm8", nullptr, "Invalid padding"},
        {"Zg===", nullptr, "Invalid padding"},
        {"Zh==", nullptr, "Invalid last symbol 104, offset 1."},
        {"Zm9=", nullptr, "Invalid last symbol 57, offset 2."},
    };
    for (const auto& c : cases) {
        auto decoded = base64::decode(c.text);
        // The pointer is tested and not the text, because an empty decoded text is a success with
        // no bytes.
        if (c.decoded != nullptr) {
            ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error().message;
            EXPECT_EQ(*decoded, c.decoded) << c.text;
        } else {
            ASSERT_FALSE(decoded.ok()) << c.text;
            EXPECT_EQ(decoded.error().message, c.error) << c.text;
        }
    }
}

TEST(Base64, round_trips_every_length_and_byte) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // The lengths cover each remainder modulo three, and so texts with no, one and two padding
    // signs.
    for (std::size_t length = 0; length < 70; ++length) {
        std::string bytes(length, '\0');
        for (auto& byte : bytes) {
            byte = static_cast<char>(random() & 0xff);
        }
        auto text = base64::encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        auto decoded = base64::decode(text);
        ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().message;
        EXPECT_EQ(*decoded, bytes);
    }
}

}  // namespace
}  // namespace bw::updater
