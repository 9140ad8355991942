/*
 * Checks the JavaScript text that page_scripts and message_world_script build, and the
 * fill_template step that turns __TEMPLATE_name__ markers into JSON literals. The PageScripts
 * tests start from options_with_key, change a few option fields and then search the resulting
 * strings; no script is run. They find scripts by position: index 0 is the core, 1 the transport,
 * 2 the events, with extra scripts at the end, so reordering the list breaks them. The
 * FillTemplate test compares exact output for small inputs.
 */
#include "bridge/page_scripts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge/names.hpp"

namespace {

using bw::bridge::fill_template;
using bw::bridge::message_world_script;
using bw::bridge::page_scripts;
using bw::bridge::PageScriptOptions;
using nlohmann::json;

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Gives the JSON form of the text, quotes and escapes included, so side becomes "side" with its
// quotes. A search for it matches a complete string literal and not a part of a longer one.
std::string literal(std::string_view text) {
    return json(std::string(text)).dump();
}

// Fields other than the key keep their defaults. Later tests rely on that: FREEZE_PROTOTYPE is
// expected to be false and the zoom script to be absent unless a test sets the option.
PageScriptOptions options_with_key(std::string key) {
    PageScriptOptions options;
    options.invoke_key = std::move(key);
    return options;
}

TEST(PageScripts, no_placeholder_is_left_in_any_script) {
    // Both settings are needed because the zoom script is in the list only when the option is on.
    for (const bool zoom : {false, true}) {
        auto options = options_with_key("0123456789abcdefghij");
        options.zoom_hotkeys = zoom;
        for (const auto& script : page_scripts(options)) {
            // Searching for the prefix alone catches a leftover marker whatever its name is.
            const auto at = script.find("__TEMPLATE_");
            // On failure the message shows up to 60 characters from the marker on. The conditional
            // keeps npos away from substr, which would throw.
            EXPECT_EQ(at, std::string::npos)
                << "unfilled: " << script.substr(at == std::string::npos ? 0 : at, 60);
        }
    }
}

TEST(PageScripts, invoke_key_is_written_as_an_escaped_string_literal) {
    // The key mixes both quote kinds, a backslash, a closing script tag and the UTF-8 bytes of
    // U+2028, a line separator.
    const std::string key = "k\"ey'\\</script>\xe2\x80\xa8";
    const auto scripts = page_scripts(options_with_key(key));
    ASSERT_GE(scripts.size(), 2u);
    const auto& transport = scripts[1];
    EXPECT_TRUE(contains(transport, "const INVOKE_KEY = " + json(key).dump(-1, ' ', true) + ";"))
        << transport.substr(0, 600);
    EXPECT_FALSE(contains(transport, key));
    EXPECT_FALSE(contains(transport, "\xe2\x80\xa8"));
    // The key constant belongs to the transport at index 1; a declaration in another script would
    // spread the key further.
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        if (i != 1) {
            EXPECT_FALSE(contains(scripts[i], "INVOKE_KEY =")) << "script " << i;
        }
    }
}

TEST(PageScripts, shared_names_and_options_are_filled_in_as_literals) {
    auto options = options_with_key("0123456789abcdefghij");
    options.os_name = "macos";
    options.webview_label = "side";
    const auto scripts = page_scripts(options);
    const auto& core = scripts[0];
    const auto& transport = scripts[1];
    const auto& events = scripts[2];

    EXPECT_TRUE(contains(core, "const BRIDGE = " + literal(bw::bridge::names::bridge_object)));
    EXPECT_TRUE(contains(core, "const SHELL_FLAG = " + literal(bw::bridge::names::shell_flag)));
    EXPECT_TRUE(contains(core, "const LABEL = \"side\""));
    // A boolean option is written as a bare word, without quotes.
    EXPECT_TRUE(contains(core, "const FREEZE_PROTOTYPE = false"));
    EXPECT_TRUE(
        contains(events, "const EVENT_OBJECT = " + literal(bw::bridge::names::event_object)));
    // The pattern starts at the equals sign, so the names of the JavaScript constants are left
    // open while the complete value is fixed.
    for (const auto name :
         {bw::bridge::names::callback_header, bw::bridge::names::error_header,
          bw::bridge::names::invoke_key_header, bw::bridge::names::response_status_header,
          bw::bridge::names::serialize_hook, bw::bridge::names::ipc_scheme,
          bw::bridge::names::message_request_event}) {
        EXPECT_TRUE(contains(transport, " = " + literal(name) + ";")) << name;
    }
    // The message transport's key field is filled in only in the shell's own
    // script world, with the key and the body limit.
    const std::string world = message_world_script(options);
    for (const auto name : {bw::bridge::names::invoke_key_field, bw::bridge::names::reply_field,
                            bw::bridge::names::message_request_event}) {
        EXPECT_TRUE(contains(world, " = " + literal(name) + ";")) << name;
    }
    EXPECT_TRUE(contains(world, "const INVOKE_KEY = \"0123456789abcdefghij\";"));
    // 16777216 is 16 * 1024 * 1024, so the limit is 16 MiB.
    EXPECT_TRUE(contains(world, "const MAX_TEXT = 16777216;"));
    EXPECT_FALSE(contains(transport, literal(bw::bridge::names::invoke_key_field)));
    // The position of the script that holds OS_NAME is left open, hence the search through the
    // list.
    const bool os_filled = std::any_of(scripts.begin(), scripts.end(), [](const std::string& s) {
        return contains(s, "const OS_NAME = \"macos\";");
    });
    EXPECT_TRUE(os_filled);
}

