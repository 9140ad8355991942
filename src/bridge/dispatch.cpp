/*
 * Takes a page's command call through a fixed series of checks and hands it to one handler.
 * dispatch() compares the invoke key, classes the page's origin as local or remote, looks up the
 * access entries and lets the gate decide; only then does it build the Invocation and pick a
 * plugin's handler or the application's. Past the key check, each refusal, unknown name or caught
 * exception becomes a failure answer through the same one-shot `respond`. Wrong keys get no answer
 * and go to RefusalLog, which limits how much is written about them.
 */
#include "bridge/dispatch.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <utility>
#include <variant>

#include "bridge/names.hpp"

namespace bw::bridge {

namespace {

using shell::InvokeResponse;

constexpr std::string_view plugin_prefix = "plugin:";

// A throwing handler answers its own call with the exception's message; the
// dispatcher is where JSON library exceptions stop.
bool run_handler(const CommandHandler& handler, shell::Invocation& call) {
    // Returning true after an exception keeps the dispatcher from adding a "not found" answer. If
    // the handler had already answered before it threw, respond_once drops the failure sent here.
    try {
        return handler(call);
    } catch (const std::exception& e) {
        call.respond(InvokeResponse::fail(e.what()));
        return true;
    }
}

}  // namespace

void PluginStore::register_plugin(std::string name, CommandHandler handler) {
    // Handlers are shared so that find() can hand out a reference that outlives the lock.
    // Replacing a plugin while its old handler runs leaves that handler alive until the run ends.
    auto shared = std::make_shared<const CommandHandler>(std::move(handler));
    const std::lock_guard lock(m_mutex);
    m_plugins.insert_or_assign(std::move(name), std::move(shared));
}

std::optional<std::shared_ptr<const CommandHandler>> PluginStore::find(
    std::string_view name) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_plugins.find(name);
    if (it == m_plugins.end()) {
        return std::nullopt;
    }
    return it->second;
}

// "plugin:event|listen|x" gives plugin "event" and command "listen". "plugin:event" has no bar and
// gives an empty command, which still counts as a plugin call and so never reaches the application
// handler. The result holds copies, so it stays valid after `cmd` is moved away.
std::optional<PluginCommand> split_plugin_command(std::string_view cmd) {
    if (cmd.substr(0, plugin_prefix.size()) != plugin_prefix) {
        return std::nullopt;
    }
    cmd.remove_prefix(plugin_prefix.size());
    const auto bar = cmd.find('|');
    if (bar == std::string_view::npos) {
        return PluginCommand{std::string(cmd), {}};
    }
    std::string_view command = cmd.substr(bar + 1);
    command = command.substr(0, command.find('|'));
    return PluginCommand{std::string(cmd.substr(0, bar)), std::string(command)};
}

bool keys_equal(std::string_view a, std::string_view b) {
    const std::size_t length = std::max(a.size(), b.size());
    // The length difference has to be recorded separately: the shorter text is read as if padded
    // with zeros, so "ab" and "ab" followed by a zero byte would otherwise compare equal.
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0U;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0U;
        // Differences are gathered without leaving the loop early, so the running time does not
        // show how many leading characters were right.
        difference |= x ^ y;
    }
    return difference == 0;
}

shell::Respond respond_once(shell::Respond respond) {
    struct Once {
        std::atomic<bool> done{false};
        shell::Respond target;
    };
    auto once = std::make_shared<Once>();
    once->target = std::move(respond);
    return [once](InvokeResponse response) {
        // exchange() returns the old value, so of several threads answering at once exactly one
        // sees false and goes on. The state is shared because std::function may be copied, and all
        // copies must count as one.
        if (!once->done.exchange(true) && once->target) {
            once->target(std::move(response));
        }
    };
}

Dispatcher::Dispatcher(std::string invoke_key, const acl::Tables& tables, url::Url asset_url,
                       std::optional<url::Url> base_url, const PluginStore& plugins,
                       CommandHandler app_handler)
    : Dispatcher(std::move(invoke_key), tables, std::move(asset_url), std::move(base_url), plugins,
                 std::move(app_handler), std::cerr) {}

Dispatcher::Dispatcher(std::string invoke_key, const acl::Tables& tables, url::Url asset_url,
                       std::optional<url::Url> base_url, const PluginStore& plugins,
                       CommandHandler app_handler, std::ostream& errors)
    : m_invoke_key(std::move(invoke_key)),
      m_tables(tables),
      m_asset_url(std::move(asset_url)),
      m_base_url(std::move(base_url)),
      m_plugins(plugins),
      m_app_handler(std::move(app_handler)),
      m_refusals(std::make_unique<RefusalLog>(errors)) {}

