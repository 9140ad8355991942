/*
 * Turns version text into a Version, writes it back, and ranks two versions. Parsing is one pass
 * from left to right: Parser keeps a position that its helpers move forward, and the first failure
 * ends the run with its message. Both orders are built in layers, core numbers first and then
 * pre-release identifiers, and compare() goes on to build metadata only when precedence ties. The
 * comparison helpers return -1, 0 or 1, so each layer can pass its result straight up.
 */
#include "support/semver.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace bw::semver {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well; the parser stores no empty identifier, so that case needs a Version
// filled in by hand.
bool is_numeric(std::string_view identifier) {
    return std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// How a character is named in an error message: printable ASCII in quotes,
// anything else as its byte value.
std::string describe(char c) {
    // Taken as unsigned so that a byte above 0x7F is not negative where char is signed. A space
    // lies just below the quoted range and is named "byte 0x20".
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte <= 0x7e) {
        return std::string("character '") + c + "'";
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "byte 0x%02X", byte);
    return buffer;
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

// Compares two digit strings by numeric value, whatever their length.
int compare_numeric_value(std::string_view a, std::string_view b) {
    // With leading zeros gone, the longer text is the larger number and equal lengths compare
    // digit by digit: "007" against "10" becomes "7" against "10", lower by length. For text that
    // is all zeros the search gives npos, which min cuts to the full size, leaving empty text.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return sign(a.compare(b));
}

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    Result<Version> run() {
        if (m_text.empty()) {
            return make_error("empty string, expected a semantic version");
        }
        Version version;
        if (auto error = number("major version number", version.major)) {
            return *error;
        }
        if (auto error = dot_after("major version number")) {
            return *error;
        }
        if (auto error = number("minor version number", version.minor)) {
            return *error;
        }
        if (auto error = dot_after("minor version number")) {
            return *error;
        }
        if (auto error = number("patch version number", version.patch)) {
            return *error;
        }
        if (at_end()) {
            return version;
        }
        if (peek() == '-') {
            ++m_pos;
            if (auto error = identifiers(true, version.pre)) {
                return *error;
            }
        }
        // After a pre-release the position is at the end or at "+". In "1.2.3+b-1" the branch
        // above is not taken, so the hyphen is simply part of the build identifier.
        if (!at_end() && peek() == '+') {
            ++m_pos;
            if (auto error = identifiers(false, version.build)) {
                return *error;
            }
        }
        if (!at_end()) {
            return make_error("unexpected " + describe(peek()) + " after patch version number");
        }
        return version;
    }

private:
    using MaybeError = std::optional<Error>;

    bool at_end() const { return m_pos == m_text.size(); }
    char peek() const { return m_text[m_pos]; }

    // Reads one core number at the current position. An empty return means success, and `out` is
    // written only then.
    MaybeError number(const std::string& what, std::uint64_t& out) {
        if (at_end()) {
            return make_error("unexpected end of input while parsing " + what);
        }
        if (!is_digit(peek())) {
            return make_error("unexpected " + describe(peek()) + " while parsing " + what);
        }
        const std::size_t start = m_pos;
        std::uint64_t value = 0;
        bool overflow = false;
        while (!at_end() && is_digit(peek())) {
            const auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Checks before multiplying whether value * 10 + digit still fits. With value
            // 1844674407370955161 the digit 5 passes, as the bound is the same number, but for 6
            // the bound drops to 1844674407370955160 and the flag is set. The flag stays set while
            // value wraps, and a wrapped value is never stored.
            if (value > (UINT64_MAX - digit) / 10) {
                overflow = true;
            }
            value = value * 10 + digit;
            ++m_pos;
        }
        // A lone "0" passes and "01" does not. This comes before the overflow check, so a number
        // with both faults is reported for its leading zero.
        if (m_pos - start > 1 && m_text[start] == '0') {
            return make_error("invalid leading zero in " + what);
        }
        if (overflow) {
            return make_error("value of " + what + " exceeds 18446744073709551615");
        }
        out = value;
        return std::nullopt;
    }

    MaybeError dot_after(const std::string& what) {
        if (at_end()) {
            return make_error("unexpected end of input after " + what);
        }
        if (peek() != '.') {
            return make_error("unexpected " + describe(peek()) + " after " + what);
        }
        ++m_pos;
        return std::nullopt;
    }

    // Reads dot-separated identifiers up to the end, or for a pre-release up to "+".
    MaybeError identifiers(bool pre_release, std::vector<std::string>& out) {
        const std::string what = pre_release ? "pre-release identifier" : "build metadata";
        for (;;) {
            const std::size_t start = m_pos;
            while (!at_end() && is_identifier_char(peek())) {
                ++m_pos;
            }
            const std::string_view identifier = m_text.substr(start, m_pos - start);
            if (identifier.empty()) {
                // At the end, before a dot or, in a pre-release, before "+", an identifier is
                // missing, as in "1.0.0-", "1.0.0-a..b" and "1.0.0-+b". Anything else here is a
                // character that no identifier may hold.
                if (at_end() || peek() == '.' || (pre_release && peek() == '+')) {
                    return make_error("empty identifier segment in " + what);
                }
                return make_error("unexpected " + describe(peek()) + " in " + what);
            }
            // Only all-digit pre-release identifiers are refused: "01" fails, while "0", "0a" and
            // the build metadata "01" pass.
            if (pre_release && identifier.size() > 1 && identifier[0] == '0' &&
                is_numeric(identifier)) {
                return make_error("invalid leading zero in " + what);
            }
            out.emplace_back(identifier);
            if (at_end() || (pre_release && peek() == '+')) {
                return std::nullopt;
            }
            if (peek() != '.') {
                return make_error("unexpected " + describe(peek()) + " in " + what);
            }
            // Past a dot the loop needs another identifier, so the trailing dot in "1.0.0-a." ends
            // in the empty segment error.
            ++m_pos;
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

int compare_core(const Version& a, const Version& b) {
    if (a.major != b.major) {
        return a.major < b.major ? -1 : 1;
    }
    if (a.minor != b.minor) {
        return a.minor < b.minor ? -1 : 1;
    }
    if (a.patch != b.patch) {
        return a.patch < b.patch ? -1 : 1;
    }
    return 0;
}

// The identifier order shared by pre-release and build metadata: numeric
// before non-numeric, numbers by value, other text bytewise. Build metadata
// may carry leading zeros; between equal values the longer text is higher.
int compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        if (const int by_value = compare_numeric_value(a, b); by_value != 0) {
            return by_value;
        }
        // Keeps "1" and "01" apart, without which compare() would give zero for versions that
        // operator== calls different.
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? -1 : 1;
    }
    return sign(a.compare(b));
}

// The first pair that differs decides. If one list is the start of the other, the longer is
// higher, so "alpha" ranks below "alpha.1", and in compare() a version without build metadata
// ranks below the same one with it.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const int order = compare_identifier(a[i], b[i]); order != 0) {
            return order;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string join(const std::vector<std::string>& identifiers) {
    std::string text;
    for (const auto& identifier : identifiers) {
        if (!text.empty()) {
            text += '.';
        }
        text += identifier;
    }
    return text;
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
    return Parser(text).run();
}

std::string Version::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) {
        text += "-" + join(pre);
    }
    if (!build.empty()) {
        text += "+" + join(build);
    }
    return text;
}

int compare_precedence(const Version& a, const Version& b) {
    if (const int core = compare_core(a, b); core != 0) {
        return core;
    }
    // A version without a pre-release ranks above any pre-release of it.
    if (a.pre.empty() || b.pre.empty()) {
        // Must come before the list comparison, which would rank the empty list lowest instead of
        // highest.
        return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    }
    return compare_identifiers(a.pre, b.pre);
}

int compare(const Version& a, const Version& b) {
    if (const int precedence = compare_precedence(a, b); precedence != 0) {
        return precedence;
    }
    return compare_identifiers(a.build, b.build);
}

}  // namespace bw::semver
