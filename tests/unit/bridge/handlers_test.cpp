/*
 * Drives requests through both ways a page can reach the native half, the ipc scheme and the
 * message handler, down to a real dispatcher with the bridge's plugins registered. Scheme requests
 * come back as HTTP answers, messages as scripts or as a direct reply, and the tests compare these
 * with what a page would receive. Much of the code concerns refusals: which check comes first,
 * whether the body is read at all, and how large or deeply nested input is turned away. The
 * refusal log is tested alone, with a clock the test moves by hand.
 */
#include "bridge/handlers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bridge/names.hpp"

namespace bw::bridge {
namespace {

using shell::Bytes;
using shell::Headers;
using shell::InvokeResponse;
using shell::Json;

// Only for the fixed URLs of these tests: value() has no fallback for text that does not parse.
url::Url parse_url(std::string_view text) {
    return url::parse(text).value();
}

// The whole native path of both transports, with the bridge's own plugins.
class HandlersTest : public ::testing::Test {
protected:
    // The dispatcher takes the plugin store before the bridge plugins are registered in it, so the
    // tests depend on it seeing plugins that are added later. The tables, the store and the error
    // stream are declared ahead of it because its constructor uses them.
    HandlersTest()
        : m_tables(grants(), {}, {}, false),
          m_events(m_sinks),
          m_queue(std::make_shared<ChannelQueue>()),
          m_dispatcher(
              "key", m_tables, parse_url("brindlewick-app://localhost/"),
              parse_url("brindlewick-app://localhost/"), m_plugins,
              [](shell::Invocation& call) {
                  // Stands in for the shell's own commands and knows only set_badge. Returning
                  // false passes on any other name, which the page then sees as a command that was
                  // not found.
                  if (call.command != "set_badge") {
                      return false;
                  }
                  call.respond(InvokeResponse::ok(nullptr));
                  return true;
              },
              m_errors) {
        register_bridge_plugins(m_plugins, m_events, *m_queue, m_resources);
    }

    // Grants two plugin commands to main in the local context. The shell's set_badge has no entry,
    // and the tests still expect it to be answered.
    static acl::CommandTable grants() {
        acl::CommandTable table;
        for (const char* command : {"plugin:event|listen", "plugin:resources|close"}) {
            table[command] = {acl::GrantEntry{acl::local_context(), {"main"}, {}, std::nullopt}};
        }
        return table;
    }

    // A complete set that the scheme transport accepts: success is tied to callback id 1 and
    // failure to 2. Tests pass another key or erase one entry to cause exactly one fault.
    Headers headers(std::string key = "key") const {
        return {
            {"Content-Type", "application/json"},
            {std::string(names::invoke_key_header), std::move(key)},
            {"Origin", "brindlewick-app://localhost"},
            {std::string(names::callback_header), "1"},
            {std::string(names::error_header), "2"},
        };
    }

    std::vector<HttpAnswer> scheme(std::string_view uri, const Headers& request_headers,
                                   std::string body) {
        // Collecting into a vector lets tests assert that there was exactly one answer, neither
        // none nor two. It is captured by reference, so the commands used here have to respond
        // before the call returns.
        std::vector<HttpAnswer> answers;
        handle_scheme_request(m_dispatcher, "POST", uri, request_headers,
                              Bytes(body.begin(), body.end()), m_webview,
                              [&](HttpAnswer answer) { answers.push_back(std::move(answer)); });
        return answers;
    }

    acl::Tables m_tables;
    PageSinks m_sinks;
    Events m_events;
    std::shared_ptr<ChannelQueue> m_queue;
    ResourceTables m_resources;
    PluginStore m_plugins;
    std::ostringstream m_errors;
    Dispatcher m_dispatcher;
    WebViewContext m_webview{"main", "main", {}};
};

TEST_F(HandlersTest, scheme_transport_answers_a_command_that_returns_nothing) {
    const auto answers = scheme("ipc://localhost/set_badge", headers(), R"({"count":3})");
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].status, 200);
    // The command's outcome is in this header and not in the HTTP status. A command that returns
    // nothing still has a body, the JSON text null.
    EXPECT_EQ(answers[0].headers.at(std::string(names::response_status_header)), "ok");
    EXPECT_EQ(std::string(answers[0].body.begin(), answers[0].body.end()), "null");
}

