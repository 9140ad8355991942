/*
 * Converts bytes to Base64 text and back, six bits per symbol. Encoding indexes the alphabet
 * string directly, and decoding uses a reverse table built from that same string at compile time,
 * so the two directions cannot disagree. Decoding checks the whole text before it unpacks
 * anything, which lets the unpacking loop look symbols up without testing them.
 */
#include "services/updater/base64.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace bw::updater::base64 {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t not_a_symbol = 0xff;

// Filling with the marker first makes bytes outside the alphabet, "=" included, read as 0xff,
// which no symbol value (0 to 63) can equal.
constexpr std::array<std::uint8_t, 256> make_values() {
    std::array<std::uint8_t, 256> values{};
    values.fill(not_a_symbol);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return values;
}
constexpr std::array<std::uint8_t, 256> values = make_values();

Error invalid_symbol(std::string_view prefix, unsigned char symbol, std::size_t offset) {
    return make_error(std::string(prefix) + std::to_string(symbol) + ", offset " +
                      std::to_string(offset) + ".");
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += alphabet[group >> 6 & 63];
        text += alphabet[group & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left over. "M" (0x4D) gives the group 0x4D0000 and so "TQ==". The
        // second byte is read only when it exists.
        std::uint32_t group = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += rest == 2 ? alphabet[group >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

Result<std::string> decode(std::string_view text) {
    std::optional<std::size_t> first_padding;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '=') {
            // Padding may only follow the second or third symbol of a group.
            std::size_t in_group = (i - padding) % 4;
            if (!first_padding && in_group < 2) {
                return invalid_symbol("Invalid symbol ", byte, i);
            }
            if (!first_padding) {
                first_padding = i;
            }
            ++padding;
        } else if (first_padding) {
            // A symbol after padding is blamed on the first "=", so "QQ=A" reports byte 61 at
            // offset 2.
            return invalid_symbol("Invalid symbol ", '=', *first_padding);
        } else if (values[byte] == not_a_symbol) {
            return invalid_symbol("Invalid symbol ", byte, i);
        }
    }
    std::size_t symbols = text.size() - padding;
    // One symbol left over holds six bits, too few for a byte, so no padding could complete it.
    if (symbols % 4 == 1) {
        return make_error("Invalid input length: " + std::to_string(symbols));
    }
    // The length test catches "QQ" and "QQ=". The count catches "QQ======", whose length is a
    // multiple of four.
    if (text.size() % 4 != 0 || padding > 2) {
        return make_error("Invalid padding");
    }

    std::string bytes;
    bytes.reserve(symbols / 4 * 3 + 2);
    std::uint32_t group = 0;
    std::size_t filled = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        group = group << 6 | values[static_cast<unsigned char>(text[i])];
        if (++filled == 4) {
            bytes += static_cast<char>(group >> 16 & 0xff);
            bytes += static_cast<char>(group >> 8 & 0xff);
            bytes += static_cast<char>(group & 0xff);
            group = 0;
            filled = 0;
        }
    }
    if (filled > 0) {
        // Two symbols carry one byte and four spare bits, three carry two
        // bytes and two spare bits; spare bits must be zero.
        std::uint32_t spare_mask = filled == 2 ? 0x0f : 0x03;
        // In "QR==" the values 16 and 17 make the group 1041, whose low four bits are 1, so "R"
        // (82) at offset 1 is refused.
        if ((group & spare_mask) != 0) {
            std::size_t last = symbols - 1;
            return invalid_symbol("Invalid last symbol ", static_cast<unsigned char>(text[last]),
                                  last);
        }
        if (filled == 2) {
            bytes += static_cast<char>(group >> 4 & 0xff);
        } else {
            // Three symbols hold 18 bits; the shifts drop the two spare ones and take bits 17 to
            // 10, then 9 to 2.
            bytes += static_cast<char>(group >> 10 & 0xff);
            bytes += static_cast<char>(group >> 2 & 0xff);
        }
    }
    return bytes;
}

}  // namespace bw::updater::base64
