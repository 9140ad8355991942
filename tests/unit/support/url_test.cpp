/*
 * Checks how absolute URLs are parsed into a normal form and how ports and origins are derived
 * from it. The tables compare whole Url values, including the rewritten text, and then parse that
 * text again to show that normalising is stable. The port and origin tests build on the same
 * parser through a helper, so they work on normalised hosts and ports. Malformed input has to give
 * an error with a message.
 */
#include "support/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using bw::url::Url;

// Parses a URL the test expects to be valid. On failure it records the error and hands back an
// empty Url, so the calling test continues without reading a missing value.
Url url(const std::string& text) {
    auto parsed = bw::url::parse(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error().message);
    return parsed.ok() ? *parsed : Url{};
}

TEST(Url, parses_and_normalises_absolute_urls) {
    struct Case {
        std::string text;
        Url expected;
    };
    // A port equal to the scheme's default is dropped, so https with 443 has no port while http
    // with 443 keeps it. Percent escapes get upper-case digits but are not decoded: %2f becomes
    // %2F and does not split the path. A non-ASCII host is turned into its xn-- form.
    const Case cases[] = {
        {"HTTPS://App.Brindlewick.EXAMPLE/a/../b/./c?x=1#frag",
         {"https", "app.brindlewick.example", std::nullopt, "/b/c", "x=1", "frag",
          "https://app.brindlewick.example/b/c?x=1#frag"}},
        {"https://app.brindlewick.example",
         {"https", "app.brindlewick.example", std::nullopt, "/", "", "",
          "https://app.brindlewick.example/"}},
        {"https://app.brindlewick.example:443/",
         {"https", "app.brindlewick.example", std::nullopt, "/", "", "",
          "https://app.brindlewick.example/"}},
        {"http://127.0.0.1:8080/x%2fy",
         {"http", "127.0.0.1", 8080, "/x%2Fy", "", "", "http://127.0.0.1:8080/x%2Fy"}},
        {"http://localhost:443/", {"http", "localhost", 443, "/", "", "", "http://localhost:443/"}},
        {"https://[::1]:8443/", {"https", "::1", 8443, "/", "", "", "https://[::1]:8443/"}},
        {"https://m\xC3\xBCnchen.example/",
         {"https", "xn--mnchen-3ya.example", std::nullopt, "/", "", "",
          "https://xn--mnchen-3ya.example/"}},
        {"brindlewick-app://localhost/index.html",
         {"brindlewick-app", "localhost", std::nullopt, "/index.html", "", "",
          "brindlewick-app://localhost/index.html"}},
        {"brindlewick://open?item=4",
         {"brindlewick", "open", std::nullopt, "", "item=4", "", "brindlewick://open?item=4"}},
        {"about:blank", {"about", "", std::nullopt, "blank", "", "", "about:blank"}},
        // Without a host a path starting with "//" is written behind "/.", so
        // that the text does not read back as a host.
        {"x:/.//a", {"x", "", std::nullopt, "//a", "", "", "x:/.//a"}},
        {"x:/a/..//b?q", {"x", "", std::nullopt, "//b", "q", "", "x:/.//b?q"}},
    };
    for (const auto& c : cases) {
        const auto parsed = bw::url::parse(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected) << c.text << " -> " << parsed->text;
        // The normal form must be a fixed point: reading it again has to give the same parts and
        // the same text, or two equal URLs could compare as different.
        const auto again = bw::url::parse(parsed->text);
        ASSERT_TRUE(again.ok()) << parsed->text << ": " << again.error().message;
        EXPECT_EQ(*again, *parsed) << "normal form read again: " << parsed->text;
    }
}

TEST(Url, refuses_relative_and_malformed_urls) {
    const std::string texts[] = {
        "",
        "relative/path",
        "/only/a/path",
        "https://x:99999/",
        "https://x:8a/",
        "https://app.brindlewick.example%3A443/",
        "https://a%3Ab/",
        "https://x/%zz",
        "https://",
        "https:no-authority",
        "https://bad host/",
        "https://a%2Fb/",
        "https://a|b/",
        "https://[zzz]/",
        std::string("https://a\0b/", 12),
    };
    for (const auto& text : texts) {
        const auto parsed = bw::url::parse(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_FALSE(parsed.error().message.empty()) << text;
    }
}

TEST(Url, effective_port_uses_the_scheme_default_only_without_an_explicit_port) {
    // An explicit port wins even when it is the default of another scheme, as with https on port
    // 80. The result 0 marks the schemes in this table that have no default port.
    const std::pair<std::string, std::uint16_t> cases[] = {
        {"http://a/", 80},         {"ws://a/", 80},
        {"https://a/", 443},       {"wss://a/", 443},
        {"https://a:8443/", 8443}, {"http://a:443/", 443},
        {"https://a:80/", 80},     {"brindlewick-app://localhost/", 0},
        {"ftp://a/", 0},
    };
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(bw::url::effective_port(url(text)), port) << text;
    }
}

TEST(Url, same_origin_compares_scheme_host_and_effective_port) {
    // The path, query, fragment, user name and letter case of the host make no difference. The
    // host has to match as a whole, so one that merely begins with the hosted name is a different
    // origin.
    const Url hosted = url("https://app.brindlewick.example/");
    const std::pair<std::string, bool> cases[] = {
        {"https://app.brindlewick.example/inbox?tab=2#top", true},
        {"https://APP.Brindlewick.example:443/", true},
        {"https://someone@app.brindlewick.example/", true},
        {"https://app.brindlewick.example:8443/", false},
        {"http://app.brindlewick.example/", false},
        {"wss://app.brindlewick.example/", false},
        {"https://app.brindlewick.example.evil.test/", false},
        {"https://evil.brindlewick.example/", false},
        {"https://evil.test/", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(bw::url::same_origin(hosted, url(text)), expected) << text;
        // Swapping the arguments must not change the answer.
        EXPECT_EQ(bw::url::same_origin(url(text), hosted), expected) << text;
    }
    // Neither of these URLs has a host, and they do not share an origin even with themselves.
    EXPECT_FALSE(bw::url::same_origin(url("about:blank"), url("about:blank")));
    EXPECT_FALSE(bw::url::same_origin(url("file:///tmp/a"), url("file:///tmp/a")));
}

}  // namespace
