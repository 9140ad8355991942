/*
 * Checks the tables that keep shared objects under numeric ids, so that an object can be looked
 * up, closed or released by id. ResourceTables holds one ResourceTable per webview label, and an
 * id has meaning only together with that label. The tests use a table directly or send the close
 * command through the plugin handler, as close_through_plugin does. They also cover release:
 * dropping a webview lets go of the objects in its table.
 */
#include "bridge/resources.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace bw::bridge {
namespace {

using shell::InvokeResponse;
using shell::Json;

struct Handle : Resource {
    explicit Handle(int v) : value(v) {}
    int value;
};
// Has no members because its type alone matters: looking it up as a Handle has to fail.
struct OtherHandle : Resource {};

// Sends one close command for the given webview and returns what was answered, or nullopt if
// respond was not called.
std::optional<InvokeResponse> close_through_plugin(ResourceTables& tables, std::string webview,
                                                   Json body) {
    std::optional<InvokeResponse> response;
    shell::Invocation call;
    call.command = "close";
    call.full_command = "plugin:resources|close";
    call.webview_label = std::move(webview);
    call.body = std::move(body);
    // The lambda writes to a local variable, so the handler has to answer before it returns; a
    // later call would use a dead reference.
    call.respond = [&response](InvokeResponse r) { response = std::move(r); };
    // True is expected for refused calls as well: a bad id is reported through respond, not
    // through this return value.
    EXPECT_TRUE(tables.plugin_handler()(call));
    return response;
}

TEST(ResourceTable, typed_lookup_and_close) {
    ResourceTable table;
    const auto rid = table.add(std::make_shared<Handle>(5));
    const auto other = table.add(std::make_shared<OtherHandle>());
    EXPECT_NE(rid, other);

    auto handle = table.get_as<Handle>(rid);
    ASSERT_TRUE(handle.ok());
    EXPECT_EQ((*handle)->value, 5);
    // The id exists but holds another type, and the error is the same as for an unknown id.
    const auto wrong_type = table.get_as<Handle>(other);
    ASSERT_FALSE(wrong_type.ok());
    EXPECT_EQ(wrong_type.error().message,
              "The resource id " + std::to_string(other) + " is invalid.");

    EXPECT_TRUE(table.close(rid).ok());
    const auto closed = table.close(rid);
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().message, "The resource id " + std::to_string(rid) + " is invalid.");
    EXPECT_EQ(table.get(rid), nullptr);
    // An id is never handed out again by the same table.
    EXPECT_NE(table.add(std::make_shared<Handle>(6)), rid);
}

TEST(ResourceTables, close_command_acts_on_the_calling_webview_only) {
    ResourceTables tables;
    const auto main_rid = tables.for_webview("main")->add(std::make_shared<Handle>(1));
    const auto other_rid = tables.for_webview("other")->add(std::make_shared<Handle>(2));
    // Equal ids make the test meaningful: closing this number for main could otherwise not hit the
    // object of the other webview.
    ASSERT_EQ(main_rid, other_rid);  // ids are per table

    const auto closed = close_through_plugin(tables, "main", Json{{"rid", main_rid}});
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->json, "null");
    EXPECT_EQ(tables.for_webview("main")->size(), 0U);
    EXPECT_EQ(tables.for_webview("other")->size(), 1U);

    const auto again = close_through_plugin(tables, "main", Json{{"rid", main_rid}});
    ASSERT_TRUE(again);
    // The error arrives as a JSON string, so the expected text is dumped to get the same quotes.
    EXPECT_EQ(again->json,
              Json("The resource id " + std::to_string(main_rid) + " is invalid.").dump());

    const auto bad = close_through_plugin(tables, "main", Json{{"rid", "one"}});
    ASSERT_TRUE(bad);
    // A search from position 0 that returns 0 means "starts with"; the rest of the message is left
    // open.
    EXPECT_EQ(Json::parse(bad->json).get<std::string>().rfind(
                  "invalid args `rid` for command `close`: ", 0),
              0U);
}

TEST(ResourceTables, dropping_a_webview_releases_its_objects) {
    ResourceTables tables;
    auto object = std::make_shared<Handle>(3);
    // A weak pointer does not keep the object alive. Once the shared pointer is moved into the
    // table below, the table holds the last reference.
    const std::weak_ptr<Handle> watch = object;
    tables.for_webview("main")->add(std::move(object));
    // The second thread reaches the same table through the label, and the join before the size
    // check makes the count of 2 certain.
    std::thread worker([&] { tables.for_webview("main")->add(std::make_shared<Handle>(4)); });
    worker.join();
    EXPECT_EQ(tables.for_webview("main")->size(), 2U);
    tables.drop_webview("main");
    EXPECT_TRUE(watch.expired());
    // Asking for a dropped label again gives an empty table.
    EXPECT_EQ(tables.for_webview("main")->size(), 0U);
}

}  // namespace
}  // namespace bw::bridge
