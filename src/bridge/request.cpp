/*
 * Turns a page's command call into an InvokeRequest from either of two inputs, stopping with an
 * error at the first check that fails. On the scheme route, parse_scheme_head reads the URL and
 * headers and decides how the body is to be read, then parse_scheme_body adds the body;
 * parse_scheme_request chains the two. On the message route, parse_message takes everything from
 * one JSON text except the origin, which comes from the frame URL passed beside it. Both routes
 * share parse_origin, whose per-thread list of parsed URLs is the only state that changes between
 * calls.
 */
#include "bridge/request.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/names.hpp"
#include "support/decimal.hpp"
#include "support/json.hpp"

namespace bw::bridge {

namespace {

using shell::Headers;
using shell::Json;

constexpr std::string_view octet_stream = "application/octet-stream";
constexpr std::string_view json_type = "application/json";

// Space and tab pass as well as printable characters; other control bytes, DEL and anything from
// 0x80 up fail. The cast to unsigned keeps high bytes from comparing as negative where char is
// signed. An empty text passes.
bool is_visible_ascii(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (!((b >= 0x20 && b < 0x7f) || b == '\t')) {
            return false;
        }
    }
    return true;
}

// Leaves out "/", ";", "=", the double quote and white space, so read_token stops at exactly the
// separators that media_type_essence looks for.
bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void skip_space(std::string_view text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
}

// Moves `at` past the token and returns its length; 0 means that no token starts here, which
// callers treat as a syntax error.
std::size_t read_token(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && is_token_char(text[at])) {
        ++at;
    }
    return at - start;
}

// "type/subtype" in lower case, or nothing when `text` is no media type
// ("type/subtype" with optional "; name=value" parameters).
std::optional<std::string> media_type_essence(std::string_view text) {
    std::size_t at = 0;
    skip_space(text, at);
    const std::size_t type_start = at;
    if (read_token(text, at) == 0 || at >= text.size() || text[at] != '/') {
        return std::nullopt;
    }
    ++at;
    if (read_token(text, at) == 0) {
        return std::nullopt;
    }
    // Cut before the parameters are read, so they are checked for form but never reach the result:
    // "Application/JSON; charset=utf-8" gives "application/json".
    std::string essence(text.substr(type_start, at - type_start));
    for (char& c : essence) {
        c = ascii_lower(c);
    }
    skip_space(text, at);
    while (at < text.size()) {
        if (text[at] != ';') {
            return std::nullopt;
        }
        ++at;
        skip_space(text, at);
        // A ";" with nothing after it is accepted, so "text/plain;" still counts as a media type.
        if (at == text.size()) {
            break;
        }
        if (read_token(text, at) == 0 || at >= text.size() || text[at] != '=') {
            return std::nullopt;
        }
        ++at;
        if (at < text.size() && text[at] == '"') {
            ++at;
            while (at < text.size() && text[at] != '"') {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the value. This can carry `at` past the end of the text, which is why the check
                // after the loop uses >= and not ==.
                at += (text[at] == '\\') ? 2 : 1;
            }
            if (at >= text.size()) {
                return std::nullopt;
            }
            ++at;
        } else if (read_token(text, at) == 0) {
            return std::nullopt;
        }
        skip_space(text, at);
    }
    return essence;
}

// A decimal unsigned 32-bit number with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    // Only one sign is removed: "+7" is read as 7, while "++7" still hands "+7" to the decimal
    // parser.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    return decimal::parse_u32(text);
}

// The pointer refers into `headers`, so it holds only while that map is alive and the entry is
// neither changed nor erased.
const std::string* find_header(const Headers& headers, std::string_view name) {
    const auto it = headers.find(std::string(name));
    return it == headers.end() ? nullptr : &it->second;
}

// Keeps a missing header and one with unacceptable bytes apart, as each has its own error text.
// The value is copied, so the result stays good after the headers are moved into the request.
Result<std::string> string_header(const Headers& headers, std::string_view name) {
    const std::string* value = find_header(headers, name);
    if (value == nullptr) {
        return make_error("missing " + std::string(name) + " header");
    }
    if (!is_visible_ascii(*value)) {
        return make_error(std::string(name) + " header value must be a string");
    }
    return *value;
}

