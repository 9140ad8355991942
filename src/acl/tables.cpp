/*
 * Answers whether a command may be called from a given page, by matching stored grant entries
 * against the page's origin and its window and web-view labels. Tables::built_in fills the allow
 * table from built_in_allow_keys; resolve_access goes through the deny table and then the allow
 * table, using context_matches for origins and any_pattern_matches for labels. Reads of the
 * members take one mutex, and the results are copies, so nothing a caller holds depends on the
 * lock.
 */
#include "acl/tables.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <utility>

#include "acl/built_in.hpp"

namespace bw::acl {

namespace {

// An empty list matches nothing, so an entry without web-view patterns can be admitted only by its
// window patterns. With flags 0, "*" also matches a slash or a leading dot.
bool any_pattern_matches(const std::vector<std::string>& patterns, const std::string& label) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
        return fnmatch(pattern.c_str(), label.c_str(), 0) == 0;
    });
}

}  // namespace

OriginContext local_context() {
    return {OriginKind::local, std::nullopt};
}

OriginContext remote_context(url::Url site) {
    return {OriginKind::remote, std::move(site)};
}

bool context_matches(const OriginContext& context, OriginKind origin_kind,
                     const std::optional<url::Url>& origin_url) {
    // The kinds must agree first, so a local entry never admits a remote page, nor a remote entry
    // a local one.
    if (context.kind != origin_kind) {
        return false;
    }
    if (context.kind == OriginKind::local) {
        return true;
    }
    // A missing URL on either side means no match, so a remote page whose address did not parse is
    // admitted by no entry.
    return context.remote && origin_url && url::same_origin(*context.remote, *origin_url);
}

Tables::Tables(CommandTable allow, CommandTable deny, ScopeStore scopes, bool app_manifest)
    : m_allow(std::move(allow)),
      m_deny(std::move(deny)),
      m_scopes(std::move(scopes)),
      m_app_manifest(app_manifest) {}

Tables Tables::built_in(const url::Url& hosted_url) {
    const std::vector<std::string> windows{std::string(main_window_label)};
    const GrantEntry local{local_context(), windows, {}, std::nullopt};
    // Neither entry has web-view patterns, so the window label "main" decides for both.
    const GrantEntry hosted{remote_context(hosted_url), windows, {}, std::nullopt};
    CommandTable allow;
    for (auto& key : built_in_allow_keys()) {
        allow.emplace(std::move(key), std::vector<GrantEntry>{local, hosted});
    }
    // These names lack the "plugin:" prefix, so they cannot meet a key from the loop above, where
    // emplace would leave the existing entries in place.
    for (const auto command : hosted_page_commands) {
        allow.emplace(std::string(command), std::vector<GrantEntry>{hosted});
    }
    return Tables(std::move(allow), {}, {}, false);
}

std::optional<std::vector<GrantEntry>> Tables::resolve_access(std::string_view command,
                                                              std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const Origin& origin) const {
    // Parsing and copying happen before the lock; fnmatch wants terminated text.
    std::optional<url::Url> origin_url;
    if (origin.kind == OriginKind::remote) {
        if (auto parsed = url::parse(origin.url)) {
            origin_url = std::move(parsed).value();
        }
    }
    const std::string window(window_label);
    const std::string webview(webview_label);
    const auto admits_origin = [&](const GrantEntry& entry) {
        return context_matches(entry.context, origin.kind, origin_url);
    };

    std::lock_guard lock(m_mutex);
    // Denial looks at the origin alone: labels play no part, and one matching entry outweighs
    // whatever the allow table holds.
    if (const auto denied = m_deny.find(command); denied != m_deny.end()) {
        if (std::any_of(denied->second.begin(), denied->second.end(), admits_origin)) {
            return std::nullopt;
        }
    }
    const auto allowed = m_allow.find(command);
    if (allowed == m_allow.end()) {
        return std::nullopt;
    }
    std::vector<GrantEntry> selected;
    for (const auto& entry : allowed->second) {
        // The origin must match, and then either label is enough.
        if (admits_origin(entry) && (any_pattern_matches(entry.webviews, webview) ||
                                     any_pattern_matches(entry.windows, window))) {
            selected.push_back(entry);
        }
    }
    // The answer must be nothing here, not an empty list: gate takes any list, even an empty one,
    // as admission.
    if (selected.empty()) {
        return std::nullopt;
    }
    return selected;
}

// Ignores origins and the deny table: true means that some command has an entry for one of these
// labels, not that a call would be admitted.
bool Tables::grants_labels(std::string_view window_label, std::string_view webview_label) const {
    const std::string window(window_label);
    const std::string webview(webview_label);
    std::lock_guard lock(m_mutex);
    for (const auto& [command, entries] : m_allow) {
        for (const auto& entry : entries) {
            if (any_pattern_matches(entry.webviews, webview) ||
                any_pattern_matches(entry.windows, window)) {
                return true;
            }
        }
    }
    return false;
}

bool Tables::has_app_manifest() const {
    std::lock_guard lock(m_mutex);
    return m_app_manifest;
}

std::optional<std::string> Tables::scope(std::uint64_t id) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_scopes.scopes.find(id);
    if (found == m_scopes.scopes.end()) {
        return std::nullopt;
    }
    return found->second;
}

CommandTable Tables::allow_table() const {
    std::lock_guard lock(m_mutex);
    return m_allow;
}

CommandTable Tables::deny_table() const {
    std::lock_guard lock(m_mutex);
    return m_deny;
}

}  // namespace bw::acl
