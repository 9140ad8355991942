/*
 * Sends requests through a Dispatcher and checks who gets to run and what the page is told. A
 * request must first carry the right invoke key, then pass the grant check, and only then goes to
 * a plugin or to the application's own handler. Failures after the key check come back as error
 * responses, while a wrong key is answered with silence and one log line. The last tests cover the
 * parts separately: telling local from remote origins, splitting plugin commands and comparing
 * keys.
 */
#include "bridge/dispatch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/channel.hpp"
#include "bridge/names.hpp"

namespace bw::bridge {
namespace {

using shell::InvokeResponse;
using shell::Json;

// Meant for valid literals only: a failed parse is recorded, but the value is still read
// afterwards.
url::Url parse_url(std::string_view text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.value();
}

// Gives each command one allow entry for local pages in window "main". Any other window or a
// remote origin therefore fails the grant check.
acl::CommandTable local_main_grants(std::initializer_list<const char*> commands) {
    acl::CommandTable table;
    for (const char* command : commands) {
        table[command] = {acl::GrantEntry{acl::local_context(), {"main"}, {}, std::nullopt}};
    }
    return table;
}

// Both keys are 20 characters long, so a wrong key can't be told apart by its length alone.
constexpr std::string_view shell_key = "SHELLKEY0123456789ab";
constexpr std::string_view page_key = "PAGEKEY9876543210xyz";

// Wires a dispatcher to hand-made grants, an echo plugin, the channel plugin and a small
// application handler. The grants name commands the echo plugin does not know and a plugin that is
// not registered, so a failure behind the grant check can be told from a refusal by it.
class DispatchTest : public ::testing::Test {
protected:
    DispatchTest()
        : m_tables(local_main_grants({"plugin:echo|say", "plugin:echo|unknown", "plugin:echo|boom",
                                      "plugin:echo|twice", "plugin:ghost|x"}),
                   {}, {}, false),
          m_dispatcher(
              std::string(shell_key), m_tables, parse_url("brindlewick-app://localhost/"),
              parse_url("brindlewick-app://localhost/"), m_plugins,
              [this](shell::Invocation& call) { return app_command(call); }, m_errors) {
        // Registration happens after the dispatcher was built with this store, so the dispatcher
        // has to look plugins up at call time.
        m_plugins.register_plugin("echo", [this](shell::Invocation& call) {
            // Recorded before anything else, so an empty m_seen proves that the handler was not
            // reached, even for commands that throw or are unknown.
            m_seen = call;
            if (call.command == "say") {
                call.respond(InvokeResponse::ok(std::get<Json>(call.body)));
                return true;
            }
            if (call.command == "boom") {
                throw std::runtime_error("handler broke");
            }
            if (call.command == "twice") {
                call.respond(InvokeResponse::ok("first"));
                call.respond(InvokeResponse::ok("second"));
                return true;
            }
            // Returning false without responding tells the caller that the command is unknown, and
            // the dispatcher turns that into a "not found" error.
            return false;
        });
        // Lets the channel fetch command reach a real handler, so its way past the grant check can
        // be tested.
        m_plugins.register_plugin(std::string(names::channel_plugin),
                                  m_channel_queue.plugin_handler());
    }

    // Follows the same contract as a plugin handler: true once it has responded, false for a
    // command it does not know.
    bool app_command(shell::Invocation& call) {
        if (call.command != "set_badge") {
            return false;
        }
        call.respond(InvokeResponse::ok(nullptr));
        return true;
    }

    // All responses the request received.
    std::vector<InvokeResponse> dispatch(std::string cmd,
                                         std::string origin = "brindlewick-app://localhost",
                                         std::string window = "main",
                                         std::string key = std::string(shell_key)) {
        InvokeRequest request;
        request.cmd = std::move(cmd);
        // The two callback ids differ, so a test would notice if they were swapped on the way.
        request.callback = 11;
        request.error = 12;
        request.origin = parse_url(origin);
        request.body = Json{{"v", 1}};
        request.headers = {{"X-Test", "1"}};
        request.invoke_key = std::move(key);
        std::vector<InvokeResponse> responses;
        // The window and the web view get the same label. Responses are collected through a
        // reference to a local, which works because the handlers here answer before dispatch()
        // returns.
        m_dispatcher.dispatch(std::move(request), WebViewContext{window, window, {}},
                              [&](InvokeResponse r) { responses.push_back(std::move(r)); });
        return responses;
    }

