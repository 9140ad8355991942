/*
 * Checks the reader and the writer of RFC 3339 timestamps together: accepted texts are parsed and
 * written back in one canonical form, faulty ones must fail with a message that names the part at
 * fault, and values set by hand outside the format's range must be refused by the writer.
 */
#include "services/updater/rfc3339.hpp"

#include <gtest/gtest.h>

namespace bw::updater::rfc3339 {
namespace {

TEST(Rfc3339, written_back_in_canonical_form) {
    // A zero offset of either sign becomes Z, while other offsets are kept and not converted to
    // UTC. Fractions lose their trailing zeros and are cut after nine digits, so .500 becomes .5
    // and .000 disappears. Second 60 is accepted as a leap second by its UTC time: 00:59:60+01:00
    // on 1 January is 23:59:60 UTC on 31 December.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-16T06:45:00Z", "2026-12-16T06:45:00Z"},
        {"2026-12-16t06:45:00z", "2026-12-16T06:45:00Z"},
        {"2026-12-16T06:45:00+00:00", "2026-12-16T06:45:00Z"},
        {"2026-12-16T06:45:00-00:00", "2026-12-16T06:45:00Z"},
        {"2026-12-16T08:45:00+02:00", "2026-12-16T08:45:00+02:00"},
        {"2026-12-16T01:15:00-05:30", "2026-12-16T01:15:00-05:30"},
        {"2026-12-16T06:45:00.500Z", "2026-12-16T06:45:00.5Z"},
        {"2026-12-16T06:45:00.000Z", "2026-12-16T06:45:00Z"},
        {"2026-12-16T06:45:00.123456789123Z", "2026-12-16T06:45:00.123456789Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
        {"2017-01-01T00:59:60+01:00", "2017-01-01T00:59:60+01:00"},
    };
    for (const auto& [text, canonical] : cases) {
        auto parsed = parse(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
        auto written = format(*parsed);
        ASSERT_TRUE(written) << text;
        EXPECT_EQ(*written, canonical) << text;
    }
}

TEST(Rfc3339, faulty_texts_name_the_part) {
    // Second 60 at 06:45 is refused because no leap second falls there, 2023 is no leap year and
    // so has no 29 February, and a space at the end is not trimmed but counts as a fault.
    const std::pair<const char*, const char*> cases[] = {
        {"", "expected a four-digit year"},
        {"2026-13-01T00:00:00Z", "the month is out of range"},
        {"2023-02-29T00:00:00Z", "the day is out of range for its month"},
        {"2026-04-31T00:00:00Z", "the day is out of range for its month"},
        {"2026-12-16 06:45:00Z", "expected 'T' between the date and the time"},
        {"2026-12-16T24:00:00Z", "the hour is out of range"},
        {"2026-12-16T06:45:00", "expected 'Z' or an offset after the time"},
        {"2026-12-16T06:45:00.Z", "expected digits after the decimal point"},
        {"2026-12-16T06:45:00+0200", "expected ':' in the offset"},
        {"2026-12-16T06:45:00+24:00", "the offset hour is out of range"},
        {"2026-12-16T06:45:00Z ", "unexpected characters after the offset"},
        {"2026-12-16T06:45:60Z", "the seconds are out of range"},
        {"2026/12/16T06:45:00Z", "expected '-' after the year"},
    };
    for (const auto& [text, reason] : cases) {
        auto parsed = parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message, reason) << text;
    }
}

TEST(Rfc3339, values_no_parse_gives_cannot_be_written) {
    DateTime value;
    value.year = 10000;
    EXPECT_FALSE(format(value));
    // The year goes back into range so that it no longer causes the refusal. An offset of 1440
    // minutes is 24:00, one minute more than 23:59.
    value.year = 2026;
    value.offset_minutes = 1440;
    EXPECT_FALSE(format(value));
}

}  // namespace
}  // namespace bw::updater::rfc3339