TEST_F(HandlersTest, scheme_transport_reaches_the_bridge_plugins) {
    const auto answers =
        scheme("ipc://localhost/plugin%3Aresources%7Cclose", headers(), R"({"rid":4})");
    // The path is percent-decoded first: %3A is a colon and %7C a bar, giving
    // plugin:resources|close, which is granted. No resource was ever added, so id 4 is unknown and
    // the plugin's own error comes back.
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].headers.at(std::string(names::response_status_header)), "error");
    EXPECT_EQ(std::string(answers[0].body.begin(), answers[0].body.end()),
              R"("The resource id 4 is invalid.")");
}

// Answers a scheme request whose body is read through a reader that records
// whether it was asked and with what limit.
struct ReadRecord {
    bool asked = false;
    std::size_t limit = 0;
};

TEST_F(HandlersTest, a_request_failing_its_headers_or_key_is_answered_without_its_body_being_read) {
    const std::string key(names::invoke_key_header);
    const std::string callback(names::callback_header);
    struct Case {
        std::string name;
        Headers headers;
        int status;
        std::string body;
    };
    Headers no_origin = headers();
    no_origin.erase("Origin");
    Headers no_callback = headers();
    no_callback.erase(callback);
    Headers no_key = headers();
    no_key.erase(key);
    Headers text = headers();
    text["Content-Type"] = "text/plain";
    // A key that is present but wrong gives 403 with an empty body, while a missing header gives
    // 500 and a text that names it. The key "ke" is a prefix of the right one, so a comparison
    // that stopped at the shorter length would let it through.
    const std::vector<Case> cases = {
        {"wrong key", headers("wrong"), 403, ""},
        {"key one character short", headers("ke"), 403, ""},
        {"no key", no_key, 500, "missing " + key + " header"},
        {"no origin", no_origin, 500, "missing Origin header"},
        {"no callback id", no_callback, 500, "missing " + callback + " header"},
        {"a content type the bridge does not read", text, 500,
         "content type text/plain is not implemented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadRecord read;
        std::vector<HttpAnswer> answers;
        // The reader notes that it was asked but never calls back. A handler that waited for the
        // body would therefore fail twice, by the flag and by giving no answer.
        handle_scheme_request(
            m_dispatcher, "POST", "ipc://localhost/set_badge", Headers(c.headers),
            [&read](std::size_t, std::function<void(platform::SchemeBody)>) { read.asked = true; },
            &m_webview, [&](HttpAnswer answer) { answers.push_back(std::move(answer)); });
        EXPECT_FALSE(read.asked);
        ASSERT_EQ(answers.size(), 1U);
        EXPECT_EQ(answers[0].status, c.status);
        EXPECT_EQ(std::string(answers[0].body.begin(), answers[0].body.end()), c.body);
        // Refusals carry this header too; without it a browser hides a cross-origin answer, and
        // its status, from the page.
        EXPECT_EQ(answers[0].headers.at("Access-Control-Allow-Origin"), "*");
        // No command ran, so there is no command outcome to report. The page can tell such a
        // refusal from a command's error by the missing header.
        EXPECT_EQ(answers[0].headers.count(std::string(names::response_status_header)), 0U);
    }
}

TEST_F(HandlersTest, an_accepted_request_reads_its_body_up_to_the_limit) {
    std::vector<HttpAnswer> answers;
    const auto finish = [&](HttpAnswer answer) { answers.push_back(std::move(answer)); };
    ReadRecord read;
    handle_scheme_request(
        m_dispatcher, "POST", "ipc://localhost/set_badge", headers(),
        [&read](std::size_t limit, std::function<void(platform::SchemeBody)> done) {
            // The limit is passed to the reader, so it can stop at that size without first
            // collecting the whole body.
            read = {true, limit};
            done({platform::SchemeBody::Outcome::complete, Bytes{'{', '}'}});
        },
        &m_webview, finish);
    EXPECT_TRUE(read.asked);
    EXPECT_EQ(read.limit, max_request_body);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].headers.at(std::string(names::response_status_header)), "ok");

    using Outcome = platform::SchemeBody::Outcome;
    // An oversized body gives 413 and a failed read gives 500, both with a plain text instead of a
    // command answer. The lambda copies status by name because C++17 does not let a lambda capture
    // a structured binding directly.
    for (const auto& [status, code, text] :
         {std::tuple{Outcome::too_large, 413,
                     std::string("the request body is larger than the "
                                 "limit of 16 MiB")},
          std::tuple{Outcome::failed, 500, std::string("the request body could not be read")}}) {
        answers.clear();
        handle_scheme_request(
            m_dispatcher, "POST", "ipc://localhost/set_badge", headers(),
            [status = status](std::size_t, std::function<void(platform::SchemeBody)> done) {
                done({status, {}});
            },
            &m_webview, finish);
        ASSERT_EQ(answers.size(), 1U);
        EXPECT_EQ(answers[0].status, code);
        EXPECT_EQ(std::string(answers[0].body.begin(), answers[0].body.end()), text);
    }
    // A body in hand over the limit is refused the same way.
    answers =
        scheme("ipc://localhost/set_badge", headers(), std::string(max_request_body + 1, ' '));
    ASSERT_EQ(answers.size(), 1U);
    // The body is one byte over the limit and consists of blanks. It is not valid JSON, so the 413
    // also shows that the size is judged before any parsing.
    EXPECT_EQ(answers[0].status, 413);
}