Result<std::uint32_t> id_header(const Headers& headers, std::string_view name) {
    auto text = string_header(headers, name);
    if (!text) {
        return text.error();
    }
    const auto id = parse_u32(*text);
    if (!id) {
        return make_error(std::string(name) + " header value must be a numeric string");
    }
    return *id;
}

// Returns -1 for anything but a hex digit; percent_decode tests for that before it combines two
// digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A "%" not followed by two hex digits is kept as it stands, and "+" is not turned into a space.
// The text is decoded once only: "%41%zz" gives "A%zz", and "%2541" gives "%41". The result can
// hold any byte, so it need not be valid UTF-8.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string_view path_of(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end != std::string_view::npos &&
        uri.substr(0, scheme_end).find('/') == std::string_view::npos) {
        const auto path_start = uri.find_first_of("/?#", scheme_end + 3);
        if (path_start == std::string_view::npos || uri[path_start] != '/') {
            return {};
        }
        uri.remove_prefix(path_start);
    }
    const auto end = uri.find_first_of("?#");
    return end == std::string_view::npos ? uri : uri.substr(0, end);
}

// A page sends the same origin with every request, so the last few parsed
// ones are kept per thread: parsing a URL costs more than the rest of a
// request's checks.
Result<url::Url> parse_origin(std::string_view text) {
    struct Entry {
        std::string text;
        url::Url parsed;
    };
    constexpr std::size_t kept = 4;
    // One list per thread, so no lock is needed.
    thread_local std::vector<Entry> recent;
    for (const Entry& entry : recent) {
        if (entry.text == text) {
            return entry.parsed;
        }
    }
    auto parsed = url::parse(text);
    if (parsed) {
        // Drops the entry that was added first; a hit does not move an entry back. Only successful
        // parses are stored, so an invalid text is parsed again each time and cannot push out a
        // good entry.
        if (recent.size() == kept) {
            recent.erase(recent.begin());
        }
        recent.push_back({std::string(text), *parsed});
    }
    return parsed;
}

Result<std::uint32_t> message_id(const Json& value, std::string_view field) {
    // Negative numbers and floating-point values fail the first test. The range is checked on the
    // 64-bit value before narrowing, so 4294967296 is refused and does not wrap to 0.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    return make_error("invalid value for `" + std::string(field) +
                      "`: expected an unsigned 32-bit integer, found " +
                      std::string(value.type_name()));
}

Result<std::string> message_string(const Json& value, std::string_view field) {
    if (!value.is_string()) {
        return make_error("invalid value for `" + std::string(field) +
                          "`: expected a string, found " + std::string(value.type_name()));
    }
    return value.get<std::string>();
}

// Null options, and null or absent members, leave the request's defaults as they are; a member of
// the wrong type fails the whole message. Headers are written one by one, so after an error the
// request may be partly filled and must be dropped, as parse_message does.
Result<void> read_options(const Json& options, InvokeRequest& request) {
    if (options.is_null()) {
        return success();
    }
    if (!options.is_object()) {
        return make_error("invalid value for `options`: expected an object, found " +
                          std::string(options.type_name()));
    }
    if (const auto headers = options.find("headers");
        headers != options.end() && !headers->is_null()) {
        if (!headers->is_object()) {
            return make_error("invalid value for `headers`: expected an object, found " +
                              std::string(headers->type_name()));
        }
        for (const auto& [name, value] : headers->items()) {
            if (!value.is_string()) {
                return make_error("invalid value for header `" + name +
                                  "`: expected a string, found " + std::string(value.type_name()));
            }
            request.headers.insert_or_assign(name, value.get<std::string>());
        }
    }
    if (const auto blocked = options.find("customProtocolIpcBlocked");
        blocked != options.end() && !blocked->is_null()) {
        if (!blocked->is_boolean()) {
            return make_error(
                "invalid value for `customProtocolIpcBlocked`: expected a boolean, found " +
                std::string(blocked->type_name()));
        }
        request.custom_protocol_ipc_blocked = blocked->get<bool>();
    }
    return success();
}

}  // namespace

