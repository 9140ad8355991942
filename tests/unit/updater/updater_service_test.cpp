/*
 * Checks how the updater's settings are read from their section of the configuration. A good
 * section gives the endpoints and the key as written, and a bad one gives an error that starts
 * with the section's path and ends with the reason. The section comes in by pointer, and a null
 * pointer is refused as well.
 */
#include "services/updater/updater_service.hpp"

#include <gtest/gtest.h>

namespace bw::updater {
namespace {

TEST(UpdaterSettings, endpoints_in_order_and_the_key) {
    const auto section = nlohmann::json::parse(R"({"endpoints":[
        "https://a.example/desktop/latest.json",
        "https://b.example/%7B%7Btarget%7D%7D/latest.json?v={{current_version}}"],
        "pubkey":"UFVCS0VZ"})");
    auto settings = UpdaterSettings::from_json(&section);
    ASSERT_TRUE(settings) << settings.error().message;
    // Placeholders stay as written in both spellings, since reading the settings fills nothing in.
    EXPECT_EQ(settings->endpoints,
              (std::vector<std::string>{
                  "https://a.example/desktop/latest.json",
                  "https://b.example/%7B%7Btarget%7D%7D/latest.json?v={{current_version}}"}));
    EXPECT_EQ(settings->pubkey, "UFVCS0VZ");
}

TEST(UpdaterSettings, refused_settings_name_the_section) {
    // One endpoint without https spoils the whole list, as the second URL of the first case shows.
    // An empty list passes the check on endpoints, because the fault reported for it is the absent
    // pubkey.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"endpoints":["https://a.example/x","http://b.example/x"],"pubkey":"k"})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"endpoints":["file:///tmp/latest.json"],"pubkey":"k"})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"endpoints":"https://a.example/x","pubkey":"k"})",
         "`endpoints` must be a list of URLs"},
        {R"({"endpoints":[]})", "`pubkey` must be a string"},
        {R"(null)", "expected an object"},
    };
    for (const auto& [json, reason] : cases) {
        const auto section = nlohmann::json::parse(json);
        auto settings = UpdaterSettings::from_json(&section);
        ASSERT_FALSE(settings) << json;
        EXPECT_EQ(settings.error().message,
                  std::string("failed to initialise the updater: invalid settings in "
                              "plugins.updater: ") +
                      reason);
    }
    // This differs from the JSON null above, which is a section that exists but has the wrong
    // type.
    EXPECT_FALSE(UpdaterSettings::from_json(nullptr));
}

}  // namespace
}  // namespace bw::updater
