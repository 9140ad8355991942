/*
 * Follows a notification from the JSON a page sends to the desktop call, and from a desktop event
 * back to JSON for the page. read_record turns the JSON into a record or an error that names the
 * faulty field, and to_freedesktop and add_actions build the outgoing call from that record.
 * add_actions also returns a Sent value, which page_event needs later to translate platform
 * events, so sending comes before any event. The tests share no state: each parses its own
 * literals and compares whole messages or whole JSON values.
 */
#include "services/notification/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "services/notification/notification_service.hpp"

namespace bw::notification {
namespace {

using Json = nlohmann::json;

TEST(NotificationRecord, accepts_every_field_with_its_type) {
    // The ids here are both ends of a signed 32-bit integer, and month 255 is the top of an
    // unsigned byte: the reader checks the range of the type, not the calendar. An explicit null
    // is accepted for these optional fields, and so is a key the reader does not know. An
    // `interval` object may be empty, and a count of 0 passes.
    const char* records[] = {
        R"({})",
        R"({"id": -2147483648, "title": "A", "body": "B", "sound": "x"})",
        R"({"id": 2147483647, "channelId": "c", "largeBody": "l", "summary": "s",
            "actionTypeId": "a", "group": "g", "groupSummary": true, "inboxLines": ["1", "2"],
            "icon": "i", "largeIcon": "li", "iconColor": "#fff",
            "attachments": [{"id": "a", "url": "file:///x.png"}],
            "extra": {"any": [1, {"deep": null}]}, "ongoing": false, "autoCancel": true,
            "silent": true})",
        R"({"title": null, "body": null, "sound": null, "schedule": null, "groupSummary": null,
            "id": null, "extra": null, "inboxLines": null})",
        R"({"schedule": {"at": {"date": "2026-12-16T08:00:00Z"}}})",
        R"({"schedule": {"at": {"date": "2026-12-16T08:00:00.125+01:00", "repeating": true,
            "allowWhileIdle": false}}})",
        R"({"schedule": {"interval": {"interval": {"year": 0, "month": 255, "weekday": 3},
            "allowWhileIdle": true}}})",
        R"({"schedule": {"interval": {"interval": {}}}})",
        R"({"schedule": {"every": {"interval": "TwoWeeks", "count": 3}}})",
        R"({"schedule": {"every": {"interval": "second", "count": 0, "allowWhileIdle": true}}})",
        R"({"unknownKey": [1, 2]})",
    };
    for (const char* text : records) {
        // The record is streamed into the message because the loop goes on after a failure, and
        // the line number alone would not tell which entry failed.
        EXPECT_TRUE(read_record(Json::parse(text))) << text;
    }
}

