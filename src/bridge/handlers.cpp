#include "bridge/handlers.hpp"

#include <memory>
#include <utility>

#include "bridge/names.hpp"

namespace bw::bridge {

void handle_scheme_request(const Dispatcher& dispatcher, std::string_view method,
                           std::string_view uri, const shell::Headers& headers, shell::Bytes body,
                           const std::optional<WebViewContext>& webview,
                           std::function<void(HttpAnswer)> finish) {
    auto taken = take_scheme_request(method, uri, headers, std::move(body), webview.has_value());
    if (auto* answer = std::get_if<HttpAnswer>(&taken)) {
        finish(std::move(*answer));
        return;
    }
    dispatcher.dispatch(std::get<InvokeRequest>(std::move(taken)), *webview,
                        [finish = std::move(finish)](shell::InvokeResponse response) {
                            finish(response_answer(std::move(response)));
                        });
}

void handle_message(const Dispatcher& dispatcher, std::string_view text, std::string_view frame_url,
                    const WebViewContext& webview, EvalScript eval) {
    auto request = parse_message(text, frame_url);
    if (!request) {
        eval(console_error_script(request.error().message));
        return;
    }
    const std::uint32_t callback = request->callback;
    const std::uint32_t error = request->error;
    dispatcher.dispatch(std::move(request).value(), webview,
                        [eval = std::move(eval), callback, error](shell::InvokeResponse response) {
                            eval(message_response_script(callback, error, response));
                        });
}

void register_bridge_plugins(PluginStore& plugins, Events& events, ChannelQueue& channel_queue,
                             ResourceTables& resources) {
    plugins.register_plugin("event", events.plugin_handler());
    plugins.register_plugin("resources", resources.plugin_handler());
    plugins.register_plugin(std::string(names::channel_plugin), channel_queue.plugin_handler());
}

}  // namespace bw::bridge
