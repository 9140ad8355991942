/*
 * Checks how a channel carries values from native code to a page callback. Each send evaluates one
 * script: small values travel inside it, while larger ones wait in a ChannelQueue and the script
 * fetches them by id through an ordinary command. Copies of a channel share one message counter,
 * and the end marker goes out once the last copy is destroyed. Stored values belong to one web
 * view and one document, so a page change invalidates them.
 */
#include "bridge/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/names.hpp"
#include "bridge/response.hpp"

namespace bw::bridge {
namespace {

using shell::Bytes;
using shell::InvokeResponse;
using shell::Json;

// Stands in for a page by keeping the scripts it is asked to run. The closure from eval() holds a
// pointer to this object, so it must outlive the channels made with it, whose destructors still
// send an end marker. The mutex lets several threads send at once.
class RecordingEval {
public:
    EvalScript eval() {
        return [this](std::string script) {
            const std::lock_guard lock(m_mutex);
            m_scripts.push_back(std::move(script));
        };
    }
    std::vector<std::string> scripts() {
        const std::lock_guard lock(m_mutex);
        // Returns a copy, so the caller can look through it without holding the lock.
        return m_scripts;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_scripts;
};

// The two quotes count towards the size: 4 gives "xx" with its quotes. The size must be at least
// 2, since the subtraction is unsigned.
std::string json_of_size(std::size_t size) {
    return "\"" + std::string(size - 2, 'x') + "\"";
}

struct Answer {
    std::optional<InvokeResponse> response;
    // The error text is stored as a JSON string and is decoded here. No answer at all and a
    // successful answer both give the placeholder.
    std::string error() const {
        return response && response->kind == InvokeResponse::Kind::error
                   ? Json::parse(response->json).get<std::string>()
                   : "(no error)";
    }
};

// Drives the queue through its command handler as a page's fetch would. Omitting the id leaves the
// header out altogether, which is a different input from an empty header.
Answer fetch(ChannelQueue& queue, std::optional<std::string> channel_id,
             const std::string& webview = "main") {
    Answer answer;
    shell::Invocation call;
    call.webview_label = webview;
    call.command = "fetch";
    call.full_command = std::string(names::channel_fetch_command);
    call.body = Json();
    if (channel_id) {
        call.headers.emplace(std::string(names::channel_id_header), *channel_id);
    }
    // The callback writes to a local by reference, so the answer is seen only because the handler
    // responds before it returns.
    call.respond = [&answer](InvokeResponse r) { answer.response = std::move(r); };
    EXPECT_TRUE(queue.plugin_handler()(call));
    return answer;
}

// The limits are exclusive for inline delivery: 8191 characters of JSON or 1023 bytes still travel
// in the script, and 8192 or 1024 go to the queue. Each case uses a fresh queue, so the first
// stored id is 0.
TEST(Channel, size_decides_inline_delivery_or_the_queue) {
    const struct {
        const char* name;
        bool bytes;
        std::size_t size;
        bool queued;
    } cases[] = {
        {"json 8191", false, 8191, false},
        {"json 8192", false, 8192, true},
        {"bytes 1023", true, 1023, false},
        {"bytes 1024", true, 1024, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEval page;
        auto queue = std::make_shared<ChannelQueue>();
        {
            // The inner scope destroys the channel before the scripts are read, which is what adds
            // the end marker as the second script.
            const Channel channel(42, page.eval(), queue);
            if (c.bytes) {
                channel.send_bytes(Bytes(c.size, 7));
            } else {
                channel.send_json(json_of_size(c.size));
            }
        }
        const auto scripts = page.scripts();
        ASSERT_EQ(scripts.size(), 2U);  // the value, then the end marker
        EXPECT_EQ(queue->size(), c.queued ? 1U : 0U);
        const std::string& script = scripts[0];
        if (c.queued) {
            // For a queued value the script carries the fetch command, the id in a header and the
            // message index, but not the value.
            EXPECT_NE(script.find(std::string(names::channel_fetch_command)), std::string::npos);
            EXPECT_NE(script.find("options.headers[\"" + std::string(names::channel_id_header) +
                                  "\"] = \"0\";"),
                      std::string::npos)
                << script;
            EXPECT_NE(script.find("runCallback(42, { message: response, index: 0 })"),
                      std::string::npos);
            const auto stored = queue->take(0, "");
            ASSERT_TRUE(stored.has_value());
            if (c.bytes) {
                EXPECT_EQ(stored->kind, InvokeResponse::Kind::ok_bytes);
                EXPECT_EQ(stored->bytes.size(), c.size);
            } else {
                EXPECT_EQ(stored->json, json_of_size(c.size));
            }
        } else if (c.bytes) {
            // Bytes are written as a list of numbers and reach the callback as an ArrayBuffer.
            // Only the head and the tail of the script are compared, as the middle repeats the
            // same fill byte.
            EXPECT_EQ(script.rfind(bridge_object_expression() +
                                       ".runCallback(42, { message: new Uint8Array([7,7,",
                                   0),
                      0U);
            EXPECT_NE(script.find("]).buffer, index: 0 })"), std::string::npos);
        } else {
            // Inline JSON is placed in the message unchanged, so the whole script can be compared
            // exactly.
            EXPECT_EQ(script, callback_script(
                                  42, R"({"message":)" + json_of_size(c.size) + R"(,"index":0})"));
        }
    }
}

// The end marker takes the next index, which equals the number of messages sent: three messages
// use 0 to 2 and the end carries 3. A receiver can tell from it whether anything is still
// outstanding.
TEST(Channel, end_marker_counts_messages_after_the_last_copy_goes) {
    RecordingEval page;
    auto queue = std::make_shared<ChannelQueue>();
    std::optional<Channel> copy;
    {
        const Channel channel(5, page.eval(), queue);
        channel.send(Json{{"n", 1}});
        channel.send_bytes(Bytes{1, 2});
        // The copy continues the shared counter, so its first message gets index 2 and not 0.
        copy = channel;
    }
    copy->send(Json("third"));
    ASSERT_EQ(page.scripts().size(), 3U);  // the first copy's end went unnoticed
    // This releases the last copy, and that alone sends the end marker.
    copy.reset();

    const auto scripts = page.scripts();
    ASSERT_EQ(scripts.size(), 4U);
    EXPECT_EQ(scripts[0], callback_script(5, R"({"message":{"n":1},"index":0})"));
    EXPECT_NE(scripts[1].find("index: 1 }"), std::string::npos);
    EXPECT_EQ(scripts[2], callback_script(5, R"({"message":"third","index":2})"));
    EXPECT_EQ(scripts[3], callback_script(5, R"({"end":true,"index":3})"));
}

// Two copies of one channel send 300 values each from two threads. That makes 600 messages and one
// end marker with index 600, so 601 scripts.
TEST(Channel, indexes_stay_unique_across_threads) {
    RecordingEval page;
    auto queue = std::make_shared<ChannelQueue>();
    constexpr int per_thread = 300;
    {
        const Channel channel(1, page.eval(), queue);
        // The worker captures its own copy, which shares the counter with the channel outside.
        std::thread worker([channel] {
            for (int i = 0; i < per_thread; ++i) {
                channel.send(i);
            }
        });
        for (int i = 0; i < per_thread; ++i) {
            channel.send(i);
        }
        worker.join();
    }
    const auto scripts = page.scripts();
    ASSERT_EQ(scripts.size(), 2U * per_thread + 1);
    EXPECT_EQ(scripts.back(), callback_script(1, R"({"end":true,"index":600})"));
    // Only uniqueness is checked, because the order in which the two threads' scripts arrive is
    // not fixed. Since 600 messages have distinct indexes below 600, no index can be missing.
    std::vector<bool> seen(2 * per_thread, false);
    for (std::size_t i = 0; i + 1 < scripts.size(); ++i) {
        const auto at = scripts[i].find("\"index\":");
        ASSERT_NE(at, std::string::npos);
        // The search text is 8 characters long, so the number starts right behind it, and stoul
        // stops at the closing brace.
        const auto index = std::stoul(scripts[i].substr(at + 8));
        ASSERT_LT(index, seen.size());
        EXPECT_FALSE(seen[index]) << index;
        seen[index] = true;
    }
}

// A payload can be taken once, and only under the label of the web view it was stored for. JSON
// and bytes draw their ids from the same sequence, so the ids must differ.
TEST(ChannelFetch, answers_the_stored_payload_once_and_only_to_its_web_view) {
    PageSinks sinks;
    RecordingEval page;
    sinks.add(PageSink{"main", "main", page.eval(), nullptr});
    ChannelQueue queue;
    const DocumentRef main = sinks.find("main")->current_document();
    const auto json_id = queue.store(main, InvokeResponse::ok_raw_json(R"({"big":true})"));
    const auto bytes_id = queue.store(main, InvokeResponse::ok_raw(Bytes{1, 2, 3}));
    ASSERT_TRUE(json_id && bytes_id);
    EXPECT_NE(*json_id, *bytes_id);

    // Another web view guessing the id gets nothing, and the payload stays.
    EXPECT_EQ(fetch(queue, std::to_string(*json_id), "other").error(), "data not found");

    const auto json = fetch(queue, std::to_string(*json_id));
    ASSERT_TRUE(json.response);
    EXPECT_EQ(json.response->kind, InvokeResponse::Kind::ok_json);
    EXPECT_EQ(json.response->json, R"({"big":true})");

    const auto bytes = fetch(queue, std::to_string(*bytes_id));
    ASSERT_TRUE(bytes.response);
    EXPECT_EQ(bytes.response->kind, InvokeResponse::Kind::ok_bytes);
    EXPECT_EQ(bytes.response->bytes, (Bytes{1, 2, 3}));

    // An id that was already taken and one that was never issued give the same answer. An absent,
    // empty, non-numeric or too large id is reported as a missing header instead; 4294967296 is
    // one above the 32-bit maximum.
    EXPECT_EQ(fetch(queue, std::to_string(*json_id)).error(), "data not found");
    EXPECT_EQ(fetch(queue, "999").error(), "data not found");
    EXPECT_EQ(fetch(queue, std::nullopt).error(), "missing channel id header");
    EXPECT_EQ(fetch(queue, "abc").error(), "missing channel id header");
    EXPECT_EQ(fetch(queue, "").error(), "missing channel id header");
    EXPECT_EQ(fetch(queue, "4294967296").error(), "missing channel id header");
}

// A DocumentRef stays tied to the document that was current when it was obtained. Once the page
// changes, the old payload can't be fetched even before forget() runs, and storing through the old
// reference yields no id.
TEST(ChannelFetch, a_new_document_drops_what_the_old_one_never_fetched) {
    PageSinks sinks;
    RecordingEval page;
    sinks.add(PageSink{"main", "main", page.eval(), nullptr});
    sinks.add(PageSink{"other", "other", page.eval(), nullptr});
    ChannelQueue queue;
    const DocumentRef old_main = sinks.find("main")->current_document();
    const auto stale = queue.store(old_main, InvokeResponse::ok_raw_json("1"));
    const auto kept =
        queue.store(sinks.find("other")->current_document(), InvokeResponse::ok_raw_json("2"));
    ASSERT_TRUE(stale && kept);

    sinks.new_document("main");
    EXPECT_EQ(fetch(queue, std::to_string(*stale)).error(), "data not found");
    EXPECT_FALSE(queue.store(old_main, InvokeResponse::ok_raw_json("3")));
    // Forgetting is done per web view label, so the payload stored for the other web view survives
    // and can still be fetched.
    queue.forget("main");
    EXPECT_EQ(queue.size(), 1U);
    EXPECT_EQ(fetch(queue, std::to_string(*kept), "other").response->json, "2");
}

TEST(Channel, values_for_a_gone_document_or_no_page_are_dropped_unstored) {
    PageSinks sinks;
    RecordingEval page;
    sinks.add(PageSink{"main", "main", page.eval(), nullptr});
    auto queue = std::make_shared<ChannelQueue>();
    const Channels channels(sinks, queue);
    // Exactly at the limit is already too large to go inline, so this value would be queued if its
    // page were still there.
    const std::string big = json_of_size(inline_json_limit);
    shell::Invocation call;
    call.command = "download";
    call.webview_label = "main";
    call.body = Json{{"onEvent", "__CHANNEL__:3"}};
    {
        const Channel channel = channels.bind(call, "onEvent").value();
        channel.send_json(big);
        EXPECT_EQ(queue->size(), 1U);
        // From here the channel's document is gone while the channel lives on, so both the queued
        // and the inline path must drop what is sent.
        sinks.new_document("main");
        queue->forget("main");
        channel.send_json(big);
        channel.send(Json(1));
        // No page was added under this label, so the channel has nowhere to deliver, and its large
        // value must not stay in the queue.
        const Channel nowhere = channels.open("closed", 4);
        nowhere.send_json(big);
    }
    EXPECT_EQ(queue->size(), 0U);
    // Only the first value's fetch script: no value and no end marker reach the
    // new document.
    EXPECT_EQ(page.scripts().size(), 1U);
}

// The prefix is case-sensitive and must be followed by a decimal id that fits 32 bits. Binding
// looks the argument up by key, parses it and wraps a parse error in the usual message naming
// argument and command.
TEST(ChannelArgument, parsing_and_binding) {
    EXPECT_EQ(*parse_channel_value(Json("__CHANNEL__:12")), 12U);
    EXPECT_EQ(*parse_channel_value(Json("__CHANNEL__:4294967295")), 4294967295U);
    for (const char* bad : {"12", "__CHANNEL__:", "__CHANNEL__:x1", "__CHANNEL__:-1",
                            "__CHANNEL__:4294967296", "__channel__:1"}) {
        const auto parsed = parse_channel_value(Json(bad));
        ASSERT_FALSE(parsed.ok()) << bad;
        EXPECT_EQ(parsed.error().message, "invalid channel value `" + std::string(bad) +
                                              "`, expected a string in the `__CHANNEL__:ID` "
                                              "format");
    }
    // A bare number is refused even though it could serve as an id.
    EXPECT_FALSE(parse_channel_value(Json(12)).ok());

    PageSinks sinks;
    RecordingEval page;
    sinks.add(PageSink{"main", "main", page.eval(), nullptr});
    const Channels channels(sinks, std::make_shared<ChannelQueue>());
    shell::Invocation call;
    call.command = "download";
    call.webview_label = "main";
    call.body = Json{{"onEvent", "oops"}, {"good", "__CHANNEL__:9"}};
    const auto refused = channels.bind(call, "onEvent");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message,
              "invalid args `onEvent` for command `download`: invalid channel value `oops`, "
              "expected a string in the `__CHANNEL__:ID` format");
    EXPECT_FALSE(channels.bind(call, "missing").ok());
    {
        // The channel lives inside this result, so leaving the scope ends it. Exactly one end
        // marker is expected, so handing the channel out of bind() must not send one too early.
        auto bound = channels.bind(call, "good");
        ASSERT_TRUE(bound.ok()) << bound.error().message;
        EXPECT_EQ(bound->id(), 9U);
        bound->send(Json("hi"));
    }
    EXPECT_EQ(page.scripts(), (std::vector{callback_script(9, R"({"message":"hi","index":0})"),
                                           callback_script(9, R"({"end":true,"index":1})")}));
}

}  // namespace
}  // namespace bw::bridge
