#pragma once

// Routes a page's command call, from either transport, to the plugin or the
// application handler that runs it, after the invoke key and access checks.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/gate.hpp"
#include "acl/tables.hpp"
#include "bridge/request.hpp"
#include "shell/invoke.hpp"
#include "support/url.hpp"

namespace bw::bridge {

// Runs a command call. Returns false when it does not know the command, and
// then must not have answered nor taken the call's `respond`; otherwise it
// answers through the call's `respond`, at once or later from any thread.
using CommandHandler = std::function<bool(shell::Invocation&)>;

// The plugins that pages address as "plugin:NAME|command". Thread-safe; a
// handler runs outside the store's lock, so it may use the store itself.
class PluginStore {
public:
    // Replaces a plugin of the same name.
    void register_plugin(std::string name, CommandHandler handler);
    // Nothing when no plugin has this name.
    std::optional<std::shared_ptr<const CommandHandler>> find(std::string_view name) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const CommandHandler>, std::less<>> m_plugins;
};

// The web view a request came from.
struct WebViewContext {
    std::string window_label;
    std::string webview_label;
    // URL schemes registered on the web view for its pages; a page of one of
    // them counts as local.
    std::vector<std::string> custom_schemes;
};

// "plugin:name|cmd" read as plugin and command; nothing for an application
// command. Pieces after a second bar are ignored.
struct PluginCommand {
    std::string plugin;
    std::string command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view cmd);

// Equal texts, compared in time that does not depend on where they differ.
bool keys_equal(std::string_view a, std::string_view b);

// Lines about requests refused for their invoke key: the first few one by
// one, then at most one line per interval with how many more there were, so
// that a page guessing keys cannot flood standard error. Thread-safe.
class RefusalLog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::size_t lines_before_summary = 3;
    static constexpr std::chrono::seconds summary_interval{10};

    explicit RefusalLog(std::ostream& out, Clock clock = std::chrono::steady_clock::now);
    void refused();

private:
    std::mutex m_mutex;
    std::ostream& m_out;
    Clock m_clock;
    std::size_t m_lines = 0;
    std::size_t m_unreported = 0;
    std::chrono::steady_clock::time_point m_last_line{};
};

class Dispatcher {
public:
    // `tables`, `plugins` and `errors` must outlive the dispatcher.
    Dispatcher(std::string invoke_key, const acl::Tables& tables, url::Url asset_url,
               std::optional<url::Url> base_url, const PluginStore& plugins,
               CommandHandler app_handler);
    Dispatcher(std::string invoke_key, const acl::Tables& tables, url::Url asset_url,
               std::optional<url::Url> base_url, const PluginStore& plugins,
               CommandHandler app_handler, std::ostream& errors);

    // True when `key` is this run's invoke key, compared in constant time;
    // a refusal is noted on the error stream (see RefusalLog).
    bool accepts_key(std::string_view key) const;

    // Answers through `respond` at most once; a request with a wrong invoke
    // key gets no answer here (its transport ends it) and is noted as above.
    void dispatch(InvokeRequest request, const WebViewContext& webview,
                  shell::Respond respond) const;

    acl::Origin classify_origin(const url::Url& origin, const WebViewContext& webview) const;

private:
    std::string m_invoke_key;
    const acl::Tables& m_tables;
    url::Url m_asset_url;
    std::optional<url::Url> m_base_url;
    const PluginStore& m_plugins;
    CommandHandler m_app_handler;
    std::unique_ptr<RefusalLog> m_refusals;
};

// Wraps `respond` so that only its first call has an effect, from any thread.
shell::Respond respond_once(shell::Respond respond);

}  // namespace bw::bridge
