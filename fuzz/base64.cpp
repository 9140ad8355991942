// Strict Base64, the form of update signatures and the signing key. A text
// the decoder accepts is the one encoding of its bytes (it re-encodes to
// itself); any bytes encode to a text that decodes to them; refusals carry one
// of the documented messages.

#include "services/updater/base64.hpp"
#include "check.hpp"

namespace base64 = bw::updater::base64;

namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = bw::fuzz::text_of(data, size);

    const auto decoded = base64::decode(input);
    if (decoded) {
        FUZZ_CHECK(base64::encode(*decoded) == input);
        FUZZ_CHECK(decoded->size() == input.size() / 4 * 3 - (input.ends_with("==") ? 2 : 0) -
                                          (input.ends_with("=") && !input.ends_with("==") ? 1 : 0));
    } else {
        const std::string& message = decoded.error().message;
        FUZZ_CHECK(starts_with(message, "Invalid symbol ") ||
                   starts_with(message, "Invalid input length: ") || message == "Invalid padding" ||
                   starts_with(message, "Invalid last symbol "));
    }

    const std::string encoded = base64::encode(input);
    FUZZ_CHECK(encoded.size() == (input.size() + 2) / 3 * 4);
    const auto back = base64::decode(encoded);
    FUZZ_CHECK(back.ok() && *back == input);
    return 0;
}