// A page is local if it matches any one of three: the asset URL by scheme and host, the base URL
// by scheme, host and port, or a scheme registered on its web view. Everything else is remote and
// is matched by its full origin text in the access tables.
acl::Origin Dispatcher::classify_origin(const url::Url& origin,
                                        const WebViewContext& webview) const {
    const bool asset = origin.scheme == m_asset_url.scheme && origin.host == m_asset_url.host;
    const bool under_base = m_base_url && origin.scheme == m_base_url->scheme &&
                            origin.host == m_base_url->host &&
                            url::effective_port(origin) == url::effective_port(*m_base_url);
    const bool custom_scheme =
        std::find(webview.custom_schemes.begin(), webview.custom_schemes.end(), origin.scheme) !=
        webview.custom_schemes.end();
    if (asset || under_base || custom_scheme) {
        return acl::Origin::local();
    }
    return acl::Origin::remote(origin.text);
}

RefusalLog::RefusalLog(std::ostream& out, Clock clock) : m_out(out), m_clock(std::move(clock)) {}

void RefusalLog::refused() {
    const std::lock_guard lock(m_mutex);
    const auto now = m_clock();
    // With refusals at 0, 1 and 2 seconds, each gets its own line. One at 5 seconds is only
    // counted, being 3 seconds after the last line; one at 12 seconds reaches the interval and
    // prints "refused 2 more". The count is written only when another refusal arrives, as no timer
    // runs.
    if (m_lines < lines_before_summary) {
        ++m_lines;
        m_last_line = now;
        m_out << "page bridge: refused a request whose invoke key did not match\n" << std::flush;
        return;
    }
    ++m_unreported;
    if (now - m_last_line < summary_interval) {
        return;
    }
    m_last_line = now;
    m_out << "page bridge: refused " << m_unreported
          << " more requests whose invoke key did not match\n"
          << std::flush;
    m_unreported = 0;
}

bool Dispatcher::accepts_key(std::string_view key) const {
    if (keys_equal(key, m_invoke_key)) {
        return true;
    }
    m_refusals->refused();
    return false;
}

void Dispatcher::dispatch(InvokeRequest request, const WebViewContext& webview,
                          shell::Respond respond) const {
    if (!accepts_key(request.invoke_key)) {
        return;
    }
    // Wrapped before anything can answer, so that the refusal below, the handler and the exception
    // path share one flag.
    respond = respond_once(std::move(respond));

    const acl::Origin origin = classify_origin(request.origin, webview);
    auto resolved =
        m_tables.resolve_access(request.cmd, webview.window_label, webview.webview_label, origin);
    const std::optional<PluginCommand> plugin = split_plugin_command(request.cmd);
    const bool channel_fetch = request.cmd == names::channel_fetch_command;
    auto decision = acl::gate(request.cmd, plugin.has_value(), origin, m_tables.has_app_manifest(),
                              channel_fetch, std::move(resolved));
    if (const auto* refusal = std::get_if<std::string>(&decision)) {
        respond(InvokeResponse::fail(*refusal));
        return;
    }

    shell::Invocation call;
    // Must come before the next line moves `request.cmd` away; the access lookup, the split and
    // the gate above read it as well.
    call.command = plugin ? plugin->command : request.cmd;
    call.full_command = std::move(request.cmd);
    call.body = std::move(request.body);
    call.headers = std::move(request.headers);
    call.window_label = webview.window_label;
    call.webview_label = webview.webview_label;
    call.callback = request.callback;
    call.error = request.error;
    call.respond = std::move(respond);

    if (plugin) {
        // The local shared pointer keeps the handler alive for the whole call, even if the plugin
        // is replaced meanwhile. A missing plugin is reported only here, after the gate, so a page
        // without access gets the refusal instead.
        const auto handler = m_plugins.find(plugin->plugin);
        if (!handler) {
            call.respond(InvokeResponse::fail("plugin " + plugin->plugin + " not found"));
            return;
        }
        if (!run_handler(**handler, call)) {
            call.respond(InvokeResponse::fail("Command " + plugin->command + " not found"));
        }
        return;
    }
    if (!m_app_handler || !run_handler(m_app_handler, call)) {
        call.respond(InvokeResponse::fail("Command " + call.full_command + " not found"));
    }
}

}  // namespace bw::bridge
