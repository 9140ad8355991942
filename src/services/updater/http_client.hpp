#pragma once

// GET requests of the updater over libcurl. Every request gets a fresh
// handle; certificate and host-name verification are always on, and the
// certificates trusted are fixed when the shell is built. Thread-safe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace bw::updater::http {

// Request or response headers, in order; names may repeat.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The one User-Agent of every update request.
inline constexpr std::string_view user_agent = "brindlewick-updater/0.1.0";

// Texts of a header pair the caller gave that cannot be sent.
inline constexpr std::string_view invalid_header_name = "invalid HTTP header name";
inline constexpr std::string_view invalid_header_value = "failed to parse header value";

// A token of RFC 9110: one or more of the characters allowed in a header name.
bool valid_header_name(std::string_view name);
// Visible ASCII, space and tab; no line breaks or other control characters.
bool valid_header_value(std::string_view value);
// True when `headers` holds a header of this name (names compare without case).
bool has_header(const HeaderList& headers, std::string_view name);

struct Request {
    std::string url;  // https only; redirects are followed to https addresses only
    HeaderList headers;
    std::optional<std::chrono::milliseconds> timeout;  // for the whole request
    std::optional<std::string> proxy;                  // none: no proxy at all
    // A body collected in memory larger than this fails the request.
    std::uint64_t max_body = 16 * 1024 * 1024;
    // When set, a transfer slower than 1 byte per second for this long ends
    // with libcurl's own text, so that a stalled connection cannot hang.
    std::optional<std::chrono::seconds> stall_limit;
};

struct Response {
    long status = 0;
    HeaderList headers;  // of the final answer, as received
    std::string body;    // empty when the body went to `on_body`
};

struct Hooks {
    // When set, receives the body as it arrives instead of the response,
    // together with the status and headers; returning false ends the request
    // with an error.
    std::function<bool(const Response& head, std::string_view bytes)> on_body;
    // When set, called after each read of the connection that brought body
    // bytes, with how many `on_body` took from it: the body comes in chunks
    // of whatever the connection held at the time rather than one per TLS
    // record, so a fast transfer makes few large chunks.
    std::function<void(const Response& head, std::uint64_t chunk_length)> on_chunk;
    // When set and true, a running request ends with an error soon.
    const std::atomic<bool>* cancelled = nullptr;
};

// Sends a GET request. A failure (connection, TLS, time-out, cancellation)
// is an error with libcurl's own description; any status is a response.
Result<Response> get(const Request& request, const Hooks& hooks = {});

// The PEM certificates built in for update traffic; empty when the system's
// trust store is used.
std::string_view trusted_certificates();

}  // namespace bw::updater::http
