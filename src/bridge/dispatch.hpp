#pragma once

// Routes a page's command call, from either transport, to the plugin or the
// application handler that runs it, after the invoke key and access checks.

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

class Dispatcher {
public:
    // `tables`, `plugins` and `errors` must outlive the dispatcher.
    Dispatcher(std::string invoke_key, const acl::Tables& tables, url::Url asset_url,
               std::optional<url::Url> base_url, const PluginStore& plugins,
               CommandHandler app_handler);
    Dispatcher(std::string invoke_key, const acl::Tables& tables, url::Url asset_url,
               std::optional<url::Url> base_url, const PluginStore& plugins,
               CommandHandler app_handler, std::ostream& errors);

    // Answers through `respond` at most once; a request with a wrong invoke
    // key gets no answer at all and one line on the error stream.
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
    std::ostream& m_errors;
};

// Wraps `respond` so that only its first call has an effect, from any thread.
shell::Respond respond_once(shell::Respond respond);

}  // namespace bw::bridge
