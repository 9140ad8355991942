/*
 * Drives the deep-link service from its two sides: run events bring it links, and commands ask it
 * questions. The service keeps the links of the latest opened event, and get_current returns them
 * as a JSON array, or null before the first one. For a command it does not know, handle_command
 * returns false.
 */
#include "services/deep_link/deep_link.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_platform.hpp"

namespace bw::deep_link {
namespace {

struct Fixture {
    // Declared before app, which is built from it: members are constructed in this order and
    // destroyed in reverse, so the platform outlives the app.
    testing::FakePlatform platform;
    shell::App app{platform, shell::Context{}, "key", {}, 1};
    DeepLinkService service;

    // The answer of one command, as the page would get it.
    shell::InvokeResponse call(const std::string& command,
                               shell::Json arguments = shell::Json::object()) {
        shell::InvokeResponse answer;
        shell::Invocation invocation;
        invocation.command = command;
        invocation.full_command = "plugin:deep-link|" + command;
        invocation.body = std::move(arguments);
        // This writes into a local of call(), so the command has to answer before handle_command
        // returns.
        invocation.respond = [&](shell::InvokeResponse r) { answer = std::move(r); };
        EXPECT_TRUE(service.handle_command(app, invocation)) << command;
        return answer;
    }

    void open(std::vector<std::string> urls) {
        service.on_run_event(app, {shell::RunEvent::Kind::opened, {}, 0, std::move(urls)});
    }
};

TEST(DeepLink, get_current_is_null_before_any_link_then_the_latest_batch_only) {
    Fixture f;
    auto answer = f.call("get_current");
    EXPECT_EQ(answer.kind, shell::InvokeResponse::Kind::ok_json);
    EXPECT_EQ(answer.json, "null");

    f.open({"brindlewick://a"});
    f.open({"brindlewick://b", "brindlewick://c"});
    answer = f.call("get_current");
    EXPECT_EQ(answer.kind, shell::InvokeResponse::Kind::ok_json);
    EXPECT_EQ(answer.json, R"(["brindlewick://b","brindlewick://c"])");

    // Other run events leave the batch alone.
    f.service.on_run_event(f.app, {shell::RunEvent::Kind::ready, {}, 0});
    EXPECT_EQ(f.call("get_current").json, R"(["brindlewick://b","brindlewick://c"])");
}

TEST(DeepLink, registration_queries_answer_unsupported_platform_once_protocol_is_bound) {
    for (const char* command : {"register", "unregister", "is_registered"}) {
        Fixture f;
        auto answer = f.call(command, {{"protocol", "brindlewick"}});
        EXPECT_EQ(answer.kind, shell::InvokeResponse::Kind::error) << command;
        // The error is JSON text as well, a string with its own quotes.
        EXPECT_EQ(answer.json, R"("unsupported platform")") << command;

        // Without arguments the complaint is about protocol and not about the platform, which
        // shows that the arguments are bound first.
        answer = f.call(command);
        EXPECT_EQ(answer.kind, shell::InvokeResponse::Kind::error) << command;
        EXPECT_NE(answer.json.find("invalid args `protocol` for command `"), std::string::npos)
            << answer.json;
        // A refused registration command leaves the stored links untouched.
        EXPECT_EQ(f.call("get_current").json, "null") << command;
    }
}

TEST(DeepLink, unknown_commands_are_not_handled) {
    Fixture f;
    shell::Invocation invocation;
    invocation.command = "open";
    // Calling an empty std::function would throw, so respond gets a function that does nothing.
    invocation.respond = [](shell::InvokeResponse) {};
    EXPECT_FALSE(f.service.handle_command(f.app, invocation));
}

}  // namespace
}  // namespace bw::deep_link