TEST(PageScripts, zoom_script_is_injected_only_when_enabled) {
    auto options = options_with_key("0123456789abcdefghij");
    // Recognises the zoom script by the command name it contains, since it has no fixed index.
    const auto count_zoom = [](const std::vector<std::string>& scripts) {
        return std::count_if(scripts.begin(), scripts.end(),
                             [](const std::string& s) { return contains(s, "set_webview_zoom"); });
    };
    const auto without = page_scripts(options);
    options.zoom_hotkeys = true;
    const auto with = page_scripts(options);
    EXPECT_EQ(count_zoom(without), 0);
    EXPECT_EQ(count_zoom(with), 1);
    // The size check shows that the option adds one script and replaces none. With no extra
    // scripts set, the added one is also the last.
    EXPECT_EQ(with.size(), without.size() + 1);
    EXPECT_TRUE(contains(with.back(), "set_webview_zoom"));
}

TEST(PageScripts, core_comes_first_and_extra_scripts_come_last_unchanged) {
    auto options = options_with_key("0123456789abcdefghij");
    // The second script contains marker text on purpose: it has to come out as written, which
    // shows that extra scripts bypass the filling step.
    options.extra_scripts = {"first();", "second(__TEMPLATE_invoke_key__);"};
    const auto scripts = page_scripts(options);
    // Core, transport and the two extras make four, which also keeps the index size() - 2 clear of
    // the first two scripts.
    ASSERT_GE(scripts.size(), 4u);
    EXPECT_TRUE(contains(scripts[0], "function transformCallback("));
    EXPECT_TRUE(contains(scripts[1], "function postMessage("));
    EXPECT_EQ(scripts[scripts.size() - 2], "first();");
    EXPECT_EQ(scripts.back(), "second(__TEMPLATE_invoke_key__);");
}

TEST(FillTemplate, replaces_known_placeholders_and_leaves_the_rest) {
    // The names a and a_b share a beginning, so a marker's name has to be read up to its closing
    // double underscore. __TEMPLATE_a_b__ must give 7, not the value of a.
    const std::map<std::string, json> values = {
        {"a", "x\"y"}, {"flag", true}, {"a_b", 7}, {"list", json::array({1, "two"})}};
    struct Case {
        const char* input;
        const char* expected;
    };
    // Strings gain quotes and escapes, while numbers, booleans and arrays are written as plain
    // JSON. Unknown names, markers without their end and the empty name in __TEMPLATE___ stay as
    // they are, without an error.
    const Case cases[] = {
        {"f(__TEMPLATE_a__)", "f(\"x\\\"y\")"},
        {"__TEMPLATE_flag__", "true"},
        {"__TEMPLATE_a_b__;__TEMPLATE_a__", "7;\"x\\\"y\""},
        {"[__TEMPLATE_list__]", "[[1,\"two\"]]"},
        {"__TEMPLATE_unknown__ stays", "__TEMPLATE_unknown__ stays"},
        {"__TEMPLATE_a_ half", "__TEMPLATE_a_ half"},
        {"__TEMPLATE_", "__TEMPLATE_"},
        {"__TEMPLATE___", "__TEMPLATE___"},
        {"no placeholders", "no placeholders"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fill_template(c.input, values), c.expected) << c.input;
    }
}

}  // namespace
