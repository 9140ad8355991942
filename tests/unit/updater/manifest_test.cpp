/*
 * Checks how an update manifest is read from JSON in its two shapes: one package at the top level,
 * or a platforms object with a package under each key. Faulty documents are compared by their
 * error texts. The last tests look at the JSON parser underneath, at its member order, its bound
 * on nesting, and errors that do not repeat the input.
 */
#include "services/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace bw::updater {
namespace {

// Uses RawJson::parse and not parse_json, so the text must be well-formed JSON; faults of syntax
// are tested through parse_json further down.
Result<Manifest> read(const char* text) {
    return read_manifest(RawJson::parse(text));
}

TEST(Manifest, dynamic_form) {
    // The version may come under name as well, and leading v letters are dropped, here two of
    // them: vv1.2.0-rc.1+b7 gives 1.2.0-rc.1+b7. The unknown member other is ignored.
    auto manifest = read(R"({"name":"vv1.2.0-rc.1+b7","notes":"n","pub_date":"2026-12-01T10:00:00Z",
        "url":"https://feed.example/p.tar.gz","signature":"c2ln","other":[1]})");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->version.to_string(), "1.2.0-rc.1+b7");
    EXPECT_EQ(manifest->notes, "n");
    ASSERT_TRUE(manifest->pub_date);
    EXPECT_EQ(manifest->pub_date->month, 12);
    EXPECT_FALSE(manifest->platforms);
    ASSERT_TRUE(manifest->entry);
    EXPECT_EQ(*manifest->entry, (PlatformEntry{"https://feed.example/p.tar.gz", "c2ln"}));
}

TEST(Manifest, static_form_ignores_the_top_level_package) {
    // A null for notes counts as absent, and the unknown member x inside an entry is ignored.
    auto manifest = read(R"({"version":"2.0.0","notes":null,"platforms":{
        "linux-x86_64":{"url":"https://feed.example/l.tar.gz","signature":"bA=="},
        "darwin-aarch64":{"url":"https://feed.example/m.tar.gz","signature":"bQ==","x":1}}})");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_FALSE(manifest->notes);
    EXPECT_FALSE(manifest->entry);
    ASSERT_TRUE(manifest->platforms);
    EXPECT_EQ(manifest->platforms->size(), 2u);
    EXPECT_EQ(manifest->platforms->at("linux-x86_64").url, "https://feed.example/l.tar.gz");
}

TEST(Manifest, faults_and_their_messages) {
    // The URL is asked for before the signature, so a document with neither is told about url. The
    // members name and version are one field, so having both is a duplicate even when the values
    // agree. Only a small v is dropped, so V1.0.0 fails. Entries under platforms are checked while
    // reading, whatever their key, so one faulty entry for a platform called a refuses the whole
    // manifest.
    const std::pair<const char*, const char*> cases[] = {
        {R"([1])", "invalid type: expected an update manifest object"},
        {R"({"url":"https://f.example/p","signature":"s"})", "missing field `version`"},
        {R"({"version":2})", "invalid type for `version`: expected a string"},
        {R"({"version":"1.0.0","name":"1.0.0"})", "duplicate field `version`"},
        {R"({"version":"V1.0.0"})",
         "invalid value for `version`: unexpected character 'V' while parsing major version "
         "number"},
        {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":"https://f.example/p"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"1.0.0","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","pub_date":"yesterday","url":"https://f.example/p","signature":"s"})",
         "invalid value for `pub_date`: expected a four-digit year"},
        {R"({"version":"1.0.0","notes":["a"],"url":"https://f.example/p","signature":"s"})",
         "invalid type for `notes`: expected a string"},
        {R"({"version":"1.0.0","platforms":[]})",
         "invalid type for `platforms`: expected an object"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://f.example/p"}}})",
         "missing field `signature`"},
        {R"({"version":"1.0.0","platforms":{"a":{"signature":"s"}}})", "missing field `url`"},
        {R"({"version":"1.0.0","platforms":{"a":"https://f.example/p"}})",
         "invalid type for a platform entry: expected an object"},
    };
    for (const auto& [text, message] : cases) {
        auto manifest = read(text);
        ASSERT_FALSE(manifest) << text;
        EXPECT_EQ(manifest.error().message, message) << text;
    }
    // Only the start of the message is fixed here; the reason that follows it is left open.
    auto bad_url = read(R"({"version":"1.0.0","url":"not a url","signature":"s"})");
    ASSERT_FALSE(bad_url);
    EXPECT_EQ(bad_url.error().message.rfind("invalid value for `url`: ", 0), 0u);
}

TEST(Manifest, json_keeps_member_order_and_bounds_depth) {
    // The names are out of alphabetical order on purpose of the check: an object that sorts its
    // keys, as nlohmann's default one does, would put a first and z last.
    auto json = parse_json(R"({"z":1,"a":{"y":2,"b":3},"m":[1.5,"x",null]})");
    ASSERT_TRUE(json) << json.error().message;
    EXPECT_EQ(json->dump(), R"({"z":1,"a":{"y":2,"b":3},"m":[1.5,"x",null]})");

    // 200 levels lie beyond the limit of 128 and 100 lie within it; the exact edge is not tried.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    auto refused = parse_json(deep);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "JSON nested deeper than 128 levels");
    EXPECT_TRUE(parse_json(std::string(100, '[') + std::string(100, ']')));
}

TEST(Manifest, a_body_that_is_not_json_fails_without_quoting_it) {
    // The position is still given, since < cannot start a JSON value and fails at column 1, but
    // the text of the body must not reach the message.
    auto json = parse_json("<html>secret-token</html>");
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().message.find("secret-token"), std::string::npos);
    EXPECT_EQ(json.error().message.rfind("parse error at line 1, column 1", 0), 0u)
        << json.error().message;

    // A number too large for the reader fails without its digits either.
    auto overflow = parse_json(R"({"version":"1.0.0","url":1e2299934496})");
    ASSERT_FALSE(overflow);
    // The whole message is compared, so no digits may follow the last word.
    EXPECT_EQ(overflow.error().message, "number overflow parsing");
}

}  // namespace
}  // namespace bw::updater
