/*
 * Checks the two ways an invoke request is read: parse_scheme_request takes a URI, headers and
 * body bytes, while parse_message takes one JSON text and the page's origin. Both give a result
 * that holds either a request or an error, so the tests look at ok() before they read a value.
 * Header tests start from the complete set in bridge_headers and alter it. Most error texts are
 * compared word for word, so rewording a message breaks the matching rows. The URI decoding and
 * UTF-8 repair used for command names are tested separately.
 */
#include "bridge/request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/names.hpp"

namespace bw::bridge {
namespace {

using shell::Bytes;
using shell::Headers;
using shell::Json;

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A complete set that parses together with the body {}. The callback and error ids differ, 1 and
// 2, so the two can be told apart.
Headers bridge_headers() {
    return {
        {"Content-Type", "application/json"},    {std::string(names::invoke_key_header), "key"},
        {"Origin", "https://app.example"},       {std::string(names::callback_header), "1"},
        {std::string(names::error_header), "2"},
    };
}

// Returns the JSON library's own message for a broken text, so expected errors need not be spelled
// out here. If the text parses after all, the returned note matches no parser error and shows what
// was read.
std::string json_reader_message(std::string_view text) {
    try {
        const Json parsed = Json::parse(text);
        return "(the JSON reader accepted " + parsed.dump() + ")";
    } catch (const Json::exception& e) {
        return e.what();
    }
}

struct HeaderCase {
    const char* name;
    // Changes are applied in order on top of bridge_headers: a value adds or replaces the header,
    // nullopt takes it out.
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;  // nullopt removes
    std::string body;
    std::string expected_error;  // empty: parsing succeeds
};

TEST(RequestParsing, header_checks_run_in_order_with_their_messages) {
    const std::string key(names::invoke_key_header);
    const std::string callback(names::callback_header);
    const std::string error(names::error_header);
    // Rows with two faults pin the order of the checks, since just the first fault is reported:
    // content type before key, key before Origin, Origin before callback id, error id before body.
    // For example, an error id of x with the body {not json reports the id, not the JSON.
    // 4294967296 is one more than a u32 can hold. A well-formed but unsupported type is named in
    // its message, while text that is no media type gives "unknown content type".
    const std::vector<HeaderCase> cases = {
        {"complete request", {}, "{}", ""},
        {"no Origin", {{"Origin", std::nullopt}}, "{}", "missing Origin header"},
        {"Origin not ASCII",
         {{"Origin", "https://\xC3\xA9.example"}},
         "{}",
         "Origin header value must be a string"},
        {"Origin not a URL", {{"Origin", "not a url"}}, "{}", "Origin header is not a valid URL"},
        {"text/plain",
         {{"Content-Type", "text/plain"}},
         "hello",
         "content type text/plain is not implemented"},
        {"not a media type", {{"Content-Type", "nonsense"}}, "{}", "unknown content type"},
        {"content type checked before the key",
         {{"Content-Type", "a b"}, {key, std::nullopt}},
         "{}",
         "unknown content type"},
        {"no invoke key", {{key, std::nullopt}}, "{}", "missing " + key + " header"},
        {"invoke key not ASCII",
         {{key, "k\xC3\xA9y"}},
         "{}",
         key + " header value must be a string"},
        {"key checked before Origin",
         {{key, std::nullopt}, {"Origin", std::nullopt}},
         "{}",
         "missing " + key + " header"},
        {"Origin checked before callback",
         {{"Origin", std::nullopt}, {callback, std::nullopt}},
         "{}",
         "missing Origin header"},
        {"no callback id", {{callback, std::nullopt}}, "{}", "missing " + callback + " header"},
        {"callback id above u32",
         {{callback, "4294967296"}},
         "{}",
         callback + " header value must be a numeric string"},
        {"callback id lone plus",
         {{callback, "+"}},
         "{}",
         callback + " header value must be a numeric string"},
        {"callback id negative",
         {{callback, "-1"}},
         "{}",
         callback + " header value must be a numeric string"},
        {"callback id empty",
         {{callback, ""}},
         "{}",
         callback + " header value must be a numeric string"},
        {"callback id not ASCII",
         {{callback, "\xC3\xA9"}},
         "{}",
         callback + " header value must be a string"},
        {"no error id", {{error, std::nullopt}}, "{}", "missing " + error + " header"},
        {"error id not numeric",
         {{error, "abc"}},
         "{}",
         error + " header value must be a numeric string"},
        {"error id checked before the body",
         {{error, "x"}},
         "{not json",
         error + " header value must be a numeric string"},
        {"bad JSON", {}, "{not json", json_reader_message("{not json")},
        {"empty JSON body", {}, "", json_reader_message("")},
    };
    for (const auto& c : cases) {
        // Adds the row's name to failure output, since the rows share the same assertions.
        SCOPED_TRACE(c.name);
        Headers headers = bridge_headers();
        for (const auto& [name, value] : c.changes) {
            if (value) {
                // A plain insert would leave the existing header in place, so the changed value
                // would not reach the parser.
                headers.insert_or_assign(name, *value);
            } else {
                headers.erase(name);
            }
        }
        const auto parsed =
            parse_scheme_request("ipc://localhost/set_badge", headers, bytes_of(c.body));
        if (c.expected_error.empty()) {
            // The streamed message is evaluated only when the check fails, so error() is not read
            // on a successful result.
            EXPECT_TRUE(parsed.ok()) << parsed.error().message;
        } else {
            // ASSERT leaves the test function here, because reading error() below needs a failed
            // result. Rows after a failing one are then not run.
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error().message, c.expected_error);
        }
    }
}

TEST(RequestParsing, ids_accept_a_leading_plus_and_the_largest_u32) {
    Headers headers = bridge_headers();
    // "+5" has to read as 5, although a plus sign alone is refused. 4294967295 is 2^32 - 1, the
    // top of the accepted range.
    headers.insert_or_assign(std::string(names::callback_header), "+5");
    headers.insert_or_assign(std::string(names::error_header), "4294967295");
    const auto parsed = parse_scheme_request("/cmd", headers, bytes_of("{}"));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->callback, 5U);
    EXPECT_EQ(parsed->error, 4294967295U);
}

