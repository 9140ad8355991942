/*
 * Checks how WindowConfig is read from JSON and written back. An absent field takes its default,
 * an optional field without a value is left out of the output, and a value of the wrong type fails
 * the read with an error that names the field.
 */
#include <gtest/gtest.h>

#include "shell/config.hpp"

namespace bw::shell {
namespace {

TEST(WindowConfig, missing_fields_take_their_defaults) {
    auto config = WindowConfig::from_json(nlohmann::json::object());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->width, 800);
    EXPECT_EQ(config->height, 600);
    for (bool on : {config->create, config->dragDropEnabled, config->resizable,
                    config->maximizable, config->minimizable, config->closable, config->focus,
                    config->focusable, config->visible, config->decorations, config->shadow,
                    config->allowLinkPreview, config->generalAutofillEnabled}) {
        EXPECT_TRUE(on);
    }
    for (bool off : {config->center, config->fullscreen, config->maximized, config->transparent,
                     config->alwaysOnTop, config->alwaysOnBottom, config->skipTaskbar,
                     config->incognito, config->zoomHotkeysEnabled, config->javascriptDisabled}) {
        EXPECT_FALSE(off);
    }
    // These have no default value to fall back on: they stay unset, unlike width, which becomes
    // 800.
    EXPECT_FALSE(config->minWidth || config->maxWidth || config->x || config->theme ||
                 config->userAgent || config->devtools);
}

TEST(WindowConfig, json_round_trip_keeps_every_field) {
    WindowConfig config;
    config.label = "main";
    config.url = "https://app.brindlewick.example/";
    config.title = "Brindlewick";
    config.width = 1200;
    config.minHeight = 600;
    config.center = true;
    config.theme = "Dark";
    config.backgroundColor = nlohmann::json::array({1, 2, 3, 4});
    const nlohmann::json written = config.to_json();
    EXPECT_EQ(written["minHeight"], 600);
    // An unset optional is omitted, and reading the result back leaves it unset again.
    EXPECT_FALSE(written.contains("maxWidth"));
    auto read = WindowConfig::from_json(written);
    ASSERT_TRUE(read);
    // Fields not assigned above are compared too, so their defaults must survive the trip.
    EXPECT_EQ(*read, config);
}

TEST(WindowConfig, wrong_types_are_errors_naming_the_field) {
    // Values are not converted: 1 is no boolean for center, and an optional field such as minWidth
    // is checked like the others.
    const struct {
        const char* json;
        const char* field;
    } cases[] = {
        {R"({"width": "wide"})", "width"},
        {R"({"center": 1})", "center"},
        {R"({"title": 3})", "title"},
        {R"({"minWidth": false})", "minWidth"},
    };
    for (const auto& c : cases) {
        auto config = WindowConfig::from_json(nlohmann::json::parse(c.json));
        ASSERT_FALSE(config) << c.json;
        EXPECT_NE(config.error().message.find(std::string("`") + c.field + "`"), std::string::npos)
            << config.error().message;
    }
    // The top level has to be an object, so even an empty array is refused.
    EXPECT_FALSE(WindowConfig::from_json(nlohmann::json::array()));
}

}  // namespace
}  // namespace bw::shell