TEST(NotificationRecord, a_wrong_type_anywhere_fails_with_a_reason_naming_the_field) {
    // `reason` is the complete error message, not a fragment, so a change of wording in the reader
    // has to be made here as well.
    struct Case {
        const char* record;
        const char* reason;
    };
    // Field paths start at the root, with dots for nesting and zero-based indexes for arrays: in
    // `["a", 1]` the second entry is at fault, so the reason says `inboxLines[1]`. A schedule with
    // no kind, with two kinds or with an unknown kind gets the same message. The row with two
    // kinds has an empty `every`, and still the number of kinds is reported rather than a missing
    // field inside it, so that check comes first.
    const Case cases[] = {
        {R"([])", "invalid type for `options`: expected an object, found an array"},
        {R"(null)", "invalid type for `options`: expected an object, found null"},
        {R"({"groupSummary": "yes"})",
         "invalid type for `groupSummary`: expected a boolean, found a string"},
        {R"({"id": 2147483648})", "`id` is out of range for a signed 32-bit integer"},
        {R"({"id": -2147483649})", "`id` is out of range for a signed 32-bit integer"},
        {R"({"id": 1.5})",
         "invalid type for `id`: expected a signed 32-bit integer, found a "
         "floating-point number"},
        {R"({"title": 5})", "invalid type for `title`: expected a string, found an integer"},
        {R"({"inboxLines": ["a", 1]})",
         "invalid type for `inboxLines[1]`: expected a string, found an integer"},
        {R"({"inboxLines": "a"})",
         "invalid type for `inboxLines`: expected an array, found a string"},
        {R"({"attachments": [{"id": "a"}]})", "missing field `attachments[0].url`"},
        {R"({"attachments": [{"id": "a", "url": 1}]})",
         "invalid type for `attachments[0].url`: expected a string, found an integer"},
        {R"({"extra": []})", "invalid type for `extra`: expected an object, found an array"},
        {R"({"silent": 0})", "invalid type for `silent`: expected a boolean, found an integer"},
        {R"({"schedule": {}})", "`schedule` must hold exactly one of `at`, `interval`, `every`"},
        {R"({"schedule": {"at": {"date": "2026-12-16T08:00:00Z"}, "every": {}}})",
         "`schedule` must hold exactly one of `at`, `interval`, `every`"},
        {R"({"schedule": {"later": {}}})",
         "`schedule` must hold exactly one of `at`, `interval`, `every`"},
        {R"({"schedule": {"at": {}}})", "missing field `schedule.at.date`"},
        {R"({"schedule": {"at": {"date": "tomorrow"}}})",
         "`schedule.at.date` is not an ISO 8601 date-time"},
        {R"({"schedule": {"at": {"date": "2026-12-16T08:00:00Z", "repeating": "no"}}})",
         "invalid type for `schedule.at.repeating`: expected a boolean, found a string"},
        {R"({"schedule": {"interval": {"interval": {"hour": 256}}}})",
         "`schedule.interval.interval.hour` is out of range for an unsigned 8-bit integer"},
        {R"({"schedule": {"interval": {"interval": {"minute": -1}}}})",
         "`schedule.interval.interval.minute` is out of range for an unsigned 8-bit integer"},
        {R"({"schedule": {"interval": {}}})", "missing field `schedule.interval.interval`"},
        {R"({"schedule": {"every": {"interval": "fortnight", "count": 1}}})",
         "unknown every kind 'fortnight'"},
        {R"({"schedule": {"every": {"interval": "day"}}})", "missing field `schedule.every.count`"},
        {R"({"schedule": {"every": {"interval": "day", "count": 300}}})",
         "`schedule.every.count` is out of range for an unsigned 8-bit integer"},
        {R"({"tag": 3})", "invalid type for `tag`: expected a string, found an integer"},
        {R"({"actions": [{"id": "a"}]})", "missing field `actions[0].title`"},
        {R"({"actions": [{"id": "a", "title": "A", "input": "yes"}]})",
         "invalid type for `actions[0].input`: expected a boolean, found a string"},
    };
    for (const Case& c : cases) {
        auto read = read_record(Json::parse(c.record));
        // Stops the test on a record that was accepted, because the next line needs an error to
        // read.
        ASSERT_FALSE(read) << c.record;
        EXPECT_EQ(read.error().message, c.reason) << c.record;
    }
}

using Hints = std::vector<std::pair<std::string, std::variant<std::string, bool>>>;

TEST(NotificationRecord, maps_title_body_and_sound_onto_the_freedesktop_call) {
    struct Case {
        const char* record;
        const char* summary;
        const char* body;
        // Holds just the hints that depend on the sound. The loop puts the desktop-entry hint in
        // front of them before comparing.
        Hints sound_hints;
    };
    // A missing title falls back to the application name, while an empty title stays empty. A
    // missing or empty sound and `silent` all lead to suppress-sound. The macOS default sound name
    // becomes message-new-instant, and another name such as `bell` passes through unchanged. The
    // schedule in the last row does not alter the fields compared here.
    const Case cases[] = {
        {R"({})", "Brindlewick", "", {{"suppress-sound", true}}},
        {R"({"title": "A", "body": "B", "sound": "NSUserNotificationDefaultSoundName"})",
         "A",
         "B",
         {{"sound-name", std::string("message-new-instant")}}},
        {R"({"title": "", "sound": ""})", "", "", {{"suppress-sound", true}}},
        {R"({"sound": "bell"})", "Brindlewick", "", {{"sound-name", std::string("bell")}}},
        {R"({"body": "x", "silent": true, "schedule": {"every": {"interval": "day", "count": 1}}})",
         "Brindlewick",
         "x",
         {{"suppress-sound", true}}},
    };
    for (const Case& c : cases) {
        auto record = read_record(Json::parse(c.record));
        // The record is dereferenced on the next line, so a failed read has to end the test here.
        ASSERT_TRUE(record) << c.record;
        const auto call = to_freedesktop(*record, "Brindlewick", "com.brindlewick.desktop");
        EXPECT_EQ(call.app_name, "Brindlewick");
        EXPECT_EQ(call.app_icon, "com.brindlewick.desktop") << "the icon the package installs";
        EXPECT_EQ(call.summary, c.summary) << c.record;
        EXPECT_EQ(call.body, c.body) << c.record;
        // Hints is a list of pairs, so the comparison covers the order too: desktop-entry first,
        // then the sound hint. The explicit std::string matters because older variant rules would
        // turn a bare literal into the bool alternative.
        Hints expected = {{"desktop-entry", std::string("com.brindlewick.desktop")}};
        expected.insert(expected.end(), c.sound_hints.begin(), c.sound_hints.end());
        EXPECT_EQ(call.hints, expected) << c.record;
    }
}

