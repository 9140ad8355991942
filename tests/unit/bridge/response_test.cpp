/*
 * Checks how the outcome of a command travels back to the page. Scheme requests get an HttpAnswer,
 * either at once from take_scheme_request or from response_answer after the command has run. The
 * message transport gets JavaScript text from message_response_script and callback_script, which
 * batch_scripts can join into one script. The expected scripts are built by deliver and
 * run_callback, which repeat the exact wording of the two callback forms, so a change to that
 * wording has to be made in both places.
 */
#include "bridge/response.hpp"

#include <gtest/gtest.h>

#include <string>

#include "bridge/names.hpp"

namespace bw::bridge {
namespace {

using shell::Bytes;
using shell::Headers;
using shell::InvokeResponse;
using shell::Json;

const std::string status_header(names::response_status_header);

// Goes by length, so zero bytes in a body survive; one row below depends on this.
std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Without the expose header, a browser would hide the status header from a page of another origin.
void expect_cross_origin_headers(const HttpAnswer& answer) {
    EXPECT_EQ(answer.headers.at("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(answer.headers.at("Access-Control-Expose-Headers"), status_header);
}

// A JSON object or string of exactly `size` bytes.
std::string object_of_size(std::size_t size) {
    // The head has 6 characters and the tail 2, so a size of 10240 needs 10232 filler characters.
    // Sizes below 8 would wrap the unsigned subtraction.
    const std::string head = R"({"a":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}
// The two quotes count towards the size, so it must be at least 2.
std::string string_of_size(std::size_t size) {
    return "\"" + std::string(size - 2, 'x') + "\"";
}

// A value in its JSON text form is delivered as a one-element list, the
// form the engine reads with its JSON reader; a JSON.parse form is a call of
// runCallback itself.
std::string deliver(std::uint32_t id, const std::string& value) {
    // The value goes in as it is and must already be JSON text: id 7 with null ends in
    // .runCallbacks([[7,null]]).
    return "window." + std::string(names::bridge_object) + ".runCallbacks([[" +
           std::to_string(id) + "," + value + "]])";
}
std::string run_callback(std::uint32_t id, const std::string& value) {
    return "window." + std::string(names::bridge_object) + ".runCallback(" + std::to_string(id) +
           ", " + value + ")";
}

TEST(SchemeAnswers, immediate_answers_carry_status_text_and_cross_origin_headers) {
    const Headers headers{{"Origin", "https://app.example"}};
    const struct {
        const char* method;
        bool webview_alive;
        int status;
        std::string text;
    } cases[] = {
        {"GET", true, 405, "only POST and OPTIONS are allowed"},
        {"PUT", false, 405, "only POST and OPTIONS are allowed"},
        {"POST", false, 500, "failed to acquire webview reference"},
        {"POST", true, 500, "missing " + std::string(names::invoke_key_header) + " header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        auto taken = take_scheme_request(c.method, "ipc://localhost/set_badge", headers, {},
                                         c.webview_alive);
        ASSERT_TRUE(std::holds_alternative<HttpAnswer>(taken));
        const auto& answer = std::get<HttpAnswer>(taken);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(text_of(answer.body), c.text);
        EXPECT_EQ(answer.headers.at("Content-Type"), "text/plain");
        expect_cross_origin_headers(answer);
    }

    // OPTIONS is answered even without headers and with the webview gone.
    auto options = take_scheme_request("OPTIONS", "ipc://localhost/x", {}, {}, false);
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(options));
    const auto& preflight = std::get<HttpAnswer>(options);
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.headers.at("Access-Control-Allow-Headers"), "*");
    EXPECT_TRUE(preflight.body.empty());
    expect_cross_origin_headers(preflight);
}

TEST(SchemeAnswers, missing_origin_is_a_text_500_with_both_cross_origin_headers) {
    const Headers headers{
        {"Content-Type", "application/json"},
        {std::string(names::invoke_key_header), "key"},
        {std::string(names::callback_header), "1"},
        {std::string(names::error_header), "2"},
    };
    auto taken =
        take_scheme_request("POST", "ipc://localhost/set_badge", headers, Bytes{'{', '}'}, true);
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(taken));
    const auto& answer = std::get<HttpAnswer>(taken);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(text_of(answer.body), "missing Origin header");
    // Read with a lower-case name, so the answer's headers ignore case as well.
    EXPECT_EQ(answer.headers.at("content-type"), "text/plain");
    expect_cross_origin_headers(answer);
}

TEST(SchemeAnswers, dispatched_responses_follow_the_outcome_table) {
    // A failed command still has HTTP status 200; the outcome is in the status header, and its
    // text is sent as a JSON string. The raw body is given with its length of 3 because a plain
    // literal would end at the zero byte.
    const struct {
        InvokeResponse response;
        std::string content_type;
        std::string status;
        std::string body;
    } cases[] = {
        {InvokeResponse::ok(nullptr), "application/json", "ok", "null"},
        {InvokeResponse::ok_raw(Bytes{'a', 0, 'b'}), "application/octet-stream", "ok",
         std::string("a\0b", 3)},
        {InvokeResponse::fail("nope"), "application/json", "error", "\"nope\""},
    };
    for (const auto& c : cases) {
        const HttpAnswer answer = response_answer(c.response);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.headers.at("Content-Type"), c.content_type);
        EXPECT_EQ(answer.headers.at(status_header), c.status);
        EXPECT_EQ(text_of(answer.body), c.body);
        expect_cross_origin_headers(answer);
    }
}

TEST(CallbackScript, long_objects_and_arrays_go_through_json_parse) {
    // 10240 bytes is the largest object still written directly; one more byte switches to the
    // JSON.parse form.
    const std::string at_limit = object_of_size(10240);
    EXPECT_EQ(callback_script(7, at_limit), deliver(7, at_limit));

    const std::string above = object_of_size(10241);
    EXPECT_EQ(callback_script(7, above), run_callback(7, "JSON.parse('" + above + "')"));

    // 10239 digits and two brackets make 10241, just over the limit, so arrays follow the same
    // rule as objects.
    const std::string array = "[" + std::string(10239, '1') + "]";
    EXPECT_EQ(callback_script(1, array), run_callback(1, "JSON.parse('" + array + "')"));

    // Strings, numbers and the like are written unchanged at any length.
    const std::string text = string_of_size(20000);
    EXPECT_EQ(callback_script(2, text), deliver(2, text));
    EXPECT_EQ(callback_script(3, "null"), deliver(3, "null"));
}

TEST(CallbackScript, single_quoted_literal_escapes_what_would_end_it) {
    // The padding of 10300 alone passes the 10240 limit, so the JSON.parse form is used. The raw
    // newline sits between tokens, where JSON allows white space.
    const std::string value = R"({"q":"it's","b":"a\\b","n":)"
                              "\n"
                              R"(1,"pad":")" +
                              std::string(10300, 'x') + R"("})";
    const std::string script = callback_script(4, value);
    // The apostrophe gains a backslash, each existing backslash is doubled, and the newline
    // becomes a backslash and an n. JavaScript undoes this when it reads the literal, so
    // JSON.parse receives the original text.
    const std::string expected_literal =
        R"({"q":"it\'s","b":"a\\\\b","n":\n1,"pad":")" + std::string(10300, 'x') + R"("})";
    EXPECT_EQ(script, run_callback(4, "JSON.parse('" + expected_literal + "')"));
}