// Walks the bytes by lead byte, narrowing the range allowed for the second byte where the lead
// requires it, and copies only complete sequences. For example, E2 82 41 has a valid start of two
// bytes, so it becomes one U+FFFD followed by "A".
std::string to_valid_utf8(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(bytes[i]);
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 could only start overlong forms, so they fall through to the last branch
        // together with stray continuation bytes and leads above F4.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F
            // would encode a surrogate.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // After F0, a second byte below 90 would be overlong; after F4, one above 8F would go
            // past U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            out.append(replacement);
            ++i;
            continue;
        }
        std::size_t valid = 1;
        while (valid < length && i + valid < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i + valid]);
            const unsigned char min = valid == 1 ? low : 0x80;
            const unsigned char max = valid == 1 ? high : 0xBF;
            if (b < min || b > max) {
                break;
            }
            ++valid;
        }
        if (valid == length) {
            out.append(bytes.substr(i, length));
        } else {
            out.append(replacement);
        }
        // Skips only the bytes that matched, so the byte that broke the sequence is looked at
        // again as a possible lead. `valid` starts at 1, so the loop always advances.
        i += valid;
    }
    return out;
}

std::string command_from_uri(std::string_view uri_path_or_url) {
    std::string_view path = path_of(uri_path_or_url);
    if (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    return to_valid_utf8(percent_decode(path));
}

Result<InvokeRequest> parse_scheme_request(std::string_view uri_path_or_url, const Headers& headers,
                                           shell::Bytes body) {
    // The explicit copy is a temporary, which selects the overload taking Headers&&; passing
    // `headers` itself would call this function again without end.
    return parse_scheme_request(uri_path_or_url, Headers(headers), std::move(body));
}

Result<InvokeRequest> parse_scheme_request(std::string_view uri_path_or_url, Headers&& headers,
                                           shell::Bytes body) {
    auto head = parse_scheme_head(uri_path_or_url, std::move(headers));
    if (!head) {
        return head.error();
    }
    return parse_scheme_body(std::move(head).value(), std::move(body));
}

Result<SchemeRequestHead> parse_scheme_head(std::string_view uri_path_or_url, Headers&& headers) {
    SchemeRequestHead head;
    InvokeRequest& request = head.request;
    request.cmd = command_from_uri(uri_path_or_url);

    // A Content-Type that is absent or holds unacceptable bytes counts as raw bytes; one that is
    // readable but malformed is an error.
    std::string content_type(octet_stream);
    if (const std::string* value = find_header(headers, "Content-Type");
        value != nullptr && is_visible_ascii(*value)) {
        auto essence = media_type_essence(*value);
        if (!essence) {
            return make_error("unknown content type");
        }
        content_type = std::move(*essence);
    }

    auto key = string_header(headers, names::invoke_key_header);
    if (!key) {
        return key.error();
    }
    request.invoke_key = std::move(*key);

    const std::string* origin = find_header(headers, "Origin");
    if (origin == nullptr) {
        return make_error("missing Origin header");
    }
    if (!is_visible_ascii(*origin)) {
        return make_error("Origin header value must be a string");
    }
    auto origin_url = parse_origin(*origin);
    if (!origin_url) {
        return make_error("Origin header is not a valid URL");
    }
    request.origin = std::move(*origin_url);

    auto callback = id_header(headers, names::callback_header);
    if (!callback) {
        return callback.error();
    }
    request.callback = *callback;
    auto error = id_header(headers, names::error_header);
    if (!error) {
        return error.error();
    }
    request.error = *error;

    // The type is judged last, so a request with an unsupported type and a missing key is reported
    // for the key.
    if (content_type == json_type) {
        head.json_body = true;
    } else if (content_type != octet_stream) {
        return make_error("content type " + content_type + " is not implemented");
    }
    // Moved only after all header lookups are done, and so not at all when a check fails.
    request.headers = std::move(headers);
    return head;
}

Result<InvokeRequest> parse_scheme_body(SchemeRequestHead head, shell::Bytes body) {
    InvokeRequest& request = head.request;
    // Raw bytes are handed on without being looked at; only a JSON body can fail here.
    if (!head.json_body) {
        request.body = std::move(body);
        return std::move(request);
    }
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // The body of most calls without arguments needs no reader.
    if (text == "{}") {
        request.body = Json::object();
    } else {
        auto parsed = json::parse(text);
        if (!parsed) {
            return parsed.error();
        }
        request.body = std::move(parsed).value();
    }
    // `request` refers to a part of `head`, so without the move the whole request, body included,
    // would be copied.
    return std::move(request);
}

Result<InvokeRequest> parse_message(std::string_view text, std::string_view frame_url) {
    auto parsed = json::parse(text);
    if (!parsed) {
        return parsed.error();
    }
    Json message = std::move(parsed).value();

    static const Json null_value;
    // These point into `message`, which must stay in place until the last one is read. A null
    // entry stands for a field that the object form left out.
    Json* fields[6] = {};
    static constexpr std::string_view names_in_order[6] = {
        "cmd", "callback", "error", "payload", "options", names::invoke_key_field};
    if (message.is_array()) {
        if (message.size() != 6) {
            return make_error("invalid length " + std::to_string(message.size()) +
                              ", expected an array of 6 elements");
        }
        for (std::size_t i = 0; i < 6; ++i) {
            fields[i] = &message[i];
        }
    } else if (message.is_object()) {
        for (std::size_t i = 0; i < 6; ++i) {
            const auto it = message.find(names_in_order[i]);
            fields[i] = it == message.end() ? nullptr : &*it;
        }
        // Payload (3) and options (4) may be missing. The other four are dereferenced below
        // without a check, so this loop has to come first; the array form always fills all six.
        for (const std::size_t required : {0, 1, 2, 5}) {
            if (fields[required] == nullptr) {
                return make_error("missing field `" + std::string(names_in_order[required]) + "`");
            }
        }
    } else {
        return make_error("invalid message: expected an object or an array, found " +
                          std::string(message.type_name()));
    }

    InvokeRequest request;
    auto cmd = message_string(*fields[0], names_in_order[0]);
    if (!cmd) {
        return cmd.error();
    }
    request.cmd = std::move(*cmd);
    auto callback = message_id(*fields[1], names_in_order[1]);
    if (!callback) {
        return callback.error();
    }
    request.callback = *callback;
    auto error = message_id(*fields[2], names_in_order[2]);
    if (!error) {
        return error.error();
    }
    request.error = *error;
    // Moved out because a payload may be large; a missing one becomes JSON null. The element in
    // `message` must not be read after this.
    request.body = fields[3] ? std::move(*fields[3]) : Json();
    if (auto options = read_options(fields[4] ? *fields[4] : null_value, request); !options) {
        return options.error();
    }
    auto key = message_string(*fields[5], names_in_order[5]);
    if (!key) {
        return key.error();
    }
    request.invoke_key = std::move(*key);
    // Only the object form can ask for an answer by reply; the array form has no place for the
    // field, so there the flag stays false.
    if (message.is_object()) {
        if (const auto reply = message.find(names::reply_field);
            reply != message.end() && !reply->is_null()) {
            if (!reply->is_boolean()) {
                return make_error("invalid value for `" + std::string(names::reply_field) +
                                  "`: expected a boolean, found " +
                                  std::string(reply->type_name()));
            }
            request.answer_by_reply = reply->get<bool>();
        }
    }

    // The origin comes from the caller's frame URL and not from a field of the message, so the
    // posted text has no say in it.
    auto origin = parse_origin(frame_url);
    if (!origin) {
        return make_error("the posting frame's URL is not valid: " + origin.error().message);
    }
    request.origin = std::move(*origin);
    return request;
}

}  // namespace bw::bridge
