/*
 * Encodes bytes as Z85 text by repeated division by 85, refusing input that does not divide into
 * whole groups, so the loop can read four bytes at each step.
 */
#include "support/z85.hpp"

#include <string_view>

namespace bw::z85 {

namespace {

constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(alphabet.size() == 85);

}  // namespace

Result<std::string> encode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 4 != 0) {
        return make_error("Z85 input length must be a multiple of 4, got " +
                          std::to_string(bytes.size()) + " bytes");
    }
    std::string text;
    text.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = std::uint32_t{bytes[i]} << 24 | std::uint32_t{bytes[i + 1]} << 16 |
                              std::uint32_t{bytes[i + 2]} << 8 | std::uint32_t{bytes[i + 3]};
        char group[5];
        // Remainders come least significant first, so the group is filled from its end: bytes 0,
        // 0, 0, 86 give the value 86 and the text "00011". Five digits are enough because 85^5 is
        // 4437053125, above 2^32.
        for (int digit = 4; digit >= 0; --digit) {
            group[digit] = alphabet[value % 85];
            value /= 85;
        }
        text.append(group, sizeof group);
    }
    return text;
}

}  // namespace bw::z85