TEST(ScriptBatch, consecutive_deliveries_merge_and_other_scripts_keep_their_own_try) {
    const std::string object = "window." + std::string(names::bridge_object);
    // With a try around each piece, an error in one does not stop those after it. The newline
    // before the brace keeps a piece that ends in a line comment from swallowing the rest.
    const auto wrapped = [](const std::string& piece) {
        return "try{" + piece + "\n}catch(e){console.error(e)}\n";
    };
    // Only neighbouring deliveries are joined. The one after f() gets its own call, because
    // joining it with the earlier ones would run it too soon. If a single call is left, it is
    // returned without a try.
    const struct {
        const char* name;
        std::vector<std::string> scripts;
        std::string expected;
    } cases[] = {
        {"nothing", {}, ""},
        {"a lone script as it is", {"f()"}, "f()"},
        {"deliveries only: one call of the JSON form",
         {deliver(1, "\"a\""), deliver(2, R"({"b":[1]})"), deliver(3, "null")},
         object + R"(.runCallbacks([[1,"a"],[2,{"b":[1]}],[3,null]]))"},
        {"order kept around another script",
         {deliver(1, "1"), deliver(2, "2"), "f()", deliver(3, "3")},
         wrapped(object + ".runCallbacks([[1,1],[2,2]])") + wrapped("f()") +
             wrapped(object + ".runCallbacks([[3,3]])")},
        {"a JSON.parse form is not merged",
         {deliver(1, "1"), run_callback(2, "JSON.parse('[]')")},
         wrapped(object + ".runCallbacks([[1,1]])") + wrapped(run_callback(2, "JSON.parse('[]')"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(batch_scripts(c.scripts), c.expected);
    }
}

TEST(MessageTransport, responses_become_callback_scripts) {
    // The first id is for success, the second for failure. Raw bytes are written as a list of
    // numbers, so an empty body becomes [] and not null.
    EXPECT_EQ(message_response_script(1, 2, InvokeResponse::ok(Json{{"a", 1}})),
              deliver(1, R"({"a":1})"));
    EXPECT_EQ(message_response_script(1, 2, InvokeResponse::ok_raw(Bytes{0, 7, 255})),
              deliver(1, "[0,7,255]"));
    EXPECT_EQ(message_response_script(1, 2, InvokeResponse::ok_raw(Bytes{})),
              deliver(1, "[]"));
    EXPECT_EQ(message_response_script(1, 2, InvokeResponse::fail("no")), deliver(2, "\"no\""));
    // The text is written as a quoted literal, so quotes inside it do not end the argument.
    EXPECT_EQ(console_error_script("bad \"text\""), R"(console.error("bad \"text\""))");
}

}  // namespace
}  // namespace bw::bridge