TEST(RefusalLogTest, writes_the_first_refusals_then_one_count_per_interval) {
    std::ostringstream out;
    // The log reads the time through a lambda that refers to now, so adding to now moves its clock
    // and the test never sleeps.
    auto now = std::chrono::steady_clock::time_point{};
    RefusalLog log(out, [&now] { return now; });
    for (int i = 0; i < 1000; ++i) {
        log.refused();
    }
    const auto lines = [&out] {
        const std::string text = out.str();
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    // No time passes during the loop: the first refusals get a line each and the rest of the 1000
    // are only counted, so a flood of requests cannot flood the output.
    EXPECT_EQ(lines(), RefusalLog::lines_before_summary);
    now += RefusalLog::summary_interval;
    // The summary is written by the next refusal after the interval, not by a timer. It adds a
    // single line with the number held back, here 998.
    log.refused();
    EXPECT_EQ(lines(), RefusalLog::lines_before_summary + 1);
    EXPECT_NE(out.str().find("refused 998 more requests whose invoke key did not match"),
              std::string::npos);
    log.refused();
    // The summary starts a new interval, so a refusal right after it is counted again without a
    // line.
    EXPECT_EQ(lines(), RefusalLog::lines_before_summary + 1);
}

TEST_F(HandlersTest, message_transport_answers_with_scripts) {
    std::vector<std::string> scripts;
    const EvalScript eval = [&](std::string script) { scripts.push_back(std::move(script)); };
    const std::string key_field(names::invoke_key_field);

    handle_message(m_dispatcher, "{broken", "brindlewick-app://localhost/", m_webview, eval);
    ASSERT_EQ(scripts.size(), 1U);
    // Text that cannot be parsed yields no callback or error id to answer to, so the failure goes
    // to the page's console. Only the start is compared, since the rest is the JSON library's
    // wording.
    EXPECT_EQ(scripts[0].rfind("console.error(\"[json.exception.parse_error", 0), 0U) << scripts[0];

    scripts.clear();
    handle_message(
        m_dispatcher,
        R"({"cmd":"set_badge","callback":3,"error":4,"payload":{},")" + key_field + R"(":"key"})",
        "brindlewick-app://localhost/", m_webview, eval);
    // In the object form the key is a field of the message itself. The success answer goes to id
    // 3, the message's callback.
    EXPECT_EQ(scripts, std::vector{callback_script(3, "null")});

    scripts.clear();
    handle_message(m_dispatcher, R"(["nothing",3,4,{},null,"key"])", "brindlewick-app://localhost/",
                   m_webview, eval);
    // The array form holds the command, callback, error and payload by position and the key at the
    // end. The command is unknown, so the answer goes to the error id, 4.
    EXPECT_EQ(scripts, std::vector{callback_script(4, "\"Command nothing not found\"")});
}

TEST_F(HandlersTest, message_answered_at_once_goes_as_the_reply_when_asked_and_nothing_waits) {
    std::vector<std::string> scripts;
    bool nothing_queued = true;
    int replies = 0;
    // Holds three callbacks: evaluate a script, tell whether no scripts are waiting, and count a
    // reply. It is shared because an answer may arrive after the handling call has returned and
    // still needs the script callback.
    const auto answers = std::make_shared<const MessageAnswers>(
        MessageAnswers{[&](std::string script) { scripts.push_back(std::move(script)); },
                       [&] { return nothing_queued; }, [&] { ++replies; }});
    // Builds a message in the object form with ids 3 and 4. The asks flag fills the field by which
    // the page requests a direct reply.
    const auto message = [](std::string cmd, bool asks, std::string key = "key") {
        return R"({"cmd":")" + cmd + R"(","callback":3,"error":4,"payload":{},")" +
               std::string(names::invoke_key_field) + R"(":")" + key + R"(",")" +
               std::string(names::reply_field) + R"(":)" + (asks ? "true" : "false") + "}";
    };
    const auto handle = [&](const std::string& text) {
        return handle_message_with_reply(m_dispatcher, text, "brindlewick-app://localhost/",
                                         m_webview, answers);
    };

    // A reply is a JSON array of pairs of id and value: id 3 with null for success, id 4 with the
    // error text for failure. Nothing is evaluated as a script, so the answer arrives once.
    EXPECT_EQ(handle(message("set_badge", true)), "[[3,null]]");
    EXPECT_EQ(handle(message("nothing", true)), R"([[4,"Command nothing not found"]])");
    EXPECT_TRUE(scripts.empty());
    EXPECT_EQ(replies, 2);

    // Not asked for, or with scripts queued for the page that the reply
    // would overtake: the answer goes as a script, behind them.
    EXPECT_EQ(handle(message("set_badge", false)), std::nullopt);
    nothing_queued = false;
    EXPECT_EQ(handle(message("set_badge", true)), std::nullopt);
    // Two calls, two scripts: the first did not ask for a reply, the second asked while scripts
    // were waiting.
    EXPECT_EQ(scripts, std::vector<std::string>(2, callback_script(3, "null")));
    nothing_queued = true;
    scripts.clear();

    // An answer that comes after the handler has returned is a script.
    shell::Respond later;
    const Dispatcher deferring("key", m_tables, parse_url("brindlewick-app://localhost/"),
                               parse_url("brindlewick-app://localhost/"), m_plugins,
                               [&](shell::Invocation& call) {
                                   // Keeps a copy of the responder and reports the command as
                                   // handled without answering, as a command that finishes its
                                   // work later would.
                                   later = call.respond;
                                   return true;
                               });
    EXPECT_EQ(handle_message_with_reply(deferring, message("wait", true),
                                        "brindlewick-app://localhost/", m_webview, answers),
              std::nullopt);
    EXPECT_TRUE(scripts.empty());
    // The chance to reply ended when the handler returned, although the message had asked for one,
    // so the late answer goes to callback 3 as a script.
    later(InvokeResponse::ok("done"));
    EXPECT_EQ(scripts, std::vector{callback_script(3, R"("done")")});
    scripts.clear();

    // A dropped message and an unreadable one get an empty reply.
    EXPECT_EQ(handle(message("set_badge", true, "wrong")), std::nullopt);
    // A message with the wrong key gets no script either. The page learns nothing, and only the
    // error stream records the refusal.
    EXPECT_TRUE(scripts.empty());
    EXPECT_NE(m_errors.str().find("invoke key did not match"), std::string::npos);
    EXPECT_EQ(handle("{broken"), std::nullopt);
    ASSERT_EQ(scripts.size(), 1U);
    EXPECT_EQ(scripts[0].rfind("console.error(", 0), 0U);
    // Still the two from the start: answers sent as scripts, dropped messages and unreadable ones
    // do not count as replies.
    EXPECT_EQ(replies, 2);
}

