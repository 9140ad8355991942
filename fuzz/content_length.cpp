// The Content-Length of an update download. A length is read exactly when the
// value is a non-empty run of ASCII digits whose number fits 64 bits, and it
// is that number.

#include <limits>

#include "check.hpp"
#include "services/updater/download.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value = bw::fuzz::text_of(data, size);
    const auto length = bw::updater::content_length(value);

    bool digits = !value.empty();
    bool fits = true;
    std::uint64_t expected = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (expected > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            fits = false;
        expected = expected * 10 + digit;
    }
    FUZZ_CHECK(length.has_value() == (digits && fits));
    if (length)
        FUZZ_CHECK(*length == expected);
    FUZZ_CHECK(!bw::updater::content_length(std::nullopt));
    return 0;
}