TEST(RequestParsing, body_follows_the_content_type) {
    Headers headers = bridge_headers();
    // Without a content type the body stays raw bytes, even when it happens to be JSON text.
    headers.erase("Content-Type");
    auto raw = parse_scheme_request("/cmd", headers, bytes_of("{\"a\":1}"));
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    ASSERT_TRUE(std::holds_alternative<Bytes>(raw->body));
    EXPECT_EQ(std::get<Bytes>(raw->body), bytes_of("{\"a\":1}"));

    // Header names and media types are matched without regard to case, and the charset parameter
    // does not stop the body from being read as JSON.
    headers.insert_or_assign("content-type", "Application/JSON; charset=utf-8");
    auto json = parse_scheme_request("/cmd", headers, bytes_of("{\"a\":1}"));
    ASSERT_TRUE(json.ok()) << json.error().message;
    ASSERT_TRUE(std::holds_alternative<Json>(json->body));
    EXPECT_EQ(std::get<Json>(json->body), Json({{"a", 1}}));

    // A content type that is not visible ASCII counts as absent.
    headers.insert_or_assign("Content-Type", "application/json\x01");
    // "xyz" is not valid JSON, so this call would fail if the type were still taken as
    // application/json. Getting Bytes back shows the fallback to a raw body.
    auto fallback = parse_scheme_request("/cmd", headers, bytes_of("xyz"));
    ASSERT_TRUE(fallback.ok()) << fallback.error().message;
    EXPECT_TRUE(std::holds_alternative<Bytes>(fallback->body));
}

TEST(RequestParsing, an_empty_object_body_and_a_repeated_origin_read_as_before) {
    Headers headers = bridge_headers();
    // The first origin returns after a different one, and an invalid one follows valid ones. A
    // result carried over from an earlier call would therefore show up as a wrong origin or a
    // missing error.
    for (const std::string origin : {"https://app.example", "https://other.example:8443",
                                     "https://app.example", "not a url"}) {
        SCOPED_TRACE(origin);
        headers.insert_or_assign("Origin", origin);
        const auto parsed = parse_scheme_request("/cmd", headers, bytes_of("{}"));
        const auto parsed_message = parse_message(R"(["c",1,2,{},null,"k"])", origin);
        // A direct parse of the same text is the reference that both request readers have to agree
        // with.
        const auto expected = url::parse(origin);
        ASSERT_EQ(parsed.ok(), expected.ok());
        ASSERT_EQ(parsed_message.ok(), expected.ok());
        if (!expected) {
            EXPECT_EQ(parsed.error().message, "Origin header is not a valid URL");
            // A failed result holds no request, so the checks below must be skipped.
            continue;
        }
        EXPECT_EQ(parsed->origin, *expected);
        EXPECT_EQ(parsed_message->origin, *expected);
        // The body {} has to arrive as an empty object, not as null.
        EXPECT_EQ(std::get<Json>(parsed->body), Json::object());
    }
}

