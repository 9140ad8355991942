/*
 * Decides whether a page request may go on to dispatch, purely from facts that its caller has
 * already gathered.
 */
#include "acl/gate.hpp"

#include <utility>

namespace bw::acl {

std::variant<Proceed, std::string> gate(std::string_view command, bool is_plugin_command,
                                        const Origin& origin, bool app_manifest,
                                        bool is_channel_fetch,
                                        std::optional<std::vector<GrantEntry>> resolved) {
    const bool applies = is_plugin_command || origin.kind == OriginKind::remote || app_manifest;
    if (applies && !is_channel_fetch && !resolved) {
        return "Command " + std::string(command) + " not allowed by ACL";
    }
    // A missing answer gets this far only for a channel fetch or where the gate does not apply,
    // and becomes an empty list.
    return Proceed{std::move(resolved).value_or(std::vector<GrantEntry>{})};
}

}  // namespace bw::acl
