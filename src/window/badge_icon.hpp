#pragma once

// The unread count drawn on the tray icon, for tray hosts that show no
// tooltip: a red mark in the icon's top right corner holding the count, up to
// 99, then "99+". Pure drawing, no desktop.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace bw::window {

// The sizes, in pixels, of the square icons the tray offers its host.
inline constexpr std::uint32_t badge_icon_sizes[] = {16, 22, 24, 32, 48, 64};

// "" for a count of 0 or below, the digits up to 99, "99+" above.
std::string badge_label(std::int64_t count);

// `icon` scaled to `size` x `size`, with `label` drawn on it when it is not
// empty. An icon without pixels (or whose byte count does not match its size)
// gives a transparent square.
platform::RgbaImage draw_badge(const platform::RgbaImage& icon, std::uint32_t size,
                               const std::string& label);

// draw_badge at every size of badge_icon_sizes.
std::vector<platform::RgbaImage> badge_icons(const platform::RgbaImage& icon, std::int64_t count);

}  // namespace bw::window
