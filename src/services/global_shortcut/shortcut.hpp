#pragma once

// Shortcut texts ("CommandOrControl+Shift+K") read into a set of modifiers and
// one key, with the id and canonical text pages see.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "support/result.hpp"

namespace bw::global_shortcut {

inline constexpr std::uint32_t modifier_alt = 1;
inline constexpr std::uint32_t modifier_control = 8;
inline constexpr std::uint32_t modifier_shift = 512;
inline constexpr std::uint32_t modifier_super = 8192;

struct Shortcut {
    std::uint32_t modifiers = 0;
    std::uint8_t key = 0;
    // The key's W3C KeyboardEvent code value ("KeyK").
    std::string code;

    // The modifier mask shifted left by 16 bits, plus the key value.
    std::uint32_t id() const { return (modifiers << 16) + key; }
    // "shift+", "control+", "alt+", "super+" for the modifiers held, in this
    // order, then the key's code: "shift+super+KeyK".
    std::string text() const;
    platform::HotKey hot_key() const;
};

// Reads a shortcut text. Errors are the page-facing messages.
Result<Shortcut> parse(std::string_view text);

}  // namespace bw::global_shortcut
