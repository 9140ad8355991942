/*
 * Builds the bridge's outgoing data: HTTP answers for the ipc scheme, and script or reply text for
 * calls made over the message transport. An incoming scheme request passes the method and web view
 * checks, then head parsing, then body parsing, and the first step that fails supplies the answer.
 * For the message transport, callback_script picks between a runCallbacks delivery and a
 * JSON.parse call, and batch_scripts later recognises deliveries by their exact text to merge
 * them. Both therefore rely on the same head and tail strings. The functions keep no state beyond
 * two constant strings built on first use.
 */
#include "bridge/response.hpp"

#include <utility>

#include "bridge/names.hpp"

namespace bw::bridge {

namespace {

using shell::Bytes;
using shell::Headers;
using shell::InvokeResponse;
using shell::Json;

// Counted in bytes and compared strictly: an object of 10240 bytes still goes as a runCallbacks
// delivery, one of 10241 goes through JSON.parse.
constexpr std::size_t json_parse_threshold = 10240;
// The longest string the page's engine can hold.
constexpr std::size_t max_string_literal = (std::size_t{1} << 30) - 2;
// Longer answers go as scripts, which keeps large strings out of the script
// engine that carries replies in the shell's own process.
constexpr std::size_t max_reply_text = std::size_t{1} << 20;

Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Base of the HTTP answers here, so the cross-origin headers are set in one place. An empty
// `content_type` adds no Content-Type header at all.
HttpAnswer answer(int status, std::string_view content_type, Bytes body) {
    HttpAnswer result;
    result.status = status;
    result.headers.emplace("Access-Control-Allow-Origin", "*");
    result.headers.emplace("Access-Control-Expose-Headers",
                           std::string(names::response_status_header));
    if (!content_type.empty()) {
        result.headers.emplace("Content-Type", std::string(content_type));
    }
    result.body = std::move(body);
    return result;
}

HttpAnswer text_answer(int status, std::string_view text) {
    return answer(status, "text/plain", to_bytes(text));
}

// The JSON text inside a single-quoted literal. Line breaks are escaped as well
// so that pretty-printed JSON from a handler stays one valid literal.
std::string single_quoted(std::string_view json) {
    std::string out;
    // Room for the two quotes and one escape per eight characters; text with more escapes just
    // makes the string grow.
    out.reserve(json.size() + json.size() / 8 + 2);
    out.push_back('\'');
    for (const char c : json) {
        switch (c) {
            // JSON's own escapes must survive the script's string literal: the two characters \n
            // inside a JSON string become \\n, which the literal turns back into \n for JSON.parse
            // to read. Double quotes need no escape inside single quotes.
            case '\\':
                out.append("\\\\");
                break;
            case '\'':
                out.append("\\'");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            default:
                out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

}  // namespace

HttpAnswer options_answer() {
    HttpAnswer result = answer(200, "", {});
    result.headers.emplace("Access-Control-Allow-Headers", "*");
    return result;
}

HttpAnswer method_not_allowed_answer() {
    return text_answer(405, "only POST and OPTIONS are allowed");
}

HttpAnswer parse_failure_answer(std::string_view message) {
    return text_answer(500, message);
}

HttpAnswer webview_gone_answer() {
    return text_answer(500, "failed to acquire webview reference");
}

HttpAnswer key_refused_answer() {
    return answer(403, "", {});
}

HttpAnswer body_too_large_answer(std::size_t limit) {
    // Whole MiB, rounded down: a limit of 2621440 bytes reads as 2 MiB.
    return text_answer(413, "the request body is larger than the limit of " +
                                std::to_string(limit / (1024 * 1024)) + " MiB");
}

HttpAnswer body_unreadable_answer() {
    return text_answer(500, "the request body could not be read");
}

// A handler's error also travels with status 200; the page tells the outcomes apart by the
// response-status header. Taking the response by value lets a byte body be moved instead of
// copied.
HttpAnswer response_answer(InvokeResponse response) {
    HttpAnswer result;
    switch (response.kind) {
        case InvokeResponse::Kind::ok_json:
            result = answer(200, "application/json", to_bytes(response.json));
            break;
        case InvokeResponse::Kind::ok_bytes:
            result = answer(200, "application/octet-stream", std::move(response.bytes));
            break;
        case InvokeResponse::Kind::error:
            result = answer(200, "application/json", to_bytes(response.json));
            break;
    }
    result.headers.emplace(std::string(names::response_status_header),
                           response.kind == InvokeResponse::Kind::error ? "error" : "ok");
    return result;
}

std::variant<HttpAnswer, InvokeRequest> take_scheme_request(std::string_view method,
                                                            std::string_view uri,
                                                            const Headers& headers, Bytes body,
                                                            bool webview_alive) {
    // The copy is a temporary, so this picks the rvalue overload below rather than calling itself,
    // and the caller's headers stay untouched.
    return take_scheme_request(method, uri, Headers(headers), std::move(body), webview_alive);
}

std::variant<HttpAnswer, SchemeRequestHead> take_scheme_head(std::string_view method,
                                                             std::string_view uri,
                                                             Headers&& headers,
                                                             bool webview_alive) {
    // Preflight requests are answered before the web view check, so they succeed even when the
    // view is gone.
    if (method == "OPTIONS") {
        return options_answer();
    }
    if (method != "POST") {
        return method_not_allowed_answer();
    }
    if (!webview_alive) {
        return webview_gone_answer();
    }
    // The headers are given up only here; the earlier returns leave the caller's object as it was.
    auto head = parse_scheme_head(uri, std::move(headers));
    if (!head) {
        return parse_failure_answer(head.error().message);
    }
    return std::move(head).value();
}

std::variant<HttpAnswer, InvokeRequest> take_scheme_request(std::string_view method,
                                                            std::string_view uri, Headers&& headers,
                                                            Bytes body, bool webview_alive) {
    auto head = take_scheme_head(method, uri, std::move(headers), webview_alive);
    // Once the answer case has returned, the variant can only hold a head, so the std::get below
    // cannot throw.
    if (auto* answer = std::get_if<HttpAnswer>(&head)) {
        return std::move(*answer);
    }
    auto request = parse_scheme_body(std::get<SchemeRequestHead>(std::move(head)), std::move(body));
    if (!request) {
        return parse_failure_answer(request.error().message);
    }
    return std::move(request).value();
}

const std::string& bridge_object_expression() {
    static const std::string expression = "window." + std::string(names::bridge_object);
    return expression;
}

namespace {

// A delivery is head + "[id,value]" (more pairs, comma-separated, once
// merged) + tail.
const std::string& delivery_head() {
    // The trailing bracket opens the outer array that `delivery_tail` closes.
    static const std::string head = bridge_object_expression() + ".runCallbacks([";
    return head;
}
constexpr std::string_view delivery_tail = "])";

}  // namespace

std::string callback_script(std::uint32_t id, std::string_view json) {
    std::string value;
    // The size test comes first, so front() is never called on empty text. Long strings and other
    // scalars keep the delivery form.
    if (json.size() > json_parse_threshold && (json.front() == '{' || json.front() == '[')) {
        std::string literal = single_quoted(json);
        // The two quotes are not part of the string's length. A literal that is too long leaves
        // `value` empty, which selects the delivery form below.
        if (literal.size() - 2 < max_string_literal) {
            value = "JSON.parse(" + literal + ")";
        }
    }
    if (value.empty()) {
        // For id 7 and json {"a":1} the arguments read ([[7,{"a":1}]]).
        return delivery_head() + "[" + std::to_string(id) + "," + std::string(json) + "]" +
               std::string(delivery_tail);
    }
    return bridge_object_expression() + ".runCallback(" + std::to_string(id) + ", " + value + ")";
}

std::string bytes_as_json_array(const Bytes& bytes) {
    std::string out;
    // At most three digits and a comma per byte, plus the brackets, so the string does not
    // reallocate.
    out.reserve(bytes.size() * 4 + 2);
    out.push_back('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        out.append(std::to_string(bytes[i]));
    }
    out.push_back(']');
    return out;
}

std::string batch_scripts(const std::vector<std::string>& scripts) {
    if (scripts.size() <= 1) return scripts.empty() ? std::string() : scripts.front();
    const std::string& head = delivery_head();
    const std::string tail(delivery_tail);
    std::vector<std::string> pieces;
    std::string deliveries;
    const auto flush_deliveries = [&] {
        if (deliveries.empty()) return;
        pieces.push_back(head + deliveries + tail);
        deliveries.clear();
    };
    for (const std::string& one : scripts) {
        // The strict size test keeps head and tail from overlapping and ensures something lies
        // between them, so empty `deliveries` always means nothing is pending.
        if (one.size() > head.size() + tail.size() && one.starts_with(head) &&
            one.ends_with(tail)) {
            if (!deliveries.empty()) deliveries += ',';
            // Only the inner pairs are kept: deliveries of [1,5] and [2,6] merge into one whose
            // list is [1,5],[2,6].
            deliveries.append(one, head.size(), one.size() - head.size() - tail.size());
            continue;
        }
        // Pending deliveries must go out before this script, or it would overtake them.
        flush_deliveries();
        pieces.push_back(one);
    }
    flush_deliveries();
    // A lone delivery stays in the exact one-call form the engine reads
    // as JSON; with more than one piece each runs in its own try block.
    if (pieces.size() == 1) return std::move(pieces.front());
    std::string batch;
    for (const std::string& piece : pieces) {
        batch += "try{";
        batch += piece;
        // The line break ends a trailing line comment in the piece, which would otherwise swallow
        // the closing brace.
        batch += "\n}catch(e){console.error(e)}\n";
    }
    return batch;
}

std::string message_response_script(std::uint32_t callback, std::uint32_t error,
                                    const InvokeResponse& response) {
    switch (response.kind) {
        case InvokeResponse::Kind::ok_json:
            return callback_script(callback, response.json);
        case InvokeResponse::Kind::ok_bytes:
            return callback_script(callback, bytes_as_json_array(response.bytes));
        case InvokeResponse::Kind::error:
            break;
    }
    return callback_script(error, response.json);
}

std::optional<std::string> message_reply_text(std::uint32_t callback, std::uint32_t error,
                                              const InvokeResponse& response) {
    // Declared outside the switch because `value` may point into it until the text is built.
    std::string bytes;
    std::string_view value = response.json;
    std::uint32_t target = callback;
    switch (response.kind) {
        case InvokeResponse::Kind::ok_json:
            break;
        case InvokeResponse::Kind::ok_bytes:
            bytes = bytes_as_json_array(response.bytes);
            value = bytes;
            break;
        case InvokeResponse::Kind::error:
            target = error;
            break;
    }
    // Only the value is measured, in bytes; exactly 1 MiB still goes as a reply.
    if (value.size() > max_reply_text) {
        return std::nullopt;
    }
    const std::string id = std::to_string(target);
    std::string text;
    // The 5 covers both bracket pairs and the comma: id 12 with value true gives [[12,true]], 2 +
    // 4 + 5 = 11 characters.
    text.reserve(value.size() + id.size() + 5);
    text.append("[[").append(id).append(",").append(value).append("]]");
    return text;
}

std::string console_error_script(std::string_view message) {
    // Dumping the message as JSON quotes and escapes it for the script. The replace handler
    // substitutes invalid UTF-8, where the default one would throw.
    return "console.error(" +
           Json(std::string(message)).dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
}

}  // namespace bw::bridge
