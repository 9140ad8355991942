#pragma once

// What the native half writes back: HTTP answers of the ipc scheme handler,
// and the scripts that settle a page's call on the message transport.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/request.hpp"
#include "shell/invoke.hpp"

namespace bw::bridge {

// Every answer carries "Access-Control-Allow-Origin: *" and exposes the
// response-status header, whatever its status. A content type is always among
// the headers too, since a cross-origin page sees it nowhere else.
struct HttpAnswer {
    int status = 200;
    shell::Headers headers;
    shell::Bytes body;
};

HttpAnswer options_answer();
HttpAnswer method_not_allowed_answer();
HttpAnswer parse_failure_answer(std::string_view message);
HttpAnswer webview_gone_answer();
// A request whose invoke key did not match: status 403 and nothing else that
// could tell a guesser more.
HttpAnswer key_refused_answer();
// A body larger than the bridge reads, or one that could not be read.
HttpAnswer body_too_large_answer(std::size_t limit);
HttpAnswer body_unreadable_answer();
// The answer to a dispatched request: status 200 in every case.
HttpAnswer response_answer(shell::InvokeResponse response);

// The scheme handler's first step, before any body: either an answer to send
// at once, or the head of a request whose body is to be read.
// `webview_alive` is false when the web view that owns the handler can no
// longer be found.
std::variant<HttpAnswer, SchemeRequestHead> take_scheme_head(std::string_view method,
                                                             std::string_view uri,
                                                             shell::Headers&& headers,
                                                             bool webview_alive);

// The same with the body in hand: either an answer to send at once, or a
// request for the dispatcher.
std::variant<HttpAnswer, InvokeRequest> take_scheme_request(std::string_view method,
                                                            std::string_view uri,
                                                            const shell::Headers& headers,
                                                            shell::Bytes body, bool webview_alive);
// The same, taking over the headers.
std::variant<HttpAnswer, InvokeRequest> take_scheme_request(std::string_view method,
                                                            std::string_view uri,
                                                            shell::Headers&& headers,
                                                            shell::Bytes body, bool webview_alive);

// `window.<bridge object>`: how scripts evaluated in a page reach the bridge.
const std::string& bridge_object_expression();

// A script that hands `json` to callback `id`. As a rule it is the one-call
// form runCallbacks([[id, value]]), which the page's engine reads with its
// JSON reader instead of compiling a script. Long JSON objects and arrays
// are a runCallback call with JSON.parse on a string literal, which the
// engine parses faster than an object literal of that size.
std::string callback_script(std::uint32_t id, std::string_view json);

// One script for everything queued for a page, in order: consecutive
// one-call deliveries become a single delivery of all their values; with
// more than one piece left, each runs in its own try block so that one
// failing piece cannot stop the ones after it.
std::string batch_scripts(const std::vector<std::string>& scripts);

// The script that settles a message-transport call with `response`.
std::string message_response_script(std::uint32_t callback, std::uint32_t error,
                                    const shell::InvokeResponse& response);

// The same answer as the text of a script message's reply, "[[id,value]]",
// which the page's transport hands to runCallbacks. Nothing when the answer
// is too long for a reply; it then goes as the script above.
std::optional<std::string> message_reply_text(std::uint32_t callback, std::uint32_t error,
                                              const shell::InvokeResponse& response);

// The script that reports a message-transport text that could not be read.
std::string console_error_script(std::string_view message);

// "[1,2,3]": bytes as a JSON array of their values.
std::string bytes_as_json_array(const shell::Bytes& bytes);

}  // namespace bw::bridge