    // Anything but exactly one error response yields a text that matches no expected message, so
    // silence, success and double answers all fail the comparison.
    std::string error_of(std::string cmd, std::string origin = "brindlewick-app://localhost",
                         std::string window = "main") {
        const auto responses = dispatch(std::move(cmd), std::move(origin), std::move(window));
        if (responses.size() != 1 || responses[0].kind != InvokeResponse::Kind::error) {
            return "(not one error)";
        }
        return Json::parse(responses[0].json).get<std::string>();
    }

    // Members are constructed in this order and destroyed in reverse. The tables, plugin store and
    // error stream must stay above the dispatcher that is built from them.
    acl::Tables m_tables;
    PluginStore m_plugins;
    ChannelQueue m_channel_queue;
    std::ostringstream m_errors;
    Dispatcher m_dispatcher;
    std::optional<shell::Invocation> m_seen;
};

// A wrong key is not answered at all, not even with an error, and the plugin is not called. The
// log line says what was wrong but must contain neither the expected key nor the one received.
TEST_F(DispatchTest, wrong_invoke_key_gets_no_response_and_one_line_without_keys) {
    const auto responses =
        dispatch("plugin:echo|say", "brindlewick-app://localhost", "main", std::string(page_key));
    EXPECT_TRUE(responses.empty());
    EXPECT_FALSE(m_seen.has_value());
    const std::string written = m_errors.str();
    // This check must come first: on empty output, find() returns npos and size() - 1 wraps round
    // to the same value, so the next comparison would pass.
    ASSERT_FALSE(written.empty());
    // The first line break being the last character means exactly one line was written.
    EXPECT_EQ(written.find('\n'), written.size() - 1) << written;
    EXPECT_NE(written.find("invoke key"), std::string::npos);
    EXPECT_EQ(written.find(shell_key), std::string::npos);
    EXPECT_EQ(written.find(page_key), std::string::npos);

    // A key that is a prefix of the right one is just as wrong.
    EXPECT_TRUE(dispatch("set_badge", "brindlewick-app://localhost", "main",
                         std::string(shell_key.substr(0, 19)))
                    .empty());
}

// The order of checks shows in the messages. An ungranted command is refused by the ACL even if
// its plugin does not exist, and "plugin ghost not found" appears only because that command is
// granted. The application command is open to local pages but refused for a remote one. The
// channel fetch needs no grant and fails only in its own handler, which misses the header. An
// exception's text becomes the error message.
TEST_F(DispatchTest, errors_name_the_right_failure) {
    const struct {
        const char* name;
        std::string cmd;
        std::string origin;
        std::string window;
        std::string error;
    } cases[] = {
        {"not granted", "plugin:echo|close", "brindlewick-app://localhost", "main",
         "Command plugin:echo|close not allowed by ACL"},
        {"no plugin, no grant", "plugin:nobody|x", "brindlewick-app://localhost", "main",
         "Command plugin:nobody|x not allowed by ACL"},
        {"granted, no plugin", "plugin:ghost|x", "brindlewick-app://localhost", "main",
         "plugin ghost not found"},
        {"plugin lacks the command", "plugin:echo|unknown", "brindlewick-app://localhost", "main",
         "Command unknown not found"},
        {"other window", "plugin:echo|say", "brindlewick-app://localhost", "other",
         "Command plugin:echo|say not allowed by ACL"},
        {"remote page, app command", "set_badge", "https://evil.example", "main",
         "Command set_badge not allowed by ACL"},
        {"unknown app command", "other", "brindlewick-app://localhost", "main",
         "Command other not found"},
        {"throwing handler", "plugin:echo|boom", "brindlewick-app://localhost", "main",
         "handler broke"},
        {"fetch passes the gate from anywhere", std::string(names::channel_fetch_command),
         "https://evil.example", "other", "missing channel id header"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.cmd, c.origin, c.window), c.error) << c.name;
    }
}

// The plugin sees the bare command as well as the full name, and both labels, both callback ids,
// the body and the headers arrive unchanged.
TEST_F(DispatchTest, granted_plugin_command_reaches_its_plugin_with_the_call) {
    const auto responses = dispatch("plugin:echo|say");
    ASSERT_EQ(responses.size(), 1U);
    EXPECT_EQ(responses[0].kind, InvokeResponse::Kind::ok_json);
    EXPECT_EQ(responses[0].json, R"({"v":1})");
    ASSERT_TRUE(m_seen.has_value());
    EXPECT_EQ(m_seen->command, "say");
    EXPECT_EQ(m_seen->full_command, "plugin:echo|say");
    EXPECT_EQ(m_seen->window_label, "main");
    EXPECT_EQ(m_seen->webview_label, "main");
    EXPECT_EQ(m_seen->callback, 11U);
    EXPECT_EQ(m_seen->error, 12U);
    // The header was sent as "X-Test", so finding it in lower case shows that the map still
    // ignores case after the hand-over.
    EXPECT_EQ(m_seen->headers.at("x-test"), "1");
}

// No entry in the fixture's tables names set_badge, so this success can't come from a grant.
TEST_F(DispatchTest, app_command_from_a_local_page_skips_the_tables) {
    const auto responses = dispatch("set_badge");
    ASSERT_EQ(responses.size(), 1U);
    EXPECT_EQ(responses[0].kind, InvokeResponse::Kind::ok_json);
    EXPECT_EQ(responses[0].json, "null");
}

// The handler responds twice, and the second response is dropped without an error.
TEST_F(DispatchTest, only_the_first_answer_reaches_the_page) {
    const auto responses = dispatch("plugin:echo|twice");
    ASSERT_EQ(responses.size(), 1U);
    EXPECT_EQ(responses[0].json, "\"first\"");
}

TEST(Dispatch, origin_classification) {
    const acl::Tables tables({}, {}, {}, false);
    const PluginStore plugins;
    const Dispatcher dispatcher("k", tables, parse_url("brindlewick-app://localhost/"),
                                parse_url("http://127.0.0.1:8080/app/"), plugins, {});
    // The third field lists schemes that count as local for this web view, so "custom" is accepted
    // with any host.
    const WebViewContext webview{"main", "main", {"custom"}};
    const struct {
        const char* origin;
        bool local;
    } cases[] = {
        {"brindlewick-app://localhost", true},
        {"brindlewick-app://localhost/deep/page.html", true},
        {"brindlewick-app://elsewhere", false},
        {"http://127.0.0.1:8080", true},
        {"http://127.0.0.1:8080/other/path", true},
        {"http://127.0.0.1:8081", false},
        {"https://127.0.0.1:8080", false},
        {"http://localhost:8080", false},
        {"custom://anything/at/all", true},
        {"https://app.brindlewick.example", false},
    };
    for (const auto& c : cases) {
        const acl::Origin origin = dispatcher.classify_origin(parse_url(c.origin), webview);
        EXPECT_EQ(origin.kind == acl::OriginKind::local, c.local) << c.origin;
        if (!c.local) {
            // A remote origin carries the parsed URL's text, so the expected value goes through
            // the same parser instead of using the raw literal.
            EXPECT_EQ(origin.url, parse_url(c.origin).text);
        }
    }

    // With no second URL, the address that was local above becomes remote, so nothing about it is
    // local by itself.
    const Dispatcher without_base("k", tables, parse_url("brindlewick-app://localhost/"),
                                  std::nullopt, plugins, {});
    EXPECT_EQ(without_base.classify_origin(parse_url("http://127.0.0.1:8080"), webview).kind,
              acl::OriginKind::remote);
}

// The text after the prefix is cut at each bar: the first part is the plugin, the second the
// command, and further parts are dropped. A missing bar leaves the command empty instead of
// rejecting the split. Only the exact lower-case prefix marks a plugin command; anything else
// gives no value.
TEST(Dispatch, plugin_command_split) {
    const struct {
        const char* cmd;
        std::optional<std::pair<std::string, std::string>> split;
    } cases[] = {
        {"plugin:event|listen", std::pair{"event", "listen"}},
        {"plugin:event|listen|extra|more", std::pair{"event", "listen"}},
        {"plugin:event", std::pair{"event", ""}},
        {"plugin:|x", std::pair{"", "x"}},
        {"set_badge", std::nullopt},
        {"Plugin:event|listen", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto split = split_plugin_command(c.cmd);
        ASSERT_EQ(split.has_value(), c.split.has_value()) << c.cmd;
        if (split) {
            EXPECT_EQ(split->plugin, c.split->first) << c.cmd;
            EXPECT_EQ(split->command, c.split->second) << c.cmd;
        }
    }
}

// Prefixes are tried in both directions, because a comparison that runs over only one key's length
// would accept one of them. Two empty keys are equal.
TEST(Dispatch, key_comparison) {
    EXPECT_TRUE(keys_equal("abc", "abc"));
    EXPECT_FALSE(keys_equal("abc", "abd"));
    EXPECT_FALSE(keys_equal("abc", "ab"));
    EXPECT_FALSE(keys_equal("ab", "abc"));
    EXPECT_FALSE(keys_equal("", "a"));
    EXPECT_TRUE(keys_equal("", ""));
}

}  // namespace
}  // namespace bw::bridge
