// RFC 3339 dates of update manifests. A date that parses is written in the
// canonical form, which parses to the same value and is written the same way
// again.

#include "services/updater/rfc3339.hpp"
#include "check.hpp"

namespace rfc3339 = bw::updater::rfc3339;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = rfc3339::parse(bw::fuzz::text_of(data, size));
    if (!parsed) {
        FUZZ_CHECK(!parsed.error().message.empty());
        return 0;
    }
    const rfc3339::DateTime& value = *parsed;
    FUZZ_CHECK(value.month >= 1 && value.month <= 12 && value.day >= 1 && value.day <= 31);
    FUZZ_CHECK(value.hour <= 23 && value.minute <= 59 && value.second <= 60);
    FUZZ_CHECK(value.nanosecond < 1000000000u);
    const auto text = rfc3339::format(value);
    FUZZ_CHECK(text.ok());
    const auto again = rfc3339::parse(*text);
    FUZZ_CHECK(again.ok() && *again == value);
    const auto text_again = rfc3339::format(*again);
    FUZZ_CHECK(text_again.ok() && *text_again == *text);
    return 0;
}
