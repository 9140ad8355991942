/*
 * Turns the JSON or raw bytes of a page's command call into typed arguments, and builds the
 * answers that go back. Args looks a key up in the body, the internal convert checks and converts
 * the value found there, and a failure comes back as an error worded through Args::invalid rather
 * than as a thrown JSON exception. The InvokeResponse factories set the kind together with its
 * payload, turning Json values into text through dump. Header ordering and key conversion fold
 * ASCII letters only, independent of the locale.
 */
#include "shell/invoke.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

namespace bw::shell {

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Handlers may put any text into an error; invalid UTF-8 must not make the
// writer throw, so it is replaced.
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// This and the next two helpers give only the REASON part of a message; Args::invalid puts the key
// and command in front.
std::string reason_missing(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string reason_bytes(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

std::string reason_no_name(std::string_view command) {
    return "command " + std::string(command) +
           " has an argument with no name with a non-optional value";
}

std::string out_of_range(const Json& value, std::string_view type) {
    return "number " + dump(value) + " is out of range for " + std::string(type);
}

std::string not_integer(const Json& value) {
    return "number " + dump(value) + " is not an integer";
}

// Converts one JSON value. The JSON reader's conversions are used where they
// refuse a mismatch; integers get stricter checks because the reader would
// silently truncate floats and wrap large numbers.
template <class T>
Result<T> convert(const Json& value) {
    using Limits = std::numeric_limits<T>;
    // The reader's get throws on a type mismatch, such as a string read as a bool; the catch below
    // turns that into an error carrying the reader's own text.
    try {
        if constexpr (std::is_same_v<T, Json>) {
            return value;
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> ||
                             std::is_same_v<T, double>) {
            // The standard type traits count bool as unsigned and double as signed, so both must
            // be handled before the integer branches.
            return value.get<T>();
        } else if constexpr (std::is_signed_v<T>) {
            // This tests how the number is stored, not its value, so 2.0 is refused just like 2.5.
            if (value.is_number_float()) {
                return make_error(not_integer(value));
            }
            // Parsed non-negative integers are stored as unsigned, so 9223372036854775808 arrives
            // here and is refused, being one above the signed maximum. Negative numbers, and
            // values that are not numbers, go on to the get below.
            if (value.is_number_unsigned()) {
                const auto v = value.get<std::uint64_t>();
                if (v > static_cast<std::uint64_t>(Limits::max())) {
                    return make_error(out_of_range(value, "a signed 64-bit integer"));
                }
                return static_cast<T>(v);
            }
            return value.get<T>();
        } else {
            static_assert(std::is_unsigned_v<T>);
            const char* type_name =
                sizeof(T) == 4 ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer";
            if (value.is_number_float()) {
                return make_error(not_integer(value));
            }
            // is_number_integer is true for both storage kinds, so the second test leaves only
            // signed storage. The sign must be checked before the cast, or -1 would turn into the
            // largest 64-bit value.
            if (value.is_number_integer() && !value.is_number_unsigned()) {
                const auto v = value.get<std::int64_t>();
                if (v < 0) {
                    return make_error(out_of_range(value, type_name));
                }
                if (static_cast<std::uint64_t>(v) > Limits::max()) {
                    return make_error(out_of_range(value, type_name));
                }
                return static_cast<T>(v);
            }
            // Reads at full width first and narrows after the check: for a 32-bit target,
            // 4294967296 is refused instead of wrapping to 0.
            const auto v = value.get<std::uint64_t>();
            if (v > Limits::max()) {
                return make_error(out_of_range(value, type_name));
            }
            return static_cast<T>(v);
        }
    } catch (const Json::exception& e) {
        return make_error(e.what());
    }
}

}  // namespace

// Names that differ only in ASCII case are equivalent, so a Headers map holds one entry for
// "Accept" and "accept".
bool HeaderLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return ascii_lower(x) < ascii_lower(y);
    });
}

InvokeResponse InvokeResponse::ok(const Json& value) {
    return ok_raw_json(dump(value));
}

// The text is taken as it stands, without parsing, so the caller must pass one complete JSON
// value.
InvokeResponse InvokeResponse::ok_raw_json(std::string json_text) {
    InvokeResponse response;
    response.kind = Kind::ok_json;
    response.json = std::move(json_text);
    return response;
}

