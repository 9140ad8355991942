/*
 * Checks the context that build_context derives from a BuildSettings value: product identity,
 * window configuration, plugin settings and icon. Most expectations rest on settings(), a fixed
 * set of example addresses, so they do not depend on how the tests were built; one test reads the
 * settings of the build itself. A result is asserted before it is dereferenced, because a failed
 * ASSERT leaves the test at once.
 */
#include "config/context.hpp"

#include <gtest/gtest.h>

#include "support/url.hpp"

namespace bw::config {
namespace {

BuildSettings settings() {
    return {"https://app.brindlewick.example/",
            {"https://releases.brindlewick.example/desktop/latest.json"}, "UFVCS0VZ"};
}

TEST(Context, identity_and_package_information) {
    auto context = build_context(settings());
    // The streamed message is evaluated only when the assertion fails, so error() is asked for
    // just when there is an error.
    ASSERT_TRUE(context) << context.error().message;
    const auto& c = context->config;
    const auto& p = context->package;
    EXPECT_EQ(c.product_name, "Brindlewick");
    EXPECT_EQ(c.version, "0.1.0");
    EXPECT_EQ(c.identifier, "com.brindlewick.desktop");
    EXPECT_EQ(p.name, "Brindlewick");
    EXPECT_EQ(p.version.major, 0u);
    EXPECT_EQ(p.version.minor, 1u);
    EXPECT_EQ(p.version.patch, 0u);
    EXPECT_TRUE(p.version.pre.empty());
    EXPECT_TRUE(p.version.build.empty());
    EXPECT_EQ(p.authors, "Brindlewick");
    EXPECT_EQ(p.description, "Brindlewick desktop");
    EXPECT_EQ(p.package_name, "brindlewick-desktop");
    EXPECT_FALSE(c.freeze_prototype);
    EXPECT_FALSE(c.with_global_api);
    EXPECT_EQ(c.pattern, "brownfield");
    EXPECT_EQ(c.packaging.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                        "icons/128x128@2x.png", "icons/icon.icns",
                                        "icons/icon.ico"}));
    EXPECT_EQ(c.packaging.minimum_system_version, "10.13");
    EXPECT_EQ(c.packaging.url_schemes, std::vector<std::string>{"brindlewick"});
}

TEST(Context, main_window_differs_from_defaults_only_where_configured) {
    auto context = build_context(settings());
    ASSERT_TRUE(context);
    ASSERT_EQ(context->config.windows.size(), 1u);
    const shell::WindowConfig& main = context->config.windows.front();

    // A field that is not assigned below must have its default in the built window too, so
    // configuring another one to a different value fails here until it is listed.
    shell::WindowConfig expected;  // every default
    expected.url = "https://app.brindlewick.example/";
    expected.title = "Brindlewick";
    expected.width = 1200;
    expected.height = 820;
    expected.minWidth = 900;
    expected.minHeight = 600;
    expected.center = true;
    EXPECT_EQ(main, expected);
    // The comparison above would still hold if a default changed on both sides, so these lines pin
    // a few values themselves.
    EXPECT_EQ(main.label, "main");
    EXPECT_TRUE(main.create);
    EXPECT_FALSE(main.maxWidth || main.maxHeight || main.x || main.y || main.theme);
}

TEST(Context, service_settings) {
    auto context = build_context(settings());
    ASSERT_TRUE(context);
    const auto& c = context->config;
    const nlohmann::json* deep_link = c.plugin_settings("deep-link");
    ASSERT_NE(deep_link, nullptr);
    EXPECT_EQ(*deep_link, nlohmann::json::parse(R"({"desktop":{"schemes":["brindlewick"]}})"));
    const nlohmann::json* updater = c.plugin_settings("updater");
    ASSERT_NE(updater, nullptr);
    ASSERT_EQ((*updater)["endpoints"].size(), 1u);
    EXPECT_EQ((*updater)["endpoints"][0], "https://releases.brindlewick.example/desktop/latest.json");
    EXPECT_EQ((*updater)["pubkey"], "UFVCS0VZ");
    // These two have no settings, which is reported as a null pointer and not as an empty object.
    EXPECT_EQ(c.plugin_settings("window-state"), nullptr);
    EXPECT_EQ(c.plugin_settings("single-instance"), nullptr);
}

TEST(Context, built_in_values_come_from_the_build) {
    const BuildSettings built = BuildSettings::from_build();
    ASSERT_EQ(built.update_endpoints.size(), 1u);
    auto endpoint = url::parse(built.update_endpoints.front());
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->scheme, "https");
    const std::string suffix = "/desktop/latest.json";
    // Only the end of the path is fixed. The path must have at least the 20 characters of the
    // suffix for the start position to be valid.
    EXPECT_EQ(endpoint->path.substr(endpoint->path.size() - suffix.size()), suffix);
    EXPECT_EQ(built.update_pubkey.size(), 152u);
    EXPECT_TRUE(build_context(built));
}

TEST(Context, default_window_icon_is_32_by_32_rgba) {
    auto context = build_context(settings());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->default_window_icon.width, 32u);
    EXPECT_EQ(context->default_window_icon.height, 32u);
    // 32 * 32 pixels with 4 bytes each make 4096 bytes.
    EXPECT_EQ(context->default_window_icon.rgba.size(), 4096u);
}

TEST(Context, hosted_address_that_does_not_parse_fails) {
    BuildSettings bad = settings();
    bad.hosted_url = "not a url";
    EXPECT_FALSE(build_context(bad));
    // This address is well formed and differs from the accepted one only by its path /app/, yet it
    // is refused as well.
    bad.hosted_url = "https://app.brindlewick.example/app/";
    EXPECT_FALSE(build_context(bad));
}

}  // namespace
}  // namespace bw::config
