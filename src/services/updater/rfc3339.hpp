#pragma once

// Date-times in the form of RFC 3339 ("2026-12-16T06:45:00Z",
// "2026-12-16T08:45:00.5+02:00"), read strictly and written back in one
// canonical form.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace bw::updater::rfc3339 {

struct DateTime {
    int year = 0;  // 0 to 9999
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;  // 60 only for a leap second
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0;  // east of UTC

    bool operator==(const DateTime&) const = default;
};

// Fails with a reason that names the faulty part, never quoting the text.
Result<DateTime> parse(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS", the fraction without trailing zeros when there is
// one, then "Z" for UTC or the offset as "+HH:MM". Fails for values that no
// parse gives (a year beyond 9999, an offset of a day or more).
Result<std::string> format(const DateTime& value);

}  // namespace bw::updater::rfc3339