// A million arrays inside one another: writing or copying such a value
// recurses once per level.
std::string deeply_nested(std::size_t depth) {
    // A depth of 3 gives [[[]]], so the text is twice as long as it is deep: a million levels take
    // 2 MB, well under the body limit, and size alone does not stop them.
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(HandlersTest, deeply_nested_json_is_refused_on_both_transports_and_the_shell_goes_on) {
    const std::string deep = deeply_nested(1'000'000);
    const std::string refused = "JSON nests deeper than 128 levels";
    for (const std::string key : {"key", "wrong"}) {
        SCOPED_TRACE(key);
        // With a wrong key the body is never read.
        const auto answers = scheme("ipc://localhost/set_badge", headers(key), deep);
        ASSERT_EQ(answers.size(), 1U);
        EXPECT_EQ(answers[0].status, key == "key" ? 500 : 403);
        EXPECT_EQ(std::string(answers[0].body.begin(), answers[0].body.end()),
                  key == "key" ? refused : "");

        std::vector<std::string> scripts;
        const std::string key_field(names::invoke_key_field);
        // The deep value sits once where the command name belongs and once in the payload, as the
        // limit has to hold for the whole message and not just for its arguments.
        for (const std::string& text :
             {R"({"cmd":)" + deep + R"(,"callback":3,"error":4,")" + key_field + R"(":")" + key +
                  R"("})",
              R"({"cmd":"set_badge","callback":3,"error":4,"payload":)" + deep + R"(,")" +
                  key_field + R"(":")" + key + R"("})"}) {
            handle_message(m_dispatcher, text, "brindlewick-app://localhost/", m_webview,
                           [&](std::string script) { scripts.push_back(std::move(script)); });
        }
        // The outcome is the same for both keys. A message carries its key inside the text, so the
        // text has to be parsed before the key can be compared, unlike the scheme's header.
        EXPECT_EQ(scripts, std::vector<std::string>(2, console_error_script(refused)));
    }
    // Nesting up to the limit is read, and the shell still answers.
    const auto answers =
        scheme("ipc://localhost/set_badge", headers(), "[" + deeply_nested(127) + "]");
    ASSERT_EQ(answers.size(), 1U);
    // One outer array around 127 nested ones makes exactly 128 levels, the deepest that is
    // accepted.
    EXPECT_EQ(answers[0].status, 200);
}

