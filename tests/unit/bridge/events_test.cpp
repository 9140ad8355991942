/*
 * Checks the event system from name and target parsing up to the scripts that reach each page.
 * Recording sinks stand in for two web views, main and second, and keep the scripts by label, so a
 * test compares what a page was given with what the script builders return. Listeners are added
 * either directly or through the plugin handler, as a page would do it. Listening evaluates a
 * script of its own, so tests clear the recording between setting up listeners and emitting.
 */
#include "bridge/events.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/names.hpp"

namespace bw::bridge {
namespace {

using shell::InvokeResponse;
using shell::Json;
using Kind = EventTarget::Kind;

// Scripts evaluated per web view, from any thread.
class RecordingPages {
public:
    // The label serves as both window and web view label. The callback captures this, so the
    // recorder has to stay alive and in place for as long as the sinks may evaluate scripts.
    void add(PageSinks& sinks, const std::string& label) {
        sinks.add(PageSink{label, label,
                           [this, label](std::string script) {
                               // Sinks run on whichever thread listens or emits, and the threaded
                               // test does both from two threads at once, so the map and its
                               // vectors are only touched under the lock.
                               const std::lock_guard lock(m_mutex);
                               m_scripts[label].push_back(std::move(script));
                           },
                           nullptr});
    }
    std::vector<std::string> scripts(const std::string& label) {
        const std::lock_guard lock(m_mutex);
        // The subscript makes an empty entry for a page that received nothing, so callers can test
        // for empty() without a lookup. The copy is made while the lock is still held.
        return m_scripts[label];
    }
    void clear() {
        const std::lock_guard lock(m_mutex);
        m_scripts.clear();
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<std::string>> m_scripts;
};

// Keeps apart the two ways a call can fail: handled stays false when the plugin does not know the
// command, while a known command with bad arguments is handled and responds with an error.
struct Answer {
    bool handled = false;
    std::optional<InvokeResponse> response;
    // An error travels as a JSON string, so it is parsed to drop the quotes and escapes before
    // comparison. Without an error response the placeholder text is returned, which makes a failed
    // comparison readable.
    std::string error() const {
        return response && response->kind == InvokeResponse::Kind::error
                   ? Json::parse(response->json).get<std::string>()
                   : "(no error)";
    }
};

// Builds the invocation as if the page had sent it, with the same label for window and web view,
// and runs the plugin handler directly. No dispatcher is involved, so neither invoke key nor
// grants are checked here.
Answer call_event_plugin(Events& events, std::string command, Json body,
                         std::string webview = "main") {
    Answer answer;
    shell::Invocation call;
    call.command = command;
    call.full_command = "plugin:event|" + command;
    call.body = std::move(body);
    call.window_label = webview;
    call.webview_label = webview;
    // The callback writes to a local by reference, so this helper only suits commands that respond
    // before the handler returns. A later response would write to an object that no longer exists.
    call.respond = [&answer](InvokeResponse r) { answer.response = std::move(r); };
    answer.handled = events.plugin_handler()(call);
    return answer;
}

class EventsTest : public ::testing::Test {
protected:
    // Events is given the sinks while they are still empty and the pages are added afterwards, so
    // the tests depend on it finding pages at delivery time and not at construction.
    EventsTest() : m_events(m_sinks) {
        m_pages.add(m_sinks, "main");
        m_pages.add(m_sinks, "second");
    }

