/*
 * Exercises the steps of an update check one by one: filling the endpoint template, deciding
 * between versions, picking the package for a platform, reading the caller's options and building
 * the answer. The check as a whole is run only as far as its early refusals, so no server is
 * needed. Version texts go through one helper, and option texts through another that wraps them as
 * the arguments of a command.
 */
#include "services/updater/check.hpp"

#include <gtest/gtest.h>

namespace bw::updater {
namespace {

// The parse result is dereferenced without a look, so the text must be a valid version.
semver::Version v(const char* text) {
    return *semver::Version::parse(text);
}

TEST(CheckParts, version_encoding_and_placeholders) {
    // A bare + in a query is commonly read as a space, so it has to become %2B, while dots and
    // hyphens stay.
    EXPECT_EQ(encode_version("0.1.0+build.2"), "0.1.0%2Bbuild.2");
    EXPECT_EQ(encode_version("1.0.0-rc.1"), "1.0.0-rc.1");
    // Control bytes are escaped but the space is not. The space also ends the \x7f escape in the
    // literal, which would otherwise take in the b.
    EXPECT_EQ(encode_version(std::string("a\x01\x7f b", 5)), "a%01%7F b");

    // The version is encoded already, and the expected text holds %2B and not %252B, so values
    // must go in as they are.
    const TemplateValues values{"0.1.0%2B1", "linux", "x86_64", "app"};
    // Placeholders count in both spellings, with plain braces and with braces written as %7B and
    // %7D, and a repeated one is filled each time: the target appears three times.
    EXPECT_EQ(
        fill_endpoint("https://f.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                      "%7B%7Bbundle_type%7D%7D/%7B%7Bcurrent_version%7D%7D?v={{current_version}}"
                      "&t={{target}}&a={{arch}}&b={{bundle_type}}&again={{target}}",
                      values),
        "https://f.example/linux/x86_64/app/0.1.0%2B1?v=0.1.0%2B1&t=linux&a=x86_64&b=app"
        "&again=linux");
    EXPECT_EQ(fill_endpoint("https://f.example/latest.json", values),
              "https://f.example/latest.json");
}

TEST(CheckParts, version_decision) {
    struct Case {
        const char* offered;
        const char* current;
        bool downgrades;
        bool wanted;
    };
    // Build metadata takes part in the order, although SemVer precedence ignores it: +2 is newer
    // than +1, and +10 is newer than +9 because the parts compare as numbers. +010 beats +10
    // though the numbers are equal, letters rank above digits, and 1.1 ranks above its prefix 1.
    // With downgrades allowed the older 0.0.9 is wanted over 0.1.0, yet an equal version still is
    // not.
    const Case cases[] = {
        {"0.1.0+2", "0.1.0+1", false, true},   {"0.1.0+1", "0.1.0+2", false, false},
        {"0.1.0", "0.1.0", false, false},      {"0.1.0", "0.1.0", true, false},
        {"0.0.9", "0.1.0", false, false},      {"0.0.9", "0.1.0", true, true},
        {"0.2.0", "0.1.0", false, true},       {"0.1.0", "0.1.0-rc.1", false, true},
        {"0.1.0-rc.1", "0.1.0", false, false}, {"0.1.0+a", "0.1.0", true, true},
        {"0.1.0+10", "0.1.0+9", false, true},  {"0.1.0+010", "0.1.0+10", false, true},
        {"0.1.0+a", "0.1.0+1", false, true},   {"0.1.0+1.1", "0.1.0+1", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(update_wanted(v(c.offered), v(c.current), c.downgrades), c.wanted)
            << c.offered << " over " << c.current << (c.downgrades ? " with downgrades" : "");
    }
}

TEST(CheckParts, platform_keys_and_selection) {
    // With the last argument false the keys run from the most specific to the least. With it true
    // the target is a whole key already, so neither the architecture nor the bundle type is
    // appended.
    EXPECT_EQ(platform_keys("linux", "x86_64", "app", false),
              (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
    EXPECT_EQ(platform_keys("darwin-aarch64", "x86_64", "app", true),
              std::vector<std::string>{"darwin-aarch64"});

    Manifest manifest;
    manifest.platforms.emplace();
    manifest.platforms->insert_or_assign("linux-x86_64", PlatformEntry{"https://f/l", "l"});
    manifest.platforms->insert_or_assign("linux-x86_64-app", PlatformEntry{"https://f/a", "a"});
    auto entry = select_platform(manifest, platform_keys("linux", "x86_64", "app", false), false);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->url, "https://f/a");

    auto missing = select_platform(manifest, {"darwin-x86_64-app", "darwin-x86_64"}, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were "
              "found in the response `platforms` object");
    // The last argument also chooses the wording: true names the one platform asked for, where
    // false lists the keys that were tried.
    missing = select_platform(manifest, {"darwin"}, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "the platform `darwin` was not found in the response `platforms` object");

    Manifest dynamic;
    // Without a platforms object the single entry serves whatever key is asked for, even a made-up
    // one.
    dynamic.entry = PlatformEntry{"https://f/d", "d"};
    entry = select_platform(dynamic, {"anything"}, true);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->url, "https://f/d");
}

TEST(CheckParts, this_build_is_x86_64) {
    // The expected value is fixed, so this passes only in a build for x86_64.
    EXPECT_EQ(*build_arch(), "x86_64");
}

// The body is static and outlives the call, but each call overwrites it, so nothing that points
// into it may be kept across two calls.
Result<CheckOptions> options(const char* json) {
    static shell::InvokeBody body;
    body = shell::Json::parse(json);
    return read_check_options(shell::Args("check", body));
}

TEST(CheckOptions, read_from_the_arguments) {
    auto read = options(R"({"headers":[["Accept","text/x"],["X-A",""]],"timeout":1500,
        "proxy":"http://127.0.0.1:3128","target":"darwin-aarch64","allowDowngrades":true})");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->headers, (http::HeaderList{{"Accept", "text/x"}, {"X-A", ""}}));
    EXPECT_EQ(read->timeout, std::chrono::milliseconds(1500));
    // The proxy comes back as a normalised URL, so an address without a path gains a slash at the
    // end.
    EXPECT_EQ(read->proxy, "http://127.0.0.1:3128/");
    EXPECT_EQ(read->target, "darwin-aarch64");
    EXPECT_TRUE(read->allow_downgrades);

    // Absent members are no fault: the optional values stay unset and downgrades stay off.
    read = options("{}");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->headers.empty());
    EXPECT_FALSE(read->timeout || read->proxy || read->target || read->allow_downgrades);
}

TEST(CheckOptions, faults_and_their_messages) {
    // A null message marks a case where only the refusal is checked and not its wording. The raw
    // strings leave escapes such as \r\n to the JSON parser, so the option reader meets real
    // control characters. A line break must be refused because it would end the header and begin
    // another.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"headers":[["Bad Name","x"]]})", "invalid HTTP header name"},
        {R"({"headers":[["","x"]]})", "invalid HTTP header name"},
        {R"({"headers":[["X-A","line\r\nX-Injected: 1"]]})", "failed to parse header value"},
        {R"({"headers":[["X-A","nul\u0000"]]})", "failed to parse header value"},
        {R"({"headers":{"X-A":"1"}})",
         "invalid args `headers` for command `check`: expected an array of [name, value] string "
         "pairs"},
        {R"({"headers":[["X-A"]]})",
         "invalid args `headers` for command `check`: expected an array of [name, value] string "
         "pairs"},
        {R"({"timeout":-1})",
         "invalid args `timeout` for command `check`: number -1 is out of range for an unsigned "
         "64-bit integer"},
        {R"({"allowDowngrades":"yes"})", nullptr},
        {R"({"proxy":"not a url"})", nullptr},
    };
    for (const auto& [json, message] : cases) {
        auto read = options(json);
        ASSERT_FALSE(read) << json;
        if (message) {
            EXPECT_EQ(read.error().message, message) << json;
        }
    }
}