InvokeResponse InvokeResponse::ok_raw(Bytes bytes) {
    InvokeResponse response;
    response.kind = Kind::ok_bytes;
    // A new response starts with the text "null", which has no place beside a bytes payload.
    response.json.clear();
    response.bytes = std::move(bytes);
    return response;
}

// Wrapping the message in a Json string makes the writer add the quotes and escapes.
InvokeResponse InvokeResponse::fail(const std::string& message) {
    return fail_value(Json(message));
}

InvokeResponse InvokeResponse::fail_value(const Json& value) {
    InvokeResponse response;
    response.kind = Kind::error;
    response.json = dump(value);
    return response;
}

Args::Args(const Invocation& call) : m_command(call.command), m_body(&call.body) {}

Args::Args(std::string command, const InvokeBody& body)
    : m_command(std::move(command)), m_body(&body) {}

// With key "label", command "show" and a missing value, the text is: invalid args `label` for
// command `show`: command show missing required key label.
Error Args::invalid(std::string_view key, std::string_view reason) const {
    return make_error("invalid args `" + std::string(key) + "` for command `" + m_command +
                      "`: " + std::string(reason));
}

template <class T>
Result<T> Args::required(std::string_view key) const {
    if (key.empty()) {
        return invalid(key, reason_no_name(m_command));
    }
    const Json* body = std::get_if<Json>(m_body);
    if (body == nullptr) {
        return invalid(key, reason_bytes(m_command, key));
    }
    // A body that is an array, a plain value or null has no keys, so it reports the key as
    // missing.
    if (!body->is_object()) {
        return invalid(key, reason_missing(m_command, key));
    }
    const auto it = body->find(key);
    if (it == body->end()) {
        return invalid(key, reason_missing(m_command, key));
    }
    // A null value counts as present here: T = Json accepts it, while the other types answer a
    // conversion error.
    auto converted = convert<T>(*it);
    if (!converted) {
        return invalid(key, converted.error().message);
    }
    return std::move(converted).value();
}

template <class T>
Result<std::optional<T>> Args::optional(std::string_view key) const {
    const Json* body = std::get_if<Json>(m_body);
    if (body == nullptr || !body->is_object()) {
        return std::optional<T>{};
    }
    const auto it = body->find(key);
    if (it == body->end() || it->is_null()) {
        return std::optional<T>{};
    }
    // A value that is present but of the wrong type is still an error, not an absent argument.
    auto converted = convert<T>(*it);
    if (!converted) {
        return invalid(key, converted.error().message);
    }
    return std::optional<T>{std::move(converted).value()};
}

// The template bodies are visible only in this file, so a new value type needs its instantiations
// here and the matching extern declarations in the header, or callers fail to link.
template Result<bool> Args::required<bool>(std::string_view) const;
template Result<std::int64_t> Args::required<std::int64_t>(std::string_view) const;
template Result<std::uint64_t> Args::required<std::uint64_t>(std::string_view) const;
template Result<std::uint32_t> Args::required<std::uint32_t>(std::string_view) const;
template Result<double> Args::required<double>(std::string_view) const;
template Result<std::string> Args::required<std::string>(std::string_view) const;
template Result<Json> Args::required<Json>(std::string_view) const;
template Result<std::optional<bool>> Args::optional<bool>(std::string_view) const;
template Result<std::optional<std::int64_t>> Args::optional<std::int64_t>(std::string_view) const;
template Result<std::optional<std::uint64_t>> Args::optional<std::uint64_t>(std::string_view) const;
template Result<std::optional<std::uint32_t>> Args::optional<std::uint32_t>(std::string_view) const;
template Result<std::optional<double>> Args::optional<double>(std::string_view) const;
template Result<std::optional<std::string>> Args::optional<std::string>(std::string_view) const;
template Result<std::optional<Json>> Args::optional<Json>(std::string_view) const;

std::string to_lower_camel(std::string_view snake) {
    std::string out;
    out.reserve(snake.size());
    bool word_start = false;
    for (const char c : snake) {
        if (c == '_') {
            // Leading underscores are dropped without starting a word, and repeated ones count
            // once: "_set__badge" gives "setBadge".
            word_start = !out.empty();
            continue;
        }
        // Letters inside a word are lowered, so input already in camel case loses its capitals:
        // "eventId" becomes "eventid".
        out.push_back(word_start ? ascii_upper(c) : ascii_lower(c));
        word_start = false;
    }
    return out;
}

}  // namespace bw::shell