    // Members are built in the order of declaration, so the sinks have to stay ahead of m_events,
    // whose constructor takes them.
    PageSinks m_sinks;
    RecordingPages m_pages;
    Events m_events;
};

TEST(EventNames, allowed_characters) {
    // Letters, digits and the four signs - / : _ pass. The accented letter is written as its two
    // UTF-8 bytes, which shows that letters outside ASCII are refused.
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"deep-link://new-url", true},
        {"brindlewick://close-requested", true},
        {"a_B-9:/", true},
        {"with space", false},
        {"dot.ted", false},
        {"caf\xC3\xA9", false},
        {"tab\t", false},
        {"semi;colon", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.name;
    }
}

TEST(EventTargets, parse_and_write) {
    auto window = parse_event_target(Json{{"kind", "Window"}, {"label", "main"}});
    ASSERT_TRUE(window.ok()) << window.error().message;
    EXPECT_EQ(*window, (EventTarget{Kind::window, "main"}));
    EXPECT_EQ(to_json(*window), (Json{{"kind", "Window"}, {"label", "main"}}));
    EXPECT_EQ(to_json(EventTarget{Kind::any, ""}), (Json{{"kind", "Any"}}));
    // App takes no label, so one that is given does not make the target invalid.
    EXPECT_EQ(parse_event_target(Json{{"kind", "App"}, {"label", "ignored"}})->kind, Kind::app);

    // In turn: a bare string in place of an object, an unknown kind, a missing label, a label that
    // is not a string, and an object without a kind.
    for (const Json& bad : {Json("Any"), Json{{"kind", "Nope"}}, Json{{"kind", "Window"}},
                            Json{{"kind", "Webview"}, {"label", 3}}, Json::object()}) {
        EXPECT_FALSE(parse_event_target(bad).ok()) << bad.dump();
    }
}

TEST(EventTargets, matching_for_targeted_emission) {
    const EventTarget any{Kind::any, ""};
    const EventTarget app{Kind::app, ""};
    const EventTarget window_main{Kind::window, "main"};
    const EventTarget window_other{Kind::window, "other"};
    const EventTarget webview_main{Kind::webview, "main"};
    const EventTarget label_main{Kind::any_label, "main"};
    const EventTarget both_main{Kind::webview_window, "main"};
    // Any on either side matches. Otherwise the labels must be equal and the kinds must overlap:
    // webview_window and any_label meet both window and webview, but a window and a web view that
    // are both called main do not meet each other. App pairs only with app or any.
    const struct {
        EventTarget listener;
        EventTarget emission;
        bool matches;
    } cases[] = {
        {any, window_main, true},           {any, app, true},
        {window_main, any, true},           {window_main, window_main, true},
        {window_other, window_main, false}, {webview_main, window_main, false},
        {both_main, window_main, true},     {label_main, window_main, true},
        {window_main, webview_main, false}, {both_main, webview_main, true},
        {window_main, label_main, true},    {app, app, true},
        {app, window_main, false},          {window_main, app, false},
        {window_main, both_main, true},     {webview_main, both_main, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(target_matches(c.listener, c.emission), c.matches)
            << to_json(c.listener).dump() << " <- " << to_json(c.emission).dump();
    }
}

TEST_F(EventsTest, listen_stores_the_record_in_the_calling_page) {
    const auto answer = call_event_plugin(
        m_events, "listen",
        {{"event", "deep-link://new-url"}, {"target", {{"kind", "Any"}}}, {"handler", 77}});
    ASSERT_TRUE(answer.handled);
    ASSERT_TRUE(answer.response && answer.response->kind == InvokeResponse::Kind::ok_json);
    const auto id = Json::parse(answer.response->json).get<std::uint32_t>();

    const auto scripts = m_pages.scripts("main");
    ASSERT_EQ(scripts.size(), 1U);
    EXPECT_EQ(scripts[0], listen_script("deep-link://new-url", id, EventTarget{Kind::any, ""}, 77));
    // Pins the literal record as well, since the comparison above would still hold if
    // listen_script itself changed its format.
    EXPECT_NE(scripts[0].find(R"({"handlerId":77,"target":{"kind":"Any"}})"), std::string::npos);
    EXPECT_NE(scripts[0].find("__internal_unstable_listeners_object_id__"), std::string::npos);
    EXPECT_TRUE(m_pages.scripts("second").empty());

    const auto next = call_event_plugin(
        m_events, "listen", {{"event", "x"}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
    // The second listener is for a different event and still gets the next number, so ids come
    // from one counter and not from one per event name.
    EXPECT_EQ(Json::parse(next.response->json).get<std::uint32_t>(), id + 1);
}

TEST_F(EventsTest, emission_reaches_matching_listeners_per_page) {
    const auto any_main = m_events.listen("main", "deep-link://new-url", {Kind::any, ""}, 1);
    const auto window_main =
        m_events.listen("main", "deep-link://new-url", {Kind::window, "main"}, 2);
    const auto window_other =
        m_events.listen("second", "deep-link://new-url", {Kind::window, "other"}, 3);
    m_events.listen("second", "unrelated", {Kind::any, ""}, 4);
    // Drops the scripts that the four listen calls evaluated, so that only deliveries are compared
    // below.
    m_pages.clear();

    const Json payload = Json::array({"brindlewick://open"});
    // A plain emit ignores the listeners' targets, so even the one for window other is reached.
    // Each page gets a single script that lists the ids of all its listeners for the event, here
    // two for main and one for second.
    m_events.emit("deep-link://new-url", payload);
    EXPECT_EQ(m_pages.scripts("main"),
              std::vector{emit_script("deep-link://new-url", payload, {any_main, window_main})});
    EXPECT_EQ(m_pages.scripts("second"),
              std::vector{emit_script("deep-link://new-url", payload, {window_other})});

    m_pages.clear();
    // With a target, the any listener and the one for window main still match, both in page main.
    // The listener in second is for window other, so that page gets no script at all, not one with
    // an empty id list.
    m_events.emit_to({Kind::window, "main"}, "deep-link://new-url", payload);
    EXPECT_EQ(m_pages.scripts("main"),
              std::vector{emit_script("deep-link://new-url", payload, {any_main, window_main})});
    EXPECT_TRUE(m_pages.scripts("second").empty());

    m_pages.clear();
    // Unlisten needs page, event and id. Once both of main's ids are gone the page is skipped,
    // while second still gets its delivery.
    m_events.unlisten("main", "deep-link://new-url", any_main);
    m_events.unlisten("main", "deep-link://new-url", window_main);
    m_events.emit("deep-link://new-url", payload);
    EXPECT_TRUE(m_pages.scripts("main").empty());
    EXPECT_EQ(m_pages.scripts("second").size(), 1U);
}

TEST_F(EventsTest, emit_without_listeners_evaluates_nothing) {
    m_events.listen("main", "other-event", {Kind::any, ""}, 1);
    m_pages.clear();
    // The body has no payload, which is accepted, and the command answers null although nobody was
    // reached. The listener for other-event shows that having listeners for some other name is not
    // enough to get a script.
    const auto answer = call_event_plugin(m_events, "emit", {{"event", "nobody-listens"}});
    ASSERT_TRUE(answer.response);
    EXPECT_EQ(answer.response->json, "null");
    EXPECT_TRUE(m_pages.scripts("main").empty());
    EXPECT_TRUE(m_pages.scripts("second").empty());
}

TEST_F(EventsTest, window_events_go_to_the_window_target) {
    const auto id = m_events.listen("main", "brindlewick://focus", {Kind::window, "main"}, 9);
    m_events.listen("second", "brindlewick://focus", {Kind::window, "second"}, 10);
    m_pages.clear();
    // The window label becomes the target, so the listener for window second stays silent although
    // it listens for the same event name.
    m_events.emit_window_event("main", WindowEvent::focus, nullptr);
    EXPECT_EQ(m_pages.scripts("main"),
              std::vector{emit_script("brindlewick://focus", nullptr, {id})});
    EXPECT_TRUE(m_pages.scripts("second").empty());

    EXPECT_EQ(window_event_name(WindowEvent::close_requested),
              std::string(names::window_event_prefix) + "close-requested");
    EXPECT_EQ(window_event_name(WindowEvent::resize), "brindlewick://resize");
    EXPECT_EQ(window_event_name(WindowEvent::theme_changed), "brindlewick://theme-changed");
}

TEST_F(EventsTest, plugin_commands_check_names_and_arguments) {
    const std::string bad_name =
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    const Json any = {{"kind", "Any"}};
    // Errors are built in layers: the argument and the command first, then the reason. A bad name
    // is reported under `event`; a missing key is named twice, once as the argument and once in
    // the reason.
    const struct {
        const char* command;
        Json body;
        std::string error;
    } cases[] = {
        {"listen",
         {{"event", "with space"}, {"target", any}, {"handler", 1}},
         "invalid args `event` for command `listen`: " + bad_name},
        {"unlisten",
         {{"event", "a b"}, {"eventId", 1}},
         "invalid args `event` for command `unlisten`: " + bad_name},
        {"emit", {{"event", "a.b"}}, "invalid args `event` for command `emit`: " + bad_name},
        {"emit_to",
         {{"target", any}, {"event", "a b"}},
         "invalid args `event` for command `emit_to`: " + bad_name},
        {"listen",
         {{"event", "ok"}, {"target", any}},
         "invalid args `handler` for command `listen`: command listen missing required key "
         "handler"},
        {"unlisten",
         {{"event", "ok"}},
         "invalid args `eventId` for command `unlisten`: command unlisten missing required key "
         "eventId"},
    };
    for (const auto& c : cases) {
        const auto answer = call_event_plugin(m_events, c.command, c.body);
        // A refused argument still counts as handled: the plugin recognised the command and gave
        // its answer as an error.
        EXPECT_TRUE(answer.handled);
        EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.body.dump();
    }

    const auto bad_target =
        call_event_plugin(m_events, "emit_to", {{"target", {{"kind", "Nope"}}}, {"event", "ok"}});
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The reason that follows, which comes from the target parser, is left open.
    EXPECT_EQ(bad_target.error().rfind("invalid args `target` for command `emit_to`: ", 0), 0U);
    // An unknown command is not handled, which leaves it to the caller to report.
    EXPECT_FALSE(call_event_plugin(m_events, "broadcast", Json::object()).handled);
}

TEST_F(EventsTest, emit_to_through_the_plugin_uses_the_given_target) {
    const auto id = m_events.listen("second", "ping", {Kind::webview, "second"}, 5);
    m_events.listen("main", "ping", {Kind::webview, "main"}, 6);
    // Both pages now listen for ping, each for its own web view, so the target alone decides which
    // of them is reached.
    m_pages.clear();
    const auto answer = call_event_plugin(m_events, "emit_to",
                                          {{"target", {{"kind", "Webview"}, {"label", "second"}}},
                                           {"event", "ping"},
                                           {"payload", {{"n", 1}}}});
    ASSERT_TRUE(answer.response);
    EXPECT_EQ(answer.response->json, "null");
    EXPECT_TRUE(m_pages.scripts("main").empty());
    EXPECT_EQ(m_pages.scripts("second"), std::vector{emit_script("ping", {{"n", 1}}, {id})});
}

// Two threads register and emit at the same time on one Events object. Deliveries made during the
// race are not compared, as their id lists depend on timing; only the state left afterwards is.
TEST_F(EventsTest, listeners_and_emissions_from_several_threads) {
    constexpr int per_thread = 200;
    std::thread worker([&] {
        for (int i = 0; i < per_thread; ++i) {
            m_events.listen("second", "tick", {Kind::any, ""}, 1);
            m_events.emit("tick", i);
        }
    });
    for (int i = 0; i < per_thread; ++i) {
        m_events.listen("main", "tick", {Kind::any, ""}, 2);
        m_events.emit("tick", i);
    }
    // The join has to come before the clear, or scripts from the worker could land in the
    // recording after it was emptied.
    worker.join();
    m_pages.clear();
    m_events.emit("tick", nullptr);
    const auto main_scripts = m_pages.scripts("main");
    ASSERT_EQ(main_scripts.size(), 1U);
    // Every listener got its own id: the one delivery lists all of this page's listeners.
    const auto ids_start = main_scripts[0].find("}, [");
    ASSERT_NE(ids_start, std::string::npos);
    // ids_start is at the closing brace, so the bracket is 3 further on. With the brace at 10 and
    // ] at 20, the substring starts at 13 and is 20 - 10 - 2 = 8 long, which takes in both
    // brackets and parses as a JSON array.
    const auto ids = Json::parse(main_scripts[0].substr(
        ids_start + 3, main_scripts[0].find(']', ids_start) - ids_start - 2));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(per_thread));

    // Removes the page's 200 listeners in one step without their ids. The other page must keep its
    // own, hence the check that second still gets one script.
    m_events.forget_webview("main");
    m_pages.clear();
    m_events.emit("tick", nullptr);
    EXPECT_TRUE(m_pages.scripts("main").empty());
    EXPECT_EQ(m_pages.scripts("second").size(), 1U);
}

}  // namespace
}  // namespace bw::bridge