TEST(RequestParsing, request_keeps_key_origin_and_every_header) {
    Headers headers = bridge_headers();
    headers.emplace("X-Extra", "yes");
    const auto parsed =
        parse_scheme_request("ipc://localhost/plugin%3Aevent%7Clisten", headers, bytes_of("{}"));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // %3A decodes to a colon and %7C to a vertical bar, which gives the plugin command form.
    EXPECT_EQ(parsed->cmd, "plugin:event|listen");
    EXPECT_EQ(parsed->invoke_key, "key");
    EXPECT_EQ(parsed->origin.host, "app.example");
    // The header was added as X-Extra, so this lookup also shows that the kept headers ignore
    // case.
    EXPECT_EQ(parsed->headers.at("x-extra"), "yes");
    // Five standard headers plus the extra one make six; those the parser has already used, such
    // as the key, are kept too.
    EXPECT_EQ(parsed->headers.size(), headers.size());
}

TEST(RequestParsing, command_name_is_the_decoded_path) {
    // One leading slash is dropped, so //x gives /x, and a URI without a path gives an empty name.
    // Query and fragment are cut off before the name is taken: a%20b?x=1#f becomes "a b". A
    // percent sign without two hex digits stays, while the decoded byte FF, which is not valid
    // UTF-8, becomes U+FFFD.
    const struct {
        const char* uri;
        std::string command;
    } cases[] = {
        {"ipc://localhost/set_badge", "set_badge"},
        {"/set_badge", "set_badge"},
        {"ipc://localhost/a%20b?x=1#f", "a b"},
        {"ipc://localhost/%E2%9C%93", "\xE2\x9C\x93"},
        {"ipc://localhost/%FFok", "\xEF\xBF\xBDok"},
        {"ipc://localhost/100%", "100%"},
        {"ipc://localhost", ""},
        {"ipc://localhost//x", "/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command_from_uri(c.uri), c.command) << c.uri;
    }
}

// One U+FFFD stands for the longest beginning of a valid sequence, otherwise for a single byte. F0
// 9F 98 lacks just its last byte and gives one. After E0 the next byte must be at least A0, so E0
// 80 gives two. After ED it may be at most 9F, so ED A0 80 gives three, and after F4 at most 8F,
// so F4 90 80 80 gives four.
TEST(RequestParsing, invalid_utf8_is_replaced_per_maximal_subpart) {
    const std::string fffd = "\xEF\xBF\xBD";
    // The literal with FF is split before the letter b because b is a hex digit and would
    // otherwise be read as part of the escape.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98", fffd},                // truncated four-byte sequence
        {"\xE0\x80", fffd + fffd},             // overlong lead, then a lone continuation
        {"\xED\xA0\x80", fffd + fffd + fffd},  // surrogate
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xC3", fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.in), c.out);
    }
}

TEST(MessageParsing, object_and_array_forms_read_alike) {
    const std::string key_field(names::invoke_key_field);
    // The key's field name is spliced in from the shared constants, so the object form follows a
    // rename. The array form has no names and goes by position: command, callback id, error id,
    // payload, options, key.
    const std::string object = R"({"cmd":"set_badge","callback":1,"error":2,"payload":{"count":3},)"
                               R"("options":{"headers":{"X-A":"b"}},")" +
                               key_field + R"(":"key"})";
    const std::string array = R"(["set_badge",1,2,{"count":3},{"headers":{"X-A":"b"}},"key"])";
    for (const auto& text : {object, array}) {
        SCOPED_TRACE(text);
        // The origin argument may be a full page address; its host is what is checked below.
        const auto parsed = parse_message(text, "https://app.example/page");
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        EXPECT_EQ(parsed->cmd, "set_badge");
        EXPECT_EQ(parsed->callback, 1U);
        EXPECT_EQ(parsed->error, 2U);
        EXPECT_EQ(std::get<Json>(parsed->body), Json({{"count", 3}}));
        EXPECT_EQ(parsed->headers.at("x-a"), "b");
        EXPECT_EQ(parsed->invoke_key, "key");
        EXPECT_FALSE(parsed->custom_protocol_ipc_blocked);
        EXPECT_EQ(parsed->origin.host, "app.example");
    }
}

