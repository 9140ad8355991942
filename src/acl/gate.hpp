#pragma once

// The access gate every page request passes after its invoke key is checked
// and before its handler is looked up.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acl/grant.hpp"

namespace bw::acl {

// The request goes on to dispatch, with the grant entries that admitted it.
struct Proceed {
    std::vector<GrantEntry> entries;
};

// The gate applies to plugin commands, to every request of a remote page and
// to all requests when the application declares permissions for its own
// commands; the channel-data fetch always passes. Where the gate applies and
// `resolved` (the answer of Tables::resolve_access) is nothing, the result is
// the refusal "Command <command> not allowed by ACL".
std::variant<Proceed, std::string> gate(std::string_view command, bool is_plugin_command,
                                        const Origin& origin, bool app_manifest,
                                        bool is_channel_fetch,
                                        std::optional<std::vector<GrantEntry>> resolved);

}  // namespace bw::acl