TEST(NotificationShim, names_the_bridge_object_and_leaves_no_placeholder) {
    const std::string shim = page_shim();
    // The search is literal, so the shim has to spell the access with brackets and double quotes
    // exactly like this.
    EXPECT_NE(shim.find("window[\"__BRINDLEWICK__\"]"), std::string::npos);
    // Looks for the common start of a marker rather than a full name, so one leftover with this
    // prefix is enough to fail.
    EXPECT_EQ(shim.find("__TEMPLATE_"), std::string::npos);
}

// The inputs are sized from the constants in the header, but the expected messages spell out the
// numbers. Whoever changes a limit must change the text here too.
TEST(NotificationRecord, kept_fields_are_bounded_in_size) {
    // The string alone already has largest_extra characters, so the braces, the key and the quotes
    // around it push the object over the limit.
    const std::string big_extra = "{\"a\": \"" + std::string(largest_extra, 'x') + "\"}";
    const std::string action = R"({"id": "a", "title": "A"})";
    // Builds a JSON array of `count` copies of the same action, with a comma before each copy but
    // the first. The copies share the id `a`, and the list of eight is accepted below, so repeated
    // ids are no reason to refuse a record.
    const auto list = [&](int count) {
        std::string text = "[";
        for (int i = 0; i < count; ++i)
            text += (i ? "," : "") + action;
        return text + "]";
    };
    const std::string nine = list(9);
    // The tag, the ids and the action count each go one past their limit, which catches a bound
    // that is off by one.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"tag": ")" + std::string(longest_tag + 1, 't') + "\"}",
         "`tag` is longer than 256 bytes"},
        {R"({"extra": )" + big_extra + "}", "`extra` is larger than 16384 bytes"},
        {R"({"actions": )" + nine + "}", "`actions` has more than 8 entries"},
        {R"({"actions": [{"id": ")" + std::string(longest_action_id + 1, 'i') +
             R"(", "title": "A"}]})",
         "`actions[0].id` is longer than 64 bytes"},
        {R"({"actionTypeId": ")" + std::string(longest_action_id + 1, 'i') + "\"}",
         "`actionTypeId` is longer than 64 bytes"},
    };
    for (const auto& [record, reason] : refused) {
        auto read = read_record(Json::parse(record));
        // Shows only the start of the record, since the one with the big `extra` runs to more than
        // 16384 characters.
        ASSERT_FALSE(read) << record.substr(0, 40);
        EXPECT_EQ(read.error().message, reason);
    }
    // A tag of exactly longest_tag bytes together with eight actions has to pass: the limits
    // themselves are still allowed.
    auto at_limits = read_record(Json::parse(R"({"tag": ")" + std::string(longest_tag, 't') +
                                             R"(", "actions": )" + list(8) + "}"));
    ASSERT_TRUE(at_limits);
    // Ties the literal 8 used above to the constant, so a changed most_actions shows up here.
    EXPECT_EQ(at_limits->actions.size(), most_actions);
}

TEST(NotificationActions, own_actions_win_over_the_type_and_an_unknown_type_gives_none) {
    auto types = read_action_types(Json::parse(R"([
        {"id": "msg", "actions": [{"id": "reply", "title": "Reply", "input": true,
                                   "inputPlaceholder": "Say"}, {"id": "read", "title": "Mark read"}]},
        {"id": "empty", "actions": []}])"));
    ASSERT_TRUE(types);
    // Dereferences the parsed record without a check, so pass only records that read_record
    // accepts.
    const auto actions = [&](const char* record) {
        return actions_of(*read_record(Json::parse(record)), *types);
    };
    // The second action gives neither `input` nor a placeholder, and it equals an Action with
    // those members left at their defaults.
    EXPECT_EQ(actions(R"({"actionTypeId": "msg"})"),
              (std::vector<Action>{{"reply", "Reply", true, "Say"}, {"read", "Mark read"}}));
    // The record's own list replaces the list of the type and is not merged with it: `reply` and
    // `read` are gone.
    EXPECT_EQ(actions(R"({"actionTypeId": "msg", "actions": [{"id": "x", "title": "X"}]})"),
              (std::vector<Action>{{"x", "X"}}));
    EXPECT_TRUE(actions(R"({"actionTypeId": "other"})").empty());
    EXPECT_TRUE(actions(R"({})").empty());
    // A type must have an `actions` key, though its list may be empty as for `empty` above. The
    // outermost value must be an array, so a single type object is refused too.
    EXPECT_FALSE(read_action_types(Json::parse(R"([{"id": "t"}])")));
    EXPECT_FALSE(read_action_types(Json::parse(R"({"id": "t", "actions": []})")));
}