TEST_F(HandlersTest, error_texts_name_the_type_of_a_page_value_instead_of_writing_it) {
    std::vector<std::string> scripts;
    // At 100 levels the value stays under the nesting limit, so it parses and the failure comes
    // from the later check of the command's type.
    const std::string nested = deeply_nested(100);
    const std::string key_field(names::invoke_key_field);
    handle_message(
        m_dispatcher,
        R"({"cmd":)" + nested + R"(,"callback":3,"error":4,")" + key_field + R"(":"key"})",
        "brindlewick-app://localhost/", m_webview,
        [&](std::string script) { scripts.push_back(std::move(script)); });
    // The array form with the nested value in the command's place, and nothing after it.
    handle_message(m_dispatcher, "[" + nested + "]", "brindlewick-app://localhost/", m_webview,
                   [&](std::string script) { scripts.push_back(std::move(script)); });
    ASSERT_EQ(scripts.size(), 2U);
    for (const std::string& script : scripts) {
        // Written out, the value would start with a run of opening brackets, so two in a row would
        // mean that the page's value had been copied into the error text.
        EXPECT_EQ(script.find("[["), std::string::npos) << script;
    }
    EXPECT_NE(scripts[0].find("expected a string, found array"), std::string::npos) << scripts[0];
}

}  // namespace
}  // namespace bw::bridge
