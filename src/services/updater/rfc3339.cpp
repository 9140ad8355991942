/*
 * Reads and writes RFC 3339 date-times. parse moves a Reader cursor once over the text from left
 * to right, checking each field's range as soon as it is read and stopping at the first fault with
 * a fixed reason. Checks that need several fields wait until those are known: the day needs year
 * and month, and a leap second needs the offset. format turns the same fields back into text,
 * giving one spelling where parse accepts several.
 */
#include "services/updater/rfc3339.hpp"

#include <cstdio>

namespace bw::updater::rfc3339 {
namespace {

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not, because a century must also
// divide by 400.
bool leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, as it indexes the table; parse checks that range before it calls this.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

// A cursor over the text that moves forward only. It views the caller's characters without copying
// them, so the text must outlive it.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // Exactly `digits` decimal digits.
    bool number(int digits, int& out) {
        // A failure midway leaves the digits already read consumed, so the caller cannot retry
        // from the same place; parse gives up at once instead.
        out = 0;
        for (int i = 0; i < digits; ++i) {
            if (m_at >= m_text.size() || m_text[m_at] < '0' || m_text[m_at] > '9')
                return false;
            out = out * 10 + (m_text[m_at++] - '0');
        }
        return true;
    }
    bool literal(char c) {
        // The cursor moves only on a match, which lets a caller try several characters in turn at
        // the same position, as parse does for "Z", "+" and "-".
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool literal_either(char a, char b) { return literal(a) || literal(b); }
    bool digit_next() const {
        return m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9';
    }
    // Checks no bounds: call it only after digit_next() or another test has shown that a character
    // is left.
    char take() { return m_text[m_at++]; }
    bool done() const { return m_at == m_text.size(); }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

Error reason(const char* text) {
    return make_error(text);
}

}  // namespace

Result<DateTime> parse(std::string_view text) {
    Reader in(text);
    DateTime value;
    if (!in.number(4, value.year))
        return reason("expected a four-digit year");
    if (!in.literal('-'))
        return reason("expected '-' after the year");
    if (!in.number(2, value.month))
        return reason("expected a two-digit month");
    if (value.month < 1 || value.month > 12)
        return reason("the month is out of range");
    if (!in.literal('-'))
        return reason("expected '-' after the month");
    if (!in.number(2, value.day))
        return reason("expected a two-digit day");
    if (value.day < 1 || value.day > days_in_month(value.year, value.month)) {
        return reason("the day is out of range for its month");
    }
    if (!in.literal_either('T', 't'))
        return reason("expected 'T' between the date and the time");
    if (!in.number(2, value.hour))
        return reason("expected a two-digit hour");
    if (value.hour > 23)
        return reason("the hour is out of range");
    if (!in.literal(':'))
        return reason("expected ':' after the hour");
    if (!in.number(2, value.minute))
        return reason("expected two-digit minutes");
    if (value.minute > 59)
        return reason("the minutes are out of range");
    if (!in.literal(':'))
        return reason("expected ':' after the minutes");
    if (!in.number(2, value.second))
        return reason("expected two-digit seconds");
    // 60 is let through for now, because whether it is a leap second depends on the offset, which
    // has not been read yet.
    if (value.second > 60)
        return reason("the seconds are out of range");
    if (in.literal('.')) {
        if (!in.digit_next())
            return reason("expected digits after the decimal point");
        // Counts the decimal places stored. Stopping at nine keeps the value at 999999999 or less,
        // which fits 32 bits however long the fraction is.
        int place = 0;
        while (in.digit_next()) {
            const int digit = in.take() - '0';
            // Digits past the nanosecond are read and dropped.
            if (place < 9) {
                value.nanosecond = value.nanosecond * 10 + static_cast<std::uint32_t>(digit);
                ++place;
            }
        }
        // Scales a short fraction to nanoseconds: ".5" is stored as 5 with one place, and eight
        // multiplications make it 500000000.
        for (; place < 9; ++place)
            value.nanosecond *= 10;
    }
    if (in.literal_either('Z', 'z')) {
        value.offset_minutes = 0;
    } else {
        int sign = 0;
        if (in.literal('+'))
            sign = 1;
        else if (in.literal('-'))
            sign = -1;
        else
            return reason("expected 'Z' or an offset after the time");
        int hours = 0;
        int minutes = 0;
        if (!in.number(2, hours))
            return reason("expected a two-digit offset hour");
        if (hours > 23)
            return reason("the offset hour is out of range");
        if (!in.literal(':'))
            return reason("expected ':' in the offset");
        if (!in.number(2, minutes))
            return reason("expected two-digit offset minutes");
        if (minutes > 59)
            return reason("the offset minutes are out of range");
        // The sign covers hours and minutes together, so "-05:30" gives -330. "+00:00" and
        // "-00:00" both give 0, the same as "Z".
        value.offset_minutes = sign * (hours * 60 + minutes);
    }
    if (!in.done())
        return reason("unexpected characters after the offset");
    if (value.second == 60) {
        // A leap second is inserted at the end of a UTC day only.
        const int utc_minutes =
            ((value.hour * 60 + value.minute - value.offset_minutes) % 1440 + 1440) % 1440;
        if (utc_minutes != 23 * 60 + 59)
            return reason("the seconds are out of range");
    }
    return value;
}

Result<std::string> format(const DateTime& value) {
    // Keeps the year to four digits and the offset within the 23:59 either way that parse can
    // produce.
    if (value.year < 0 || value.year > 9999 || value.offset_minutes <= -1440 ||
        value.offset_minutes >= 1440) {
        return make_error("the date cannot be written in RFC 3339 form");
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", value.year, value.month,
                  value.day, value.hour, value.minute, value.second);
    std::string text = buffer;
    if (value.nanosecond != 0) {
        std::snprintf(buffer, sizeof buffer, "%09u", static_cast<unsigned>(value.nanosecond));
        std::string fraction = buffer;
        // The nine-digit padding keeps leading zeros: 1000000 becomes "001000000" and then "001".
        // The loop must stop at some digit because the value is not zero.
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    if (value.offset_minutes == 0) {
        text += "Z";
    } else {
        // The sign is written separately, so the division needs a positive number: -90 gives
        // "-01:30", whereas dividing it directly would put minus signs on the parts.
        const int magnitude =
            value.offset_minutes < 0 ? -value.offset_minutes : value.offset_minutes;
        std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", value.offset_minutes < 0 ? '-' : '+',
                      magnitude / 60, magnitude % 60);
        text += buffer;
    }
    return text;
}

}  // namespace bw::updater::rfc3339
