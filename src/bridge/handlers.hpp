#pragma once

// The work of the platform's two ipc handlers, free of any web-view type: the
// platform code passes the request in and carries the answer back.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/channel.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/events.hpp"
#include "bridge/page_sink.hpp"
#include "bridge/resources.hpp"
#include "bridge/response.hpp"
#include "platform/platform.hpp"
#include "shell/invoke.hpp"

namespace bw::bridge {

// The largest request body the bridge reads. The bridge's own commands take
// small JSON arguments or modest byte payloads (images, file contents); a
// larger body is refused without being read in full.
inline constexpr std::size_t max_request_body = std::size_t{16} * 1024 * 1024;

// A request to the ipc scheme. Its method, headers and invoke key are checked
// before the body is asked for: a request that fails them is answered at once
// and its body never touched (a wrong key gets key_refused_answer()). The body
// is then read through `read_body`, at most max_request_body bytes. `webview`
// is null when the web view that owns the handler can no longer be found.
// `finish` receives the one answer, at once or later from any thread.
void handle_scheme_request(const Dispatcher& dispatcher, std::string_view method,
                           std::string_view uri, shell::Headers&& headers,
                           platform::SchemeBodyReader read_body, const WebViewContext* webview,
                           std::function<void(HttpAnswer)> finish);

// The same with the body already in hand.
void handle_scheme_request(const Dispatcher& dispatcher, std::string_view method,
                           std::string_view uri, const shell::Headers& headers, shell::Bytes body,
                           const std::optional<WebViewContext>& webview,
                           std::function<void(HttpAnswer)> finish);
// The same, taking over the headers; `webview` is null when the web view is gone.
void handle_scheme_request(const Dispatcher& dispatcher, std::string_view method,
                           std::string_view uri, shell::Headers&& headers, shell::Bytes body,
                           const WebViewContext* webview, std::function<void(HttpAnswer)> finish);

// A text posted to the ipc script message handler by a frame whose request
// URL is `frame_url`. Answers, and the report of a text that cannot be read,
// are scripts given to `eval` of the posting page.
void handle_message(const Dispatcher& dispatcher, std::string_view text, std::string_view frame_url,
                    const WebViewContext& webview, EvalScript eval);

// How answers reach the page that posted a script message: as scripts, or
// as the message's reply while `answer_now()` holds (on the main thread, with
// nothing queued for the page that the reply would overtake). `replied` is
// told of each answer that goes as a reply.
struct MessageAnswers {
    EvalScript eval;
    std::function<bool()> answer_now;
    std::function<void()> replied;
};

// The same as handle_message, for a handler that replies to each message.
// When the message asks for it and its answer comes at once while
// `answer_now()` holds, the answer is returned instead of evaluated: the text
// that the bridge's transport hands to runCallbacks, "[[id,value]]". Any
// other answer goes to `eval` as a script. Nothing is returned then, nor for a
// message that is dropped or cannot be read, so that the reply gives the
// posting script nothing.
std::optional<std::string> handle_message_with_reply(
    const Dispatcher& dispatcher, std::string_view text, std::string_view frame_url,
    const WebViewContext& webview, const std::shared_ptr<const MessageAnswers>& answers);

// Registers the plugins the bridge itself serves: "event", "resources" and
// the channel-data fetch.
void register_bridge_plugins(PluginStore& plugins, Events& events, ChannelQueue& channel_queue,
                             ResourceTables& resources);

}  // namespace bw::bridge
