#pragma once

// The access-control tables: allow table, deny table, scope store and the
// application manifest flag, behind one lock. Every entry point may be called
// from any thread; the lock is held only for the lookup.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acl/catalogue.hpp"
#include "acl/grant.hpp"
#include "support/url.hpp"

namespace bw::acl {

// Scope values (JSON text) that grant entries refer to by id.
struct ScopeStore {
    std::map<std::uint64_t, std::string> scopes;
};

class Tables {
public:
    Tables(CommandTable allow, CommandTable deny, ScopeStore scopes, bool app_manifest);

    // The shell's tables: the built-in allow table for local pages of the main
    // window, each key granted once more to the hosted page at `hosted_url`
    // (its origin, any path), plus the hosted page's own `set_badge`. The deny
    // table and the scope store are empty; there is no application manifest.
    static Tables built_in(const url::Url& hosted_url);

    // Nothing when a deny entry admits the origin, when the allow table lacks
    // the command, or when no allow entry admits the origin and the labels;
    // otherwise copies of the admitting entries, in table order. Labels are
    // matched whole against shell-style glob patterns, web-view patterns first.
    std::optional<std::vector<GrantEntry>> resolve_access(std::string_view command,
                                                          std::string_view window_label,
                                                          std::string_view webview_label,
                                                          const Origin& origin) const;

    // Whether some allow entry names this window or web view among its
    // patterns, whatever its command and origin: a page there can be granted
    // something.
    bool grants_labels(std::string_view window_label, std::string_view webview_label) const;

    bool has_app_manifest() const;

    // The scope value with this id; nothing when the store lacks it.
    std::optional<std::string> scope(std::uint64_t id) const;

    CommandTable allow_table() const;
    CommandTable deny_table() const;

    // The catalogue the tables were derived from; not consulted by lookups.
    static std::span<const PermissionGroup> catalogue() { return permission_catalogue(); }

private:
    mutable std::mutex m_mutex;
    CommandTable m_allow;
    CommandTable m_deny;
    ScopeStore m_scopes;
    bool m_app_manifest = false;
};

}  // namespace bw::acl
