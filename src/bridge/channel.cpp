/*
 * Sends numbered values from native code to a callback in a page by running scripts in that page's
 * web view. Each send takes the next index from a shared counter, then goes one of two ways: a
 * short value is written into the script itself, while a longer one is put in ChannelQueue and the
 * script makes the page fetch it by data id, through the handler from plugin_handler(). A fetched
 * value can arrive after a shorter one sent later, so the index is what tells the page their
 * order. Channels makes the senders and ties each to a web view's sink.
 */
#include "bridge/channel.hpp"

#include <limits>
#include <utility>

#include "bridge/names.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/response.hpp"
#include "support/decimal.hpp"

namespace bw::bridge {

namespace {

using shell::Bytes;
using shell::InvokeResponse;
using shell::Json;

// The bytes are written as a number array, and taking `.buffer` of the Uint8Array gives the
// callback an ArrayBuffer instead of that array.
std::string inline_bytes_script(std::uint32_t id, const Bytes& bytes, std::uint32_t index) {
    return bridge_object_expression() + ".runCallback(" + std::to_string(id) +
           ", { message: new Uint8Array(" + bytes_as_json_array(bytes) +
           ").buffer, index: " + std::to_string(index) + " })";
}

// The page calls back into the dispatcher with the data id in a header and passes the answer to
// the callback under the index reserved at send time. A failed fetch is only logged in the page,
// so that index then never reaches the callback.
std::string fetch_script(std::uint32_t id, std::uint32_t data_id, std::uint32_t index) {
    static constexpr std::string_view script = R"js((function () {
  var bridge = window[__TEMPLATE_bridge__];
  var options = { headers: {} };
  options.headers[__TEMPLATE_header__] = __TEMPLATE_data_id__;
  bridge.invoke(__TEMPLATE_command__, null, options).then(
    function (response) {
      bridge.runCallback(__TEMPLATE_id__, { message: response, index: __TEMPLATE_index__ });
    },
    function (error) {
      console.error(error);
    }
  );
})();)js";
    return fill_template(script, {{"bridge", std::string(names::bridge_object)},
                                  {"header", std::string(names::channel_id_header)},
                                  {"data_id", std::to_string(data_id)},
                                  {"command", std::string(names::channel_fetch_command)},
                                  {"id", id},
                                  {"index", index}});
}

}  // namespace

std::optional<std::uint32_t> ChannelQueue::store(const DocumentRef& owner, InvokeResponse payload) {
    const std::lock_guard lock(m_mutex);
    // Checked under the lock that forget() takes, so that a payload stored
    // while its page moves on is either refused here or dropped there.
    if (!owner.current()) {
        return std::nullopt;
    }
    // Ids come from one counter for all web views, so an id alone does not show whose payload it
    // is; take() therefore checks the owner as well.
    const std::uint32_t id = m_next_id.fetch_add(1);
    m_payloads.insert_or_assign(id, Stored{owner, std::move(payload)});
    return id;
}

std::optional<InvokeResponse> ChannelQueue::take(std::uint32_t data_id,
                                                 std::string_view webview_label) {
    // Lookup, checks and removal happen under one lock, so two fetches of the same id cannot both
    // get the payload; the second finds nothing.
    const std::lock_guard lock(m_mutex);
    const auto it = m_payloads.find(data_id);
    if (it == m_payloads.end() || it->second.owner.webview_label() != webview_label ||
        !it->second.owner.current()) {
        return std::nullopt;
    }
    InvokeResponse payload = std::move(it->second.payload);
    m_payloads.erase(it);
    return payload;
}

// Call this once the web view's old document has stopped being current. Run earlier, it would let
// a store() that follows still pass the document check and leave a payload behind that take()
// later refuses.
void ChannelQueue::forget(std::string_view webview_label) {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_payloads, [webview_label](const auto& entry) {
        return entry.second.owner.webview_label() == webview_label;
    });
}

std::size_t ChannelQueue::size() const {
    const std::lock_guard lock(m_mutex);
    return m_payloads.size();
}

CommandHandler ChannelQueue::plugin_handler() {
    return [this](shell::Invocation& call) {
        if (call.command != "fetch") {
            // False leaves the answer to the dispatcher, which reports an unknown command. Every
            // path below returns true, failures included, because it has already answered.
            return false;
        }
        const auto header = call.headers.find(std::string(names::channel_id_header));
        const auto data_id =
            header == call.headers.end() ? std::nullopt : decimal::parse_u32(header->second);
        if (!data_id) {
            call.respond(InvokeResponse::fail("missing channel id header"));
            return true;
        }
        auto payload = take(*data_id, call.webview_label);
        if (!payload) {
            call.respond(InvokeResponse::fail("data not found"));
            return true;
        }
        call.respond(std::move(*payload));
        return true;
    };
}

// Shared by all copies of a Channel, so its destructor runs once, when the last copy goes. Copying
// is deleted because a second State would send a second end marker.
struct Channel::State {
    std::uint32_t id;
    EvalScript eval;
    std::shared_ptr<ChannelQueue> queue;
    DocumentRef document;
    std::atomic<std::uint32_t> messages{0};

