/*
 * Turns ipc requests and posted messages into dispatcher calls and carries the answers back.
 * Scheme requests funnel into the overload that takes a body reader, which checks head, key and
 * body in that order and hands any refusal to finish instead of dispatching. Posted texts arrive
 * whole, so they are parsed at once; their answers go out as evaluated scripts, or as the return
 * value when the message asks for a reply and the answer is ready in time.
 */
#include "bridge/handlers.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "bridge/names.hpp"

namespace bw::bridge {

// Copies the headers, since the next overload consumes them. The pointer taken from the optional
// refers to the caller's object; it is dereferenced before this call returns, because a body in
// hand is delivered synchronously.
void handle_scheme_request(const Dispatcher& dispatcher, std::string_view method,
                           std::string_view uri, const shell::Headers& headers, shell::Bytes body,
                           const std::optional<WebViewContext>& webview,
                           std::function<void(HttpAnswer)> finish) {
    handle_scheme_request(dispatcher, method, uri, shell::Headers(headers), std::move(body),
                          webview ? &*webview : nullptr, std::move(finish));
}

void handle_scheme_request(const Dispatcher& dispatcher, std::string_view method,
                           std::string_view uri, shell::Headers&& headers, shell::Bytes body,
                           const WebViewContext* webview, std::function<void(HttpAnswer)> finish) {
    // Held through a shared pointer so that copies of the reader share one buffer. The bytes are
    // moved out on delivery, so the reader serves a single successful read.
    auto held = std::make_shared<shell::Bytes>(std::move(body));
    platform::SchemeBodyReader read_body = [held](std::size_t limit,
                                                  std::function<void(platform::SchemeBody)> done) {
        // The limit is inclusive: with 16 MiB, a body of 16777216 bytes passes and one of 16777217
        // is refused.
        if (held->size() > limit) {
            return done({platform::SchemeBody::Outcome::too_large, {}});
        }
        done({platform::SchemeBody::Outcome::complete, std::move(*held)});
    };
    handle_scheme_request(dispatcher, method, uri, std::move(headers), std::move(read_body),
                          webview, std::move(finish));
}

void handle_scheme_request(const Dispatcher& dispatcher, std::string_view method,
                           std::string_view uri, shell::Headers&& headers,
                           platform::SchemeBodyReader read_body, const WebViewContext* webview,
                           std::function<void(HttpAnswer)> finish) {
    // Yields either a finished answer, which ends the request here, or the parsed head that the
    // later steps need.
    auto taken = take_scheme_head(method, uri, std::move(headers), webview != nullptr);
    if (auto* answer = std::get_if<HttpAnswer>(&taken)) {
        finish(std::move(*answer));
        return;
    }
    auto head = std::get<SchemeRequestHead>(std::move(taken));
    if (!dispatcher.accepts_key(head.request.invoke_key)) {
        finish(key_refused_answer());
        return;
    }
    // A missing reader is replaced by one that reports a default SchemeBody at once, so both cases
    // share the callback below.
    if (!read_body) {
        read_body = [](std::size_t, std::function<void(platform::SchemeBody)> done) { done({}); };
    }
    // The reader may call back after this function has returned, so the dispatcher and the web
    // view context must live until then. Head and finish are moved out inside, which is why the
    // lambda is mutable and must run only once.
    read_body(max_request_body, [&dispatcher, webview, head = std::move(head),
                                 finish = std::move(finish)](platform::SchemeBody body) mutable {
        using Outcome = platform::SchemeBody::Outcome;
        if (body.status == Outcome::too_large) {
            return finish(body_too_large_answer(max_request_body));
        }
        if (body.status == Outcome::failed) {
            return finish(body_unreadable_answer());
        }
        auto request = parse_scheme_body(std::move(head), std::move(body.bytes));
        if (!request) {
            return finish(parse_failure_answer(request.error().message));
        }
        // The dereference relies on take_scheme_head having answered already when told that there
        // is no web view.
        dispatcher.dispatch(std::move(request).value(), *webview,
                            [finish = std::move(finish)](shell::InvokeResponse response) {
                                finish(response_answer(std::move(response)));
                            });
    });
}

void handle_message(const Dispatcher& dispatcher, std::string_view text, std::string_view frame_url,
                    const WebViewContext& webview, EvalScript eval) {
    auto request = parse_message(text, frame_url);
    if (!request) {
        eval(console_error_script(request.error().message));
        return;
    }
    // Both ids are copied out first, because the request is moved into dispatch while the answer
    // still needs them.
    const std::uint32_t callback = request->callback;
    const std::uint32_t error = request->error;
    dispatcher.dispatch(std::move(request).value(), webview,
                        [eval = std::move(eval), callback, error](shell::InvokeResponse response) {
                            eval(message_response_script(callback, error, response));
                        });
}

std::optional<std::string> handle_message_with_reply(
    const Dispatcher& dispatcher, std::string_view text, std::string_view frame_url,
    const WebViewContext& webview, const std::shared_ptr<const MessageAnswers>& answers) {
    auto request = parse_message(text, frame_url);
    if (!request) {
        answers->eval(console_error_script(request.error().message));
        return std::nullopt;
    }
    const std::uint32_t callback = request->callback;
    const std::uint32_t error = request->error;
    if (!request->answer_by_reply) {
        dispatcher.dispatch(std::move(request).value(), webview,
                            [answers, callback, error](shell::InvokeResponse response) {
                                answers->eval(message_response_script(callback, error, response));
                            });
        return std::nullopt;
    }
    // Open while the dispatcher runs: an answer given meanwhile on this
    // (the main) thread, with nothing queued before it, becomes the reply.
    struct Reply {
        // Atomic because an answer may arrive on another thread while this one closes the window.
        std::atomic<bool> open{true};
        std::optional<std::string> text;
    };
    auto reply = std::make_shared<Reply>();
    dispatcher.dispatch(std::move(request).value(), webview,
                        [reply, answers, callback, error](shell::InvokeResponse response) {
                            if (reply->open.load()) {
                                auto answer = message_reply_text(callback, error, response);
                                // answer_now() is asked last, only once a reply text exists. If
                                // either is lacking, control falls through to the script below, so
                                // the answer is still delivered.
                                if (answer && answers->answer_now()) {
                                    reply->text = std::move(answer);
                                    answers->replied();
                                    return;
                                }
                            }
                            answers->eval(message_response_script(callback, error, response));
                        });
    // From here on a late answer finds the window closed and goes out as a script. The text is
    // empty unless an answer was taken as the reply during dispatch.
    reply->open.store(false);
    return std::move(reply->text);
}

void register_bridge_plugins(PluginStore& plugins, Events& events, ChannelQueue& channel_queue,
                             ResourceTables& resources) {
    plugins.register_plugin("event", events.plugin_handler());
    plugins.register_plugin("resources", resources.plugin_handler());
    plugins.register_plugin(std::string(names::channel_plugin), channel_queue.plugin_handler());
}

}  // namespace bw::bridge
