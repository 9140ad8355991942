#pragma once

// A page's command call as the native half receives it, read from either
// transport. Parsing is pure: it checks the request and names the first fault.

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/invoke.hpp"
#include "support/result.hpp"
#include "support/url.hpp"

namespace bw::bridge {

struct InvokeRequest {
    std::string cmd;  // the command name as sent
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    url::Url origin;
    shell::InvokeBody body;
    shell::Headers headers;
    std::string invoke_key;  // as the page's script presented it
    // Set by the page when it has fallen back to the message transport.
    bool custom_protocol_ipc_blocked = false;
    // Set by the bridge's own message transport, which takes an answer that
    // is ready at once from the script message's reply.
    bool answer_by_reply = false;
};

// What a POST to the ipc scheme says before its body: everything of the
// request but the body, and how the body is to be read.
struct SchemeRequestHead {
    InvokeRequest request;  // without its body
    bool json_body = false;
};

// Reads the URL and headers of a POST to the ipc scheme, in the order that
// names the first fault: command, content type, invoke key, origin, callback
// and error ids, then whether the content type is one the bridge reads. The
// body is not needed for any of it. The error message is the text the page
// receives.
Result<SchemeRequestHead> parse_scheme_head(std::string_view uri_path_or_url,
                                            shell::Headers&& headers);
// Completes a request read by parse_scheme_head with its body.
Result<InvokeRequest> parse_scheme_body(SchemeRequestHead head, shell::Bytes body);

// Both steps in one. `uri_path_or_url` is the request's URL
// ("ipc://localhost/set_badge") or just its path ("/set_badge").
Result<InvokeRequest> parse_scheme_request(std::string_view uri_path_or_url,
                                           const shell::Headers& headers, shell::Bytes body);
// The same, taking over the headers instead of copying them into the request.
Result<InvokeRequest> parse_scheme_request(std::string_view uri_path_or_url,
                                           shell::Headers&& headers, shell::Bytes body);

// Reads a text posted to the ipc script message handler: a JSON object with
// cmd, callback, error, payload, options and the invoke-key field, or an array
// of them in that order. `frame_url` is the URL of the posting frame's request.
Result<InvokeRequest> parse_message(std::string_view text, std::string_view frame_url);

// The command name carried by an ipc URL or path: the path without its
// leading "/", percent-decoded, invalid UTF-8 replaced by U+FFFD.
std::string command_from_uri(std::string_view uri_path_or_url);

// Replaces each ill-formed UTF-8 sequence by U+FFFD, one per maximal subpart.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace bw::bridge
