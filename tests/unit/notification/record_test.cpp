#include "services/notification/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "services/notification/notification_service.hpp"

namespace bw::notification {
namespace {

using Json = nlohmann::json;

TEST(NotificationRecord, accepts_every_field_with_its_type) {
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
        EXPECT_TRUE(read_record(Json::parse(text))) << text;
    }
}

TEST(NotificationRecord, a_wrong_type_anywhere_fails_with_a_reason_naming_the_field) {
    struct Case {
        const char* record;
        const char* reason;
    };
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
    };
    for (const Case& c : cases) {
        auto read = read_record(Json::parse(c.record));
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
        Hints sound_hints;
    };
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
        ASSERT_TRUE(record) << c.record;
        const auto call = to_freedesktop(*record, "Brindlewick", "com.brindlewick.desktop");
        EXPECT_EQ(call.app_name, "Brindlewick");
        EXPECT_EQ(call.app_icon, "com.brindlewick.desktop") << "the icon the package installs";
        EXPECT_EQ(call.summary, c.summary) << c.record;
        EXPECT_EQ(call.body, c.body) << c.record;
        Hints expected = {{"desktop-entry", std::string("com.brindlewick.desktop")}};
        expected.insert(expected.end(), c.sound_hints.begin(), c.sound_hints.end());
        EXPECT_EQ(call.hints, expected) << c.record;
    }
}

TEST(NotificationShim, names_the_bridge_object_and_leaves_no_placeholder) {
    const std::string shim = page_shim();
    EXPECT_NE(shim.find("window[\"__BRINDLEWICK__\"]"), std::string::npos);
    EXPECT_EQ(shim.find("__TEMPLATE_"), std::string::npos);
}

}  // namespace
}  // namespace bw::notification
