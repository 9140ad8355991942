/*
 * Checks how command arguments are read out of an invocation body and how failures are worded.
 * Args looks a key up in the body, converts the value to the requested type and wraps any refusal
 * in a message that names the argument and the command. The tests share one JSON object whose
 * values sit on type and range borders. The remaining tests cover the conversion of parameter
 * names to keys, the response factories and the header map.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/invoke.hpp"

namespace bw::shell {
namespace {

// The numbers sit on borders: big is 2^63, one above the largest signed 64-bit value, and u32Over
// is 2^32, one above the largest unsigned 32-bit value. The value 2.0 is whole but is parsed as
// floating point, which integer reads must refuse.
const Json body = Json::parse(R"({
    "count": 3,
    "big": 9223372036854775808,
    "float": 2.0,
    "text": "3",
    "nothing": null,
    "flag": true,
    "negative": -1,
    "u32Max": 4294967295,
    "u32Over": 4294967296
})");

// Produces the expected text by making the JSON library fail in the same way, so the tests don't
// depend on that library's exact wording. The converter is a plain function pointer, so only
// lambdas without captures fit.
std::string reader_message(const Json& value, void (*convert)(const Json&)) {
    try {
        convert(value);
    } catch (const Json::exception& e) {
        return e.what();
    }
    return "(the JSON reader accepted it)";
}

// The outer part of each binding error. The command name is fixed, so this suits only Args built
// for set_badge.
std::string wrapped(std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) +
           "` for command `set_badge`: " + std::string(reason);
}

// A success turns into a text that matches no expected message, so an unexpected success shows up
// as a plain mismatch.
template <class T>
std::string error_of(const Result<T>& result) {
    return result.ok() ? "(no error)" : result.error().message;
}

TEST(ArgumentBinding, signed_integers_accept_only_integers_in_range) {
    const InvokeBody call_body = body;
    const Args args("set_badge", call_body);
    // A string holding digits is still a string: "3" must fail just as the library fails it, with
    // no conversion to a number.
    const std::string number_but_string =
        reader_message(Json("3"), [](const Json& v) { (void)v.get<std::int64_t>(); });
    const std::string number_but_null =
        reader_message(Json(), [](const Json& v) { (void)v.get<std::int64_t>(); });

    auto count = args.required<std::int64_t>("count");
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 3);
    EXPECT_EQ(*args.required<std::int64_t>("negative"), -1);

    // Range and fraction errors have wording of their own, wrong types pass on the library's
    // message, and a missing key carries the command name a second time inside the reason.
    const struct {
        const char* key;
        std::string reason;
    } refused[] = {
        {"big", "number 9223372036854775808 is out of range for a signed 64-bit integer"},
        {"float", "number 2.0 is not an integer"},
        {"text", number_but_string},
        {"nothing", number_but_null},
        {"missing", "command set_badge missing required key missing"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(error_of(args.required<std::int64_t>(c.key)), wrapped(c.key, c.reason));
    }
    // Guards the helper itself: had the library accepted the string, number_but_string would hold
    // the fallback text instead of a real error.
    EXPECT_NE(number_but_string.find("type must be number"), std::string::npos);
}

// The value 2^63 that the signed read refuses fits an unsigned 64-bit integer. A negative number
// is reported as out of range and is not wrapped round to a large positive one.
TEST(ArgumentBinding, unsigned_and_other_types) {
    const InvokeBody call_body = body;
    const Args args("set_badge", call_body);

    EXPECT_EQ(*args.required<std::uint64_t>("big"), 9223372036854775808ULL);
    EXPECT_EQ(*args.required<std::uint32_t>("u32Max"), 4294967295U);
    EXPECT_EQ(
        error_of(args.required<std::uint32_t>("u32Over")),
        wrapped("u32Over", "number 4294967296 is out of range for an unsigned 32-bit integer"));
    EXPECT_EQ(error_of(args.required<std::uint64_t>("negative")),
              wrapped("negative", "number -1 is out of range for an unsigned 64-bit integer"));
    EXPECT_EQ(error_of(args.required<std::uint32_t>("float")),
              wrapped("float", "number 2.0 is not an integer"));
    // The JSON library by itself would turn true into 1 for a 32-bit integer, so this refusal has
    // to come from the argument reader.
    EXPECT_FALSE(args.required<std::uint32_t>("flag").ok());

    // Widening is one-way: an integer may be read as a double, but 2.0 may not be read as an
    // integer.
    EXPECT_DOUBLE_EQ(*args.required<double>("count"), 3.0);
    EXPECT_DOUBLE_EQ(*args.required<double>("float"), 2.0);
    EXPECT_FALSE(args.required<double>("flag").ok());
    EXPECT_TRUE(*args.required<bool>("flag"));
    EXPECT_EQ(
        error_of(args.required<bool>("count")),
        wrapped("count", reader_message(Json(3), [](const Json& v) { (void)v.get<bool>(); })));
    EXPECT_EQ(*args.required<std::string>("text"), "3");
    EXPECT_EQ(error_of(args.required<std::string>("nothing")),
              wrapped("nothing",
                      reader_message(Json(), [](const Json& v) { (void)v.get<std::string>(); })));
    // Asking for Json takes the value as it is, so an explicit null counts as present here, while
    // typed reads such as the string above refuse it.
    EXPECT_TRUE(args.required<Json>("nothing")->is_null());
    EXPECT_EQ(*args.required<Json>("count"), Json(3));
}

// The outer star unwraps the result and leaves the optional. A missing key and an explicit null
// both read as absent, but a present value of the wrong type is an error and does not fall back to
// absent.
TEST(ArgumentBinding, optional_arguments_read_absent_or_fail_on_a_wrong_type) {
    const InvokeBody call_body = body;
    const Args args("set_badge", call_body);
    EXPECT_EQ(*args.optional<std::int64_t>("missing"), std::nullopt);
    EXPECT_EQ(*args.optional<std::int64_t>("nothing"), std::nullopt);
    EXPECT_EQ(*args.optional<std::int64_t>("count"), 3);
    EXPECT_EQ(error_of(args.optional<std::int64_t>("float")),
              wrapped("float", "number 2.0 is not an integer"));
}

TEST(ArgumentBinding, body_shape_errors) {
    const InvokeBody bytes = Bytes{1, 2, 3};
    EXPECT_EQ(error_of(Args("set_badge", bytes).required<std::int64_t>("count")),
              wrapped("count",
                      "command set_badge expected a value for key count but the IPC call used a "
                      "bytes payload"));
    // A bytes body has no keys, so an optional argument is simply absent where a required one
    // fails.
    EXPECT_EQ(*Args("set_badge", bytes).optional<std::int64_t>("count"), std::nullopt);

    // An array has no named members, so the lookup reports a missing key even though the array
    // holds a number.
    const InvokeBody array = Json::array({3});
    EXPECT_EQ(error_of(Args("set_badge", array).required<std::int64_t>("count")),
              wrapped("count", "command set_badge missing required key count"));

    const InvokeBody call_body = body;
    // An empty key gets its own message instead of the missing-key one.
    EXPECT_EQ(error_of(Args("set_badge", call_body).required<std::int64_t>("")),
              wrapped("",
                      "command set_badge has an argument with no name with a non-optional "
                      "value"));
}

// Errors quote the short command name, not the full one with the plugin prefix. Calling rfind with
// position 0 tests only the start of the message, which leaves the library's reason after it open.
TEST(ArgumentBinding, reads_the_invocation_command_and_body) {
    Invocation call;
    call.command = "notify";
    call.full_command = "plugin:notification|notify";
    call.body = Json{{"title", 5}};
    const Args args(call);
    EXPECT_EQ(error_of(args.required<std::string>("title"))
                  .rfind("invalid args `title` for command `notify`: ", 0),
              0U);
    EXPECT_EQ(args.invalid("x", "why").message, "invalid args `x` for command `notify`: why");
}

// Underscores vanish and raise the letter that follows, except at the start, where "_private"
// gives "private". A run counts once, so "double__gap" becomes "doubleGap", and a trailing
// underscore leaves no trace.
TEST(ArgumentBinding, parameter_names_become_lower_camel_keys) {
    const struct {
        const char* snake;
        const char* camel;
    } cases[] = {
        {"event_id", "eventId"},
        {"count", "count"},
        {"update_rid", "updateRid"},
        {"on_event", "onEvent"},
        {"a_b_c", "aBC"},
        {"_private", "private"},
        {"trailing_", "trailing"},
        {"double__gap", "doubleGap"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower_camel(c.snake), c.camel) << c.snake;
    }
}

TEST(InvokeResponse, factories_and_case_insensitive_headers) {
    EXPECT_EQ(InvokeResponse::ok(nullptr).json, "null");
    EXPECT_EQ(InvokeResponse::ok(Json{{"a", 1}}).kind, InvokeResponse::Kind::ok_json);
    // The failure text is stored as a JSON string, so its inner quotes come out escaped.
    const auto failed = InvokeResponse::fail("it's \"bad\"");
    EXPECT_EQ(failed.kind, InvokeResponse::Kind::error);
    EXPECT_EQ(failed.json, R"("it's \"bad\"")");
    // Invalid UTF-8 in a message must not make the writer throw.
    EXPECT_EQ(InvokeResponse::fail("bad \xFF").json, "\"bad \xEF\xBF\xBD\"");
    EXPECT_EQ(InvokeResponse::ok_raw(Bytes{1, 2}).kind, InvokeResponse::Kind::ok_bytes);

    Headers headers{{"Content-Type", "a"}};
    EXPECT_EQ(headers.count("content-type"), 1U);
    EXPECT_EQ(headers.count("CONTENT-TYPE"), 1U);
    EXPECT_EQ(headers.count("content-typ"), 0U);
    // A key that differs only in case replaces the value in place, so the map keeps one entry and
    // the old spelling still finds it.
    headers.insert_or_assign("CONTENT-type", "b");
    EXPECT_EQ(headers.size(), 1U);
    EXPECT_EQ(headers.at("Content-Type"), "b");
}

}  // namespace
}  // namespace bw::shell
