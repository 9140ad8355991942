#include "window/badge_icon.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace bw::window {
namespace {

// Glyphs of 3 x 5 pixels, one row a number of three bits, the left column
// the highest bit.
constexpr std::array<std::array<std::uint8_t, 5>, 11> glyphs = {{
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 3, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 1, 1, 1},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
    {0, 2, 7, 2, 0},  // +
}};

constexpr std::array<std::uint8_t, 4> badge_colour = {0xD9, 0x1E, 0x2B, 0xFF};
constexpr std::array<std::uint8_t, 4> text_colour = {0xFF, 0xFF, 0xFF, 0xFF};

int glyph_index(char c) {
    return c == '+' ? 10 : c - '0';
}

bool usable(const platform::RgbaImage& icon) {
    return icon.width > 0 && icon.height > 0 &&
           icon.rgba.size() == std::size_t{icon.width} * icon.height * 4;
}

void put(platform::RgbaImage& image, std::uint32_t x, std::uint32_t y,
         const std::array<std::uint8_t, 4>& colour) {
    if (x >= image.width || y >= image.height)
        return;
    std::copy(colour.begin(), colour.end(),
              image.rgba.begin() + (std::size_t{y} * image.width + x) * 4);
}

// Box filter (or nearest pixel when enlarging): each target pixel averages
// the source pixels it covers, weighted by their alpha.
void scale_into(const platform::RgbaImage& icon, platform::RgbaImage& out) {
    const std::uint32_t size = out.width;
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            const std::uint32_t x0 = x * icon.width / size;
            const std::uint32_t y0 = y * icon.height / size;
            const std::uint32_t x1 = std::max(x0 + 1, (x + 1) * icon.width / size);
            const std::uint32_t y1 = std::max(y0 + 1, (y + 1) * icon.height / size);
            std::uint64_t sum[4] = {0, 0, 0, 0};
            std::uint64_t count = 0;
            for (std::uint32_t sy = y0; sy < y1; ++sy) {
                for (std::uint32_t sx = x0; sx < x1; ++sx) {
                    const std::uint8_t* p = &icon.rgba[(std::size_t{sy} * icon.width + sx) * 4];
                    for (int c = 0; c < 3; ++c)
                        sum[c] += std::uint64_t{p[c]} * p[3];
                    sum[3] += p[3];
                    ++count;
                }
            }
            std::uint8_t* q = &out.rgba[(std::size_t{y} * size + x) * 4];
            for (int c = 0; c < 3; ++c)
                q[c] = sum[3] ? static_cast<std::uint8_t>(sum[c] / sum[3]) : 0;
            q[3] = static_cast<std::uint8_t>(sum[3] / count);
        }
    }
}

}  // namespace

std::string badge_label(std::int64_t count) {
    if (count <= 0)
        return "";
    if (count > 99)
        return "99+";
    return std::to_string(count);
}

platform::RgbaImage draw_badge(const platform::RgbaImage& icon, std::uint32_t size,
                               const std::string& label) {
    platform::RgbaImage out{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4, 0)};
    if (size == 0)
        return out;
    if (usable(icon))
        scale_into(icon, out);
    if (label.empty())
        return out;

    // Glyphs grow with the icon; the mark is one glyph pixel wider than its
    // text on each side and as tall as a glyph plus one on each side.
    const std::uint32_t unit = std::max<std::uint32_t>(1, size / 16);
    const auto glyphs_count = static_cast<std::uint32_t>(label.size());
    const std::uint32_t text_width = (glyphs_count * 4 - 1) * unit;
    const std::uint32_t height = 7 * unit;
    const std::uint32_t width = std::max(height, text_width + 2 * unit);
    const std::uint32_t left = size > width ? size - width : 0;
    const std::uint32_t top = 0;

    // A pill: the corners are cut as quarter circles of half its height.
    const double radius = height / 2.0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double cy = y + 0.5 - radius;
            double cx = 0;
            if (x + 0.5 < radius)
                cx = x + 0.5 - radius;
            else if (x + 0.5 > width - radius)
                cx = x + 0.5 - (width - radius);
            if (cx * cx + cy * cy <= radius * radius)
                put(out, left + x, top + y, badge_colour);
        }
    }
    std::uint32_t pen = left + (width - text_width) / 2;
    for (char c : label) {
        const auto& glyph = glyphs[static_cast<std::size_t>(glyph_index(c))];
        for (std::uint32_t row = 0; row < 5; ++row) {
            for (std::uint32_t column = 0; column < 3; ++column) {
                if (!((glyph[row] >> (2 - column)) & 1))
                    continue;
                for (std::uint32_t dy = 0; dy < unit; ++dy) {
                    for (std::uint32_t dx = 0; dx < unit; ++dx)
                        put(out, pen + column * unit + dx, top + (row + 1) * unit + dy,
                            text_colour);
                }
            }
        }
        pen += 4 * unit;
    }
    return out;
}

std::vector<platform::RgbaImage> badge_icons(const platform::RgbaImage& icon, std::int64_t count) {
    const std::string label = badge_label(count);
    std::vector<platform::RgbaImage> icons;
    for (std::uint32_t size : badge_icon_sizes)
        icons.push_back(draw_badge(icon, size, label));
    return icons;
}

}  // namespace bw::window