TEST(MessageParsing, options_are_optional_and_payload_stays_json) {
    const std::string key_field(names::invoke_key_field);
    // The object leaves out the options field altogether, which must give empty headers and no
    // error.
    auto without = parse_message(
        R"({"cmd":"c","callback":1,"error":2,"payload":[1,2],")" + key_field + R"(":"k"})",
        "https://app.example/");
    ASSERT_TRUE(without.ok()) << without.error().message;
    EXPECT_EQ(std::get<Json>(without->body), Json::array({1, 2}));
    EXPECT_TRUE(without->headers.empty());

    auto blocked = parse_message(R"(["c",1,2,null,{"customProtocolIpcBlocked":true},"k"])",
                                 "https://app.example/");
    ASSERT_TRUE(blocked.ok()) << blocked.error().message;
    EXPECT_TRUE(blocked->custom_protocol_ipc_blocked);
    // A null payload is still JSON, so the body holds a JSON null and not raw bytes.
    EXPECT_TRUE(std::get<Json>(blocked->body).is_null());
    // The six-element array does not ask for a reply, so the flag stays false.
    EXPECT_FALSE(blocked->answer_by_reply);
}

TEST(MessageParsing, a_message_may_ask_for_its_answer_as_the_reply) {
    // The text stops right after the colon of the reply field, so a value and a closing brace
    // complete the message.
    const std::string head = R"({"cmd":"c","callback":1,"error":2,")" +
                             std::string(names::invoke_key_field) + R"(":"k",")" +
                             std::string(names::reply_field) + R"(":)";
    // A null counts as not asking, the same as false.
    for (const auto& [value, asks] :
         {std::pair{"true", true}, std::pair{"false", false}, std::pair{"null", false}}) {
        const auto parsed = parse_message(head + value + "}", "https://app.example/");
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        EXPECT_EQ(parsed->answer_by_reply, asks) << value;
    }
    // A number is not converted to a boolean: 1 is refused, and the message names the field and
    // the type found.
    const auto refused = parse_message(head + "1}", "https://app.example/");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "invalid value for `" + std::string(names::reply_field) +
                                           "`: expected a boolean, found number");
}

TEST(MessageParsing, malformed_messages_are_refused) {
    const std::string key_field(names::invoke_key_field);
    // The array rows break one thing at a time: five elements leave out the key, then come ids
    // that are too large, negative or fractional, a command that is a number, a header value that
    // is a number, and options that are a string. The text 42 is valid JSON but neither of the two
    // forms. Rows without a message leave the wording open.
    const struct {
        std::string text;
        std::string message;  // empty: only that it fails
    } cases[] = {
        {"{nope", json_reader_message("{nope")},
        {"42", ""},
        {R"(["c",1,2,null,null])", ""},
        {R"(["c",4294967296,2,null,null,"k"])", ""},
        {R"(["c",-1,2,null,null,"k"])", ""},
        {R"(["c",1.5,2,null,null,"k"])", ""},
        {R"([7,1,2,null,null,"k"])", ""},
        {R"(["c",1,2,null,{"headers":{"a":1}},"k"])", ""},
        {R"(["c",1,2,null,"x","k"])", ""},
        {R"({"callback":1,"error":2,")" + key_field + R"(":"k"})", "missing field `cmd`"},
        {R"({"cmd":"c","callback":1,"error":2})", "missing field `" + key_field + "`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_message(c.text, "https://app.example/");
        ASSERT_FALSE(parsed.ok());
        // The failure itself has been asserted above; the text is compared just for rows that give
        // one.
        if (!c.message.empty()) {
            EXPECT_EQ(parsed.error().message, c.message);
        }
    }
}

}  // namespace
}  // namespace bw::bridge
