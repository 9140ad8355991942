#include "bridge/shell_bridge.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <mutex>
#include <utility>

#include "acl/tables.hpp"
#include "bridge/handlers.hpp"
#include "bridge/names.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/response.hpp"
#include "platform/frames.hpp"
#include "support/url.hpp"

namespace bw::bridge {
namespace {

bool same_header(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

platform::SchemeResponse to_scheme_response(HttpAnswer answer) {
    platform::SchemeResponse response;
    response.status = answer.status;
    response.headers.reserve(answer.headers.size());
    while (!answer.headers.empty()) {
        auto header = answer.headers.extract(answer.headers.begin());
        if (same_header(header.key(), "Content-Type"))
            response.content_type = header.mapped();
        response.headers.emplace_back(std::move(header.key()), std::move(header.mapped()));
    }
    response.body = std::move(answer.body);
    return response;
}

platform::SchemeResponse plain(int status, std::string_view text) {
    platform::SchemeResponse response;
    response.status = status;
    response.content_type = "text/plain";
    response.headers = {{"Content-Type", "text/plain"}};
    response.body.assign(text.begin(), text.end());
    return response;
}

// "scheme://host[:port]", as a document's location.origin reads.
std::string origin_of(const url::Url& address) {
    std::string origin = address.scheme + "://";
    origin += address.host.find(':') == std::string::npos ? address.host : "[" + address.host + "]";
    if (address.port) {
        origin += ":" + std::to_string(*address.port);
    }
    return origin;
}

url::Url asset_url() {
    return *url::parse(std::string(names::asset_scheme) + "://" + std::string(names::asset_host) +
                       "/");
}

std::optional<WindowEvent> bridge_event(platform::WindowEventKind kind) {
    switch (kind) {
        case platform::WindowEventKind::close_requested: return WindowEvent::close_requested;
        case platform::WindowEventKind::focused: return WindowEvent::focus;
        case platform::WindowEventKind::blurred: return WindowEvent::blur;
        case platform::WindowEventKind::resized: return WindowEvent::resize;
        case platform::WindowEventKind::moved: return WindowEvent::move;
        case platform::WindowEventKind::destroyed: return WindowEvent::destroyed;
    }
    return std::nullopt;
}

class ShellBridge final : public shell::PageBridge {
public:
    ShellBridge(shell::App& app, std::vector<CorePlugin> core_plugins)
        : m_app(app),
          m_tables(acl::Tables::built_in(hosted_address(app))),
          m_events(m_sinks),
          m_channel_queue(std::make_shared<ChannelQueue>()),
          m_channels(m_sinks, m_channel_queue),
          m_dispatcher(app.invoke_key(), m_tables, asset_url(), asset_url(), m_plugins,
                       [&app](shell::Invocation& call) { return app.handle_app_command(call); },
                       std::cerr) {
        register_bridge_plugins(m_plugins, m_events, *m_channel_queue, m_resources);
        for (CorePlugin& plugin : core_plugins) {
            m_plugins.register_plugin(plugin.name, [&app, handle = std::move(plugin.handle)](
                                                       shell::Invocation& call) {
                return handle(app, call);
            });
        }
        for (const auto& service : app.services()) {
            shell::Service* raw = service.get();
            m_plugins.register_plugin(std::string(raw->name()),
                                      [&app, raw](shell::Invocation& call) {
                                          return raw->handle_command(app, call);
                                      });
        }
    }

    Result<void> install(shell::App& app) override {
        const shell::AssetLookup* assets = &app.context().assets;
        auto asset = app.register_scheme(
            std::string(names::asset_scheme),
            [assets](platform::WebView*, platform::SchemeRequest request,
                     platform::SchemeResponder respond) {
                auto address = url::parse(request.uri);
                if (!address) return respond(plain(400, "bad address"));
                auto page = (*assets)(address->path);
                if (!page) return respond(plain(404, "not found"));
                platform::SchemeResponse response;
                response.content_type = "text/html";
                response.headers = {{"Content-Type", "text/html"}};
                response.body.assign(page->begin(), page->end());
                respond(std::move(response));
            });
        if (!asset) return asset;
        return app.platform().register_scheme(
            std::string(names::ipc_scheme),
            [this](platform::WebView* view, platform::SchemeRequest request,
                   platform::SchemeResponder respond) {
                shell::Headers headers;
                for (auto& [name, value] : request.headers) {
                    headers.insert_or_assign(std::move(name), std::move(value));
                }
                handle_scheme_request(m_dispatcher, request.method, request.uri, std::move(headers),
                                      std::move(request.read_body),
                                      view ? &context_for(view->label()) : nullptr,
                                      [respond = std::move(respond)](HttpAnswer answer) {
                                          respond(to_scheme_response(std::move(answer)));
                                      });
            });
    }

    void prepare_web_view(shell::App& app, const shell::WindowConfig& window,
                          platform::WebViewSpec& desc) override {
        // A window whose label no grant names holds no page that could call
        // anything: it gets neither the bridge nor its key.
        if (!m_tables.grants_labels(window.label, window.label)) {
            if (desc.url.empty() && !desc.opener) desc.url = asset_url().text;
            return;
        }
        PageScriptOptions options;
        options.invoke_key = app.invoke_key();
        options.os_name = "linux";
        options.zoom_hotkeys = window.zoomHotkeysEnabled;
        options.freeze_prototype = app.config().freeze_prototype;
        options.webview_label = window.label;
        // The bridge's own scripts go in as one user script, which the engine
        // compiles once per document; a service's script stays on its own so
        // that its failure cannot stop the bridge.
        std::string bridge_script;
        for (const std::string& script : page_scripts(options)) {
            bridge_script += script;
            bridge_script += "\n;\n";
        }
        // Only documents that the access tables can grant something to get
        // the bridge, its key or any page script: the hosted page's origin
        // and the shell's own pages. The engine leaves out other hosts; the
        // guard in each script tells ports and schemes apart as well.
        const url::Url hosted = hosted_address(app);
        const std::vector<std::string> origins = {origin_of(hosted)};
        const std::vector<std::string>& schemes = app.schemes();
        // The engine gives a window that a page opens its opener's scripts
        // (WebKitGTK 2.50 shares the content manager of a related view): a
        // document with an opener is a pop-out's, which no grant names.
        const auto unopened = [](const std::string& script) {
            return "if (!window.opener) {\n" + script + "\n}\n";
        };
        desc.init_scripts.push_back(unopened(origin_guarded(bridge_script, origins, schemes)));
        for (const auto& service : app.services()) {
            for (const std::string& script : service->page_scripts()) {
                desc.init_scripts.push_back(unopened(origin_guarded(script, origins, schemes)));
            }
        }
        desc.script_hosts.emplace_back(hosted.scheme, hosted.host);
        for (const std::string& scheme : schemes) {
            desc.script_hosts.emplace_back(scheme, "*");
        }
        if (desc.url.empty()) {
            desc.url = asset_url().text;
        }
        const std::string label = window.label;
        PageEval eval = eval_in(label);
        const WebViewContext* context = &context_for(label);
        // The message handler lives in a script world of the shell's own that
        // only these documents get a script of: no page script and no frame
        // of another origin can post to it, only the world's script, which
        // adds the key. A text longer than the body limit (with room for that
        // envelope) is refused before it is copied out of the engine.
        platform::ScriptWorld world;
        world.name = std::string(names::message_world);
        world.scripts.push_back(origin_guarded(message_world_script(options), origins, schemes));
        world.reply_message_handlers.emplace_back(
            std::string(names::ipc_handler),
            [this, context, answers = eval.answers](const std::string& text,
                                                    const std::string& page_url) {
                return handle_message_with_reply(m_dispatcher, text, page_url, *context, answers);
            });
        world.message_limit = max_request_body + 1024;
        m_worlds.insert_or_assign(label, std::move(world));
        m_sinks.add({label, label, eval.queued, nullptr});
    }

    void window_created(shell::App&, platform::Window& window) override {
        const std::string label = window.web_view().label();
        // A backend that cannot keep frames apart gets no message handler:
        // the scheme transport is all its pages have.
        if (auto world = m_worlds.extract(label)) {
            if (platform::FrameGuard* guard = platform::frame_guard(window.web_view()))
                guard->add_script_world(std::move(world.mapped()));
        }
        window.web_view().on_document_committed(
            [this, label](const std::string&) { forget_document(label); });
    }

    void window_event(shell::App&, platform::Window& window,
                      const platform::WindowEvent& event) override {
        auto kind = bridge_event(event.kind);
        if (!kind) return;
        shell::Json payload = nullptr;
        const double scale = window.scale_factor();
        if (event.kind == platform::WindowEventKind::resized) {
            payload = {{"width", event.size.width * scale}, {"height", event.size.height * scale}};
        } else if (event.kind == platform::WindowEventKind::moved) {
            payload = {{"x", event.position.x * scale}, {"y", event.position.y * scale}};
        }
        m_events.emit_window_event(window.label(), *kind, payload);
    }

    BridgeParts parts() { return {m_events, m_channels, m_resources}; }

private:
    static url::Url hosted_address(shell::App& app) {
        for (const shell::WindowConfig& window : app.config().windows) {
            if (auto parsed = url::parse(window.url)) return *parsed;
        }
        return asset_url();
    }

    // What was kept for a web view's previous document: its listeners and the
    // channel values it never fetched. Streams bound to it go quiet.
    void forget_document(const std::string& webview_label) {
        m_sinks.new_document(webview_label);
        m_events.forget_webview(webview_label);
        m_channel_queue->forget(webview_label);
    }

    // Made once per web view, on the main thread, which alone asks for it:
    // every scheme is registered before the first web view is made. The
    // schemes that serve the shell's own pages count; the ipc scheme is not one.
    const WebViewContext& context_for(const std::string& label) {
        auto found = m_contexts.find(label);
        if (found == m_contexts.end()) {
            found = m_contexts.emplace(label, WebViewContext{label, label, m_app.schemes()}).first;
        }
        return found->second;
    }

    // Scripts for a page may come from any thread and after its window is
    // gone. They are queued per web view and carried to the main thread, where
    // everything queued by then is evaluated in one go, in order: one engine
    // round trip for a burst of responses, events or channel values. Runs of
    // callback deliveries become one delivery of all their values; any other
    // script runs in its own try block so that one failing script cannot stop
    // the ones after it.
    struct ScriptQueue {
        std::mutex mutex;
        std::vector<std::string> scripts;
        bool flush_pending = false;
        // A script message's reply went to the page since its last script.
        bool replied = false;
    };

    struct PageEval {
        EvalScript queued;
        // For answers to single calls: evaluated at once when it comes on the
        // main thread and nothing is queued before it, so that a round trip
        // does not wait a turn of the main loop; queued otherwise. Under the
        // same condition an answer may go as the script message's reply.
        std::shared_ptr<const MessageAnswers> answers;
    };

    // The page hands a reply to its script only at the end of the next script
    // evaluated in it, so a script sent after a reply would run first. An
    // empty script ahead of it lets the reply settle, with everything the
    // page does on it, as it would have had the reply been a script itself.
    static void evaluate(shell::App& app, const std::string& label, ScriptQueue& queue,
                         const std::string& script) {
        bool replied = false;
        {
            const std::lock_guard lock(queue.mutex);
            replied = std::exchange(queue.replied, false);
        }
        if (platform::Window* window = app.window(label)) {
            if (replied)
                window->web_view().evaluate_script("void 0");
            window->web_view().evaluate_script(script);
        }
    }

    PageEval eval_in(const std::string& label) {
        auto queue = std::make_shared<ScriptQueue>();
        shell::App* app = &m_app;
        EvalScript queued = [app, label, queue](std::string script) {
            {
                const std::lock_guard lock(queue->mutex);
                queue->scripts.push_back(std::move(script));
                if (std::exchange(queue->flush_pending, true)) return;
            }
            app->post([app, label, queue] {
                std::vector<std::string> scripts;
                {
                    const std::lock_guard lock(queue->mutex);
                    scripts.swap(queue->scripts);
                    queue->flush_pending = false;
                }
                evaluate(*app, label, *queue, batch_scripts(scripts));
            });
        };
        auto answer_now = [app, queue] {
            if (!app->platform().on_main_thread())
                return false;
            const std::lock_guard lock(queue->mutex);
            return !queue->flush_pending;
        };
        EvalScript immediate = [app, label, queue, queued, answer_now](std::string script) {
            if (answer_now())
                return evaluate(*app, label, *queue, script);
            queued(std::move(script));
        };
        auto replied = [queue] {
            const std::lock_guard lock(queue->mutex);
            queue->replied = true;
        };
        return {queued, std::make_shared<const MessageAnswers>(MessageAnswers{
                            std::move(immediate), std::move(answer_now), std::move(replied)})};
    }

    shell::App& m_app;
    acl::Tables m_tables;
    PageSinks m_sinks;
    Events m_events;
    std::shared_ptr<ChannelQueue> m_channel_queue;
    Channels m_channels;
    ResourceTables m_resources;
    PluginStore m_plugins;
    Dispatcher m_dispatcher;
    std::map<std::string, WebViewContext, std::less<>> m_contexts;
    // Made with a web view's spec, handed to the web view once it exists.
    std::map<std::string, platform::ScriptWorld> m_worlds;
};

}  // namespace

std::optional<BridgeParts> bridge_parts(shell::App& app) {
    if (auto* bridge = dynamic_cast<ShellBridge*>(app.page_bridge())) return bridge->parts();
    return std::nullopt;
}

std::unique_ptr<shell::PageBridge> make_shell_bridge(shell::App& app,
                                                     std::vector<CorePlugin> core_plugins) {
    return std::make_unique<ShellBridge>(app, std::move(core_plugins));
}

}  // namespace bw::bridge
