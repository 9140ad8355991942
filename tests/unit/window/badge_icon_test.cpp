#include "window/badge_icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <limits>

namespace bw::window {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

platform::RgbaImage solid(std::uint32_t size, Pixel colour) {
    platform::RgbaImage image{size, size, {}};
    for (std::uint32_t i = 0; i < size * size; ++i)
        image.rgba.insert(image.rgba.end(), colour.begin(), colour.end());
    return image;
}

Pixel at(const platform::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * image.width + x) * 4;
    return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

constexpr Pixel blue = {0x20, 0x40, 0xC0, 0xFF};
constexpr Pixel red = {0xD9, 0x1E, 0x2B, 0xFF};
constexpr Pixel white = {0xFF, 0xFF, 0xFF, 0xFF};

std::size_t count_of(const platform::RgbaImage& image, Pixel colour) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            n += at(image, x, y) == colour;
    return n;
}

TEST(BadgeIcon, label_is_empty_at_zero_and_stops_at_99_plus) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {std::numeric_limits<std::int64_t>::min(), ""},
        {-1, ""},
        {0, ""},
        {1, "1"},
        {9, "9"},
        {10, "10"},
        {99, "99"},
        {100, "99+"},
        {std::numeric_limits<std::int64_t>::max(), "99+"},
    };
    for (const auto& [count, label] : cases)
        EXPECT_EQ(badge_label(count), label) << count;
}

TEST(BadgeIcon, without_a_count_the_icon_is_only_scaled) {
    const auto icon = solid(32, blue);
    for (std::uint32_t size : badge_icon_sizes) {
        const auto drawn = draw_badge(icon, size, "");
        ASSERT_EQ(drawn.rgba.size(), std::size_t{size} * size * 4) << size;
        EXPECT_EQ(count_of(drawn, blue), std::size_t{size} * size) << size;
    }
    // Half-transparent pixels keep their colour when averaged.
    auto half = solid(4, {0, 0, 0, 0});
    for (std::size_t i = 0; i < half.rgba.size(); i += 8)
        std::copy(blue.begin(), blue.end(), half.rgba.begin() + i);
    EXPECT_EQ(at(draw_badge(half, 2, ""), 0, 0), (Pixel{0x20, 0x40, 0xC0, 0x7F}));
}

TEST(BadgeIcon, the_count_sits_in_a_red_mark_in_the_top_right_corner_at_every_size) {
    const auto icon = solid(32, blue);
    for (std::uint32_t size : badge_icon_sizes) {
        for (const char* label : {"1", "42", "99+"}) {
            const auto drawn = draw_badge(icon, size, label);
            const std::uint32_t unit = std::max<std::uint32_t>(1, size / 16);
            // Red around white glyph pixels, all of it in the top rows.
            EXPECT_GT(count_of(drawn, red), 0u) << size << label;
            EXPECT_GT(count_of(drawn, white), 0u) << size << label;
            for (std::uint32_t y = 7 * unit; y < size; ++y)
                for (std::uint32_t x = 0; x < size; ++x)
                    ASSERT_EQ(at(drawn, x, y), blue) << size << label << " at " << x << "," << y;
            EXPECT_NE(at(drawn, size - 1 - unit, 3 * unit), blue) << size << label;
            EXPECT_EQ(at(drawn, 0, 0), blue) << size << label;
        }
        // More glyphs, more white: the labels are told apart.
        EXPECT_LT(count_of(draw_badge(icon, size, "1"), white),
                  count_of(draw_badge(icon, size, "99+"), white));
    }
}

TEST(BadgeIcon, an_icon_that_does_not_hold_its_pixels_gives_a_clear_square_with_the_mark) {
    platform::RgbaImage broken{32, 32, std::vector<std::uint8_t>(10, 0xFF)};
    const auto drawn = draw_badge(broken, 16, "3");
    EXPECT_EQ(at(drawn, 0, 15), (Pixel{0, 0, 0, 0}));
    EXPECT_GT(count_of(drawn, red), 0u);
    const auto all = badge_icons(platform::RgbaImage{}, 5);
    ASSERT_EQ(all.size(), std::size(badge_icon_sizes));
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].width, badge_icon_sizes[i]);
}

}  // namespace
}  // namespace bw::window