    State(std::uint32_t channel_id, EvalScript eval_script, std::shared_ptr<ChannelQueue> q,
          DocumentRef doc)
        : id(channel_id),
          eval(std::move(eval_script)),
          queue(std::move(q)),
          document(std::move(doc)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ~State() {
        if (!open()) {
            return;
        }
        try {
            // After three sends, with indexes 0, 1 and 2, the marker carries index 3. Sends that
            // were dropped are counted too, since the index is taken before the page is checked.
            eval(callback_script(
                id, R"({"end":true,"index":)" + std::to_string(messages.load()) + "}"));
        } catch (...) {
            // A destructor must not throw; the page then misses only the end marker.
        }
    }

    // Whether a page can still receive this channel's values.
    bool open() const { return eval && document.current(); }

    void deliver(std::string script) const {
        if (open()) {
            eval(std::move(script));
        }
    }

    void deliver_stored(InvokeResponse payload, std::uint32_t index) const {
        // Checked before storing because without `eval` no script could tell the page the data id,
        // and the payload would wait in the queue unfetched. store() checks the document again
        // under its own lock, as it can change in between.
        if (!open()) {
            return;
        }
        if (const auto data_id = queue->store(document, std::move(payload))) {
            eval(fetch_script(id, *data_id, index));
        }
    }
};

Channel::Channel(std::uint32_t id, EvalScript eval, std::shared_ptr<ChannelQueue> queue,
                 DocumentRef document)
    : m_state(std::make_shared<State>(id, std::move(eval), std::move(queue), std::move(document))) {
}

std::uint32_t Channel::id() const {
    return m_state->id;
}

void Channel::send(const Json& value) const {
    // Invalid UTF-8 is replaced instead of making dump() throw, so a bad string does not lose the
    // whole message.
    send_json(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// `json_text` is pasted into the script without being parsed, so it must be one complete JSON
// value. A text of 8191 bytes still goes inline; one of 8192 is stored.
void Channel::send_json(std::string json_text) const {
    const std::uint32_t index = m_state->messages.fetch_add(1);
    if (json_text.size() < inline_json_limit) {
        m_state->deliver(callback_script(
            m_state->id,
            R"({"message":)" + json_text + R"(,"index":)" + std::to_string(index) + "}"));
        return;
    }
    m_state->deliver_stored(InvokeResponse::ok_raw_json(std::move(json_text)), index);
}

void Channel::send_bytes(Bytes bytes) const {
    const std::uint32_t index = m_state->messages.fetch_add(1);
    // Each byte can take up to four characters in the script, as in "255,", so the 1023 bytes that
    // still fit here can grow to about 4 KB of text.
    if (bytes.size() < inline_bytes_limit) {
        m_state->deliver(inline_bytes_script(m_state->id, bytes, index));
        return;
    }
    m_state->deliver_stored(InvokeResponse::ok_raw(std::move(bytes)), index);
}

Result<std::uint32_t> parse_channel_value(const Json& value) {
    std::string text;
    try {
        // Throws for anything but a JSON string; the library's message becomes the error.
        text = value.get<std::string>();
    } catch (const Json::exception& e) {
        return make_error(e.what());
    }
    std::optional<std::uint32_t> id;
    // "__CHANNEL__:42" gives 42. A text shorter than the prefix compares unequal and ends in the
    // error below.
    if (text.compare(0, channel_prefix.size(), channel_prefix) == 0) {
        id = decimal::parse_u32(std::string_view(text).substr(channel_prefix.size()));
    }
    if (!id) {
        return make_error("invalid channel value `" + text +
                          "`, expected a string in the `__CHANNEL__:ID` format");
    }
    return *id;
}

Channels::Channels(const PageSinks& sinks, std::shared_ptr<ChannelQueue> queue)
    : m_sinks(sinks), m_queue(std::move(queue)) {}

Result<Channel> Channels::bind(const shell::Invocation& call, std::string_view key) const {
    const shell::Args args(call);
    auto value = args.required<Json>(key);
    if (!value) {
        return value.error();
    }
    auto id = parse_channel_value(*value);
    if (!id) {
        return args.invalid(key, id.error().message);
    }
    // A call reaches the shell after the main frame's commit of the document
    // that made it, so the document current now is the caller's.
    const auto sink = m_sinks.find(call.webview_label);
    if (!sink) {
        // A missing sink is not an argument error: the command still gets a channel and can run,
        // and its values are dropped because `eval` is empty.
        return Channel(*id, EvalScript{}, m_queue);
    }
    return Channel(*id, sink->eval, m_queue, sink->current_document());
}

Channel Channels::open(std::string_view webview_label, std::uint32_t id) const {
    const auto sink = m_sinks.find(webview_label);
    if (!sink) {
        return Channel(id, EvalScript{}, m_queue);
    }
    // No particular document is named, but the label is still needed: take() compares it with the
    // label of the web view that fetches a stored payload.
    return Channel(id, sink->eval, m_queue, DocumentRef(std::string(webview_label), nullptr));
}

}  // namespace bw::bridge
