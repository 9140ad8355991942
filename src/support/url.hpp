#pragma once

// Absolute URLs, parsed and normalised, and the origin questions asked of
// them: which port a URL reaches and whether two URLs share an origin.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace bw::url {

struct Url {
    std::string scheme;  // lower case
    std::string host;    // lower case, IDN in its ASCII form, IPv6 without brackets;
                         // empty when the URL has no authority
    // A port written in the URL; left empty when it is the scheme's default
    // (80 for http and ws, 443 for https and wss).
    std::optional<std::uint16_t> port;
    std::string path;      // percent-encoded, dot segments removed; "/" at least for http(s), ws(s)
    std::string query;     // without "?"; empty when absent
    std::string fragment;  // without "#"; empty when absent
    std::string text;      // the whole URL in its normalised form

    bool operator==(const Url&) const = default;
};

// Parses an absolute URL. Fails with a message naming the fault for relative
// references, malformed ports, percent-encodings or hosts, and for http,
// https, ws and wss URLs without a host.
Result<Url> parse(std::string_view text);

// The explicit port, else 80 for http and ws, 443 for https and wss, 0 otherwise.
std::uint16_t effective_port(const Url& url);

// True when scheme, host and effective port agree. URLs without a host (such
// as "about:blank" or "file:///x") have no origin to share and never match.
bool same_origin(const Url& a, const Url& b);

}  // namespace bw::url
