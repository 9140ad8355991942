#pragma once

// Channels: a command streams values back to the page that called it. Small
// values travel inside the delivery script; larger ones wait in the
// channel-data queue until the page fetches them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bridge/dispatch.hpp"
#include "bridge/page_sink.hpp"
#include "shell/invoke.hpp"
#include "support/result.hpp"

namespace bw::bridge {

// JSON text shorter than this, and raw bytes shorter than the second limit,
// are delivered inline.
inline constexpr std::size_t inline_json_limit = 8192;
inline constexpr std::size_t inline_bytes_limit = 1024;

inline constexpr std::string_view channel_prefix = "__CHANNEL__:";

// Payloads waiting for the page's fetch, by data id. Each belongs to the
// document whose channel stored it and is handed to that web view only.
// Thread-safe.
class ChannelQueue {
public:
    // `payload` is ok_json or ok_bytes. Returns its new data id, or nothing
    // when the owner's document is gone, since no page could fetch it then.
    std::optional<std::uint32_t> store(const DocumentRef& owner, shell::InvokeResponse payload);
    // Removes and returns the payload when `webview_label` owns it and its
    // document is still current; otherwise nothing, and the payload stays.
    std::optional<shell::InvokeResponse> take(std::uint32_t data_id,
                                              std::string_view webview_label);
    // Drops every payload of a web view (its main frame has a new document).
    void forget(std::string_view webview_label);
    std::size_t size() const;

    // The plugin behind the channel-data fetch command: "fetch" reads the
    // channel-id header and answers the stored payload. The handler refers to
    // this queue, which must outlive it.
    CommandHandler plugin_handler();

private:
    struct Stored {
        DocumentRef owner;
        shell::InvokeResponse payload;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::uint32_t, Stored> m_payloads;
    std::atomic<std::uint32_t> m_next_id{0};
};

// A sender on one channel of one page. Copies share the channel; when the
// last copy goes, the page receives the end marker {end: true, index: N}
// where N is the number of messages sent. Values for a document that is no
// longer current, or for no page at all (no `eval`), are dropped. Safe to use
// from any thread.
class Channel {
public:
    Channel(std::uint32_t id, EvalScript eval, std::shared_ptr<ChannelQueue> queue,
            DocumentRef document = {});

    std::uint32_t id() const;
    void send(const shell::Json& value) const;
    void send_json(std::string json_text) const;
    void send_bytes(shell::Bytes bytes) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The callback id named by "__CHANNEL__:ID".
Result<std::uint32_t> parse_channel_value(const shell::Json& value);

// Binds channel arguments to the web view that made the call.
class Channels {
public:
    // `sinks` must outlive this object.
    Channels(const PageSinks& sinks, std::shared_ptr<ChannelQueue> queue);

    // Reads the channel argument `key` of `call`: a channel to the document
    // that made the call. Errors are argument errors. Call it while handling
    // the call on the main thread.
    Result<Channel> bind(const shell::Invocation& call, std::string_view key) const;
    // A channel the shell opens itself to callback `id` of whatever document
    // the web view shows; its values are dropped when the web view has no sink.
    Channel open(std::string_view webview_label, std::uint32_t id) const;

private:
    const PageSinks& m_sinks;
    std::shared_ptr<ChannelQueue> m_queue;
};

}  // namespace bw::bridge
