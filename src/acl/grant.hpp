#pragma once

// The vocabulary of page access control: where a request's page comes from,
// which origins a grant entry admits, and the command tables built of entries.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/url.hpp"

namespace bw::acl {

enum class OriginKind { local, remote };

// Where the page that sent a request was loaded from.
struct Origin {
    using Kind = OriginKind;
    Kind kind = Kind::local;
    std::string url;  // the page's URL; only for a remote origin

    static Origin local() { return {Kind::local, {}}; }
    static Origin remote(std::string page_url) { return {Kind::remote, std::move(page_url)}; }
};

// The origins a grant entry admits. A local context admits local origins
// only. A remote context admits a remote origin whose URL has the scheme, host
// and effective port of `remote` (any path), and nothing else.
struct OriginContext {
    using Kind = OriginKind;
    Kind kind = Kind::local;
    std::optional<url::Url> remote;  // set exactly for a remote context

    bool operator==(const OriginContext&) const = default;
};

OriginContext local_context();
OriginContext remote_context(url::Url site);

// `origin_url` is a remote origin's URL as parsed; nothing when it is local or
// did not parse, in which case no remote context admits it.
bool context_matches(const OriginContext& context, OriginKind origin_kind,
                     const std::optional<url::Url>& origin_url);

// One grant of a command: for pages of these origins in windows or web views
// whose labels match one of these shell-style glob patterns.
struct GrantEntry {
    OriginContext context;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::uint64_t> scope;  // id into the scope store

    bool operator==(const GrantEntry&) const = default;
};

// From a command key ("plugin:window|show", "set_badge") to its entries, in
// key order.
using CommandTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

}  // namespace bw::acl