TEST(CheckResult, members_in_order_with_nulls) {
    Update update;
    update.version = v("1.2.0");
    update.current_version = v("0.1.0");
    // The document says v1.2.0 where the update says 1.2.0, and has b before a, so the dump shows
    // that it is passed on unchanged and in its own order.
    update.raw_json = RawJson::parse(R"({"version":"v1.2.0","b":1,"a":2})");
    auto answer = check_result(3, update);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(),
              R"({"rid":3,"currentVersion":"0.1.0","version":"1.2.0","date":null,"body":null,)"
              R"("rawJson":{"version":"v1.2.0","b":1,"a":2}})");
    update.date = rfc3339::DateTime{};
    // RFC 3339 years have four digits, so this date cannot be written, and the whole answer must
    // fail instead of going out without it.
    update.date->year = 12345;
    answer = check_result(3, update);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Failed to format date");
}

TEST(Check, before_any_request) {
    CheckEnvironment environment;
    environment.current_version = v("0.1.0");
    // The bundle path fails too, so the first message below shows that the endpoints are looked at
    // before it.
    environment.bundle_path = [] { return Result<std::filesystem::path>(make_error("no bundle")); };
    auto result = check(environment, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Updater does not have any endpoints set.");

    // With an endpoint set, the bundle's error appears and not a connection error, so the path is
    // worked out before a request is made.
    environment.endpoints = {"https://127.0.0.1:9/latest.json"};
    result = check(environment, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no bundle");
}

}  // namespace
}  // namespace bw::updater
