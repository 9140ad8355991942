// Z85, the text of the invoke key. Any bytes whose length is a multiple of
// four encode to five alphabet characters per four bytes, and decoding that
// text by the ZeroMQ rules gives the bytes back; other lengths are refused.

#include <optional>
#include <span>

#include "check.hpp"
#include "support/z85.hpp"

namespace {

constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// The decoder of the ZeroMQ reference: nothing for a character outside the
// alphabet, a length that is not a multiple of five or a group past 2^32 - 1.
std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 5 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 5) {
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < 5; ++k) {
            const std::size_t digit = alphabet.find(text[i + k]);
            if (digit == std::string_view::npos)
                return std::nullopt;
            value = value * 85 + digit;
        }
        if (value > 0xffffffffu)
            return std::nullopt;
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>(value >> shift & 0xff));
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto encoded = bw::z85::encode(std::span<const std::uint8_t>(data, size));
    if (size % 4 != 0) {
        FUZZ_CHECK(!encoded.ok());
        return 0;
    }
    FUZZ_CHECK(encoded.ok());
    FUZZ_CHECK(encoded->size() == size / 4 * 5);
    FUZZ_CHECK(encoded->find_first_not_of(alphabet) == std::string::npos);
    const auto decoded = decode(*encoded);
    FUZZ_CHECK(decoded && *decoded == bw::fuzz::text_of(data, size));

    // The other way: a text that decodes encodes back to itself.
    if (const auto bytes = decode(bw::fuzz::text_of(data, size))) {
        const auto again = bw::z85::encode(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        FUZZ_CHECK(again.ok() && *again == bw::fuzz::text_of(data, size));
    }
    return 0;
}