TEST(NotificationActions, wire_keys_are_the_shells_own_and_events_name_the_pages_ids) {
    using Kind = platform::NotificationEvent::Kind;
    // The first action uses the id `default`, which is also the key the desktop reports for a
    // click on the notification itself. The rest of the test shows that the two stay apart.
    auto record = read_record(Json::parse(
        R"({"tag": "room-7", "extra": {"room": 7}, "actions": [
            {"id": "default", "title": "Pose as the click"},
            {"id": "reply", "title": "Reply", "input": true, "inputPlaceholder": "Message"},
            {"id": "later", "title": "Later", "input": true}]})"));
    ASSERT_TRUE(record);
    platform::DesktopNotification call;
    // Fills `call` in place for the desktop and returns what page_event needs afterwards. The 42
    // is the id that the events below have to carry.
    const Sent sent = add_actions(call, 42, *record, record->actions);
    std::vector<std::pair<std::string, std::string>> wire;
    // The number in a key is the action's position in the page's list. `reply` sits at position 1
    // and becomes the reply field, so `later` still gets action-2 and not action-1.
    for (const auto& action : call.actions)
        wire.emplace_back(action.key, action.label);
    // Only the first input action is the reply field; a page id never is a key.
    EXPECT_EQ(wire,
              (std::vector<std::pair<std::string, std::string>>{
                  {"default", "Open"}, {"action-0", "Pose as the click"}, {"action-2", "Later"}}));
    EXPECT_EQ(call.reply_label, "Reply");
    EXPECT_EQ(call.reply_placeholder, "Message");

    // Turns "no event for the page" into the string "nothing", which cannot be mistaken for one of
    // the event objects.
    const auto event = [&](Kind kind, std::string action = {}, std::string text = {},
                           std::uint32_t reason = 0) {
        // Each event carries the text "token", and the expected objects have no such entry, so
        // this value must not reach the page.
        return page_event(sent, {kind, std::move(action), std::move(text), "token", reason})
            .value_or(Json("nothing"));
    };
    const Json base = {{"id", 42}, {"tag", "room-7"}, {"extra", {{"room", 7}}}};
    // Works on a copy of `base`, so each expectation starts from the same id, tag and extra.
    const auto with = [&](Json more) {
        Json out = base;
        out.update(more);
        return out;
    };
    EXPECT_EQ(event(Kind::shown), with({{"type", "show"}}));
    // A click on the notification itself reaches the page as an empty action. The page's own
    // action named `default` comes back from action-0 instead.
    EXPECT_EQ(event(Kind::action, "default"), with({{"type", "click"}, {"action", ""}}));
    EXPECT_EQ(event(Kind::action, "action-0"), with({{"type", "click"}, {"action", "default"}}));
    // The reply button pressed without text names the action but has no `reply` key, unlike the
    // replied event that follows.
    EXPECT_EQ(event(Kind::action, "inline-reply"), with({{"type", "click"}, {"action", "reply"}}));
    EXPECT_EQ(event(Kind::replied, {}, "On my way"),
              with({{"type", "click"}, {"action", "reply"}, {"reply", "On my way"}}));
    EXPECT_EQ(event(Kind::closed, {}, {}, 2), with({{"type", "close"}, {"reason", 2}}));
    EXPECT_EQ(event(Kind::failed), with({{"type", "error"}}));
    // The record has three actions, so position 9 matches none of them and the page hears nothing.
    EXPECT_EQ(event(Kind::action, "action-9"), Json("nothing"));

    // Without tag or extra the page still gets both keys.
    platform::DesktopNotification bare;
    // Uses an empty record, no actions and a negative id. With no input action around, the reply
    // label has to stay empty.
    const Sent plain = add_actions(bare, -1, Record{}, {});
    // The missing tag turns into null and the missing extra into an empty object, so page code can
    // read both without testing for them.
    EXPECT_EQ(page_event(plain, {Kind::shown, {}, {}, {}, 0}).value_or(Json()),
              (Json{{"id", -1}, {"tag", nullptr}, {"extra", Json::object()}, {"type", "show"}}));
    EXPECT_TRUE(bare.reply_label.empty());
}

}  // namespace
}  // namespace bw::notification
