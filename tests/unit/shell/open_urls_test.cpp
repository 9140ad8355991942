/*
 * Checks how program arguments become a batch of links to open. One test passes argument lists to
 * url_batch with a fixed scheme list and compares the batches; the other fills the plugin settings
 * of an AppConfig and reads the scheme list back through desktop_schemes.
 */
#include "shell/open_urls.hpp"

#include <gtest/gtest.h>

namespace bw::shell {
namespace {

using Batch = std::vector<std::string>;

TEST(OpenUrls, only_links_of_the_configured_schemes_after_the_program_path_form_the_batch) {
    const Batch schemes = {"brindlewick"};
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        Batch batch;
    } cases[] = {
        {"no arguments", {"/usr/bin/brindlewick"}, {}},
        {"the program path is never a link", {"brindlewick://a"}, {}},
        {"one link", {"/p", "brindlewick://open/item?id=7"}, {"brindlewick://open/item?id=7"}},
        {"scheme compared without regard to case",
         {"/p", "BrindleWick://A/b"},
         {"brindlewick://a/b"}},
        {"order kept, other arguments ignored",
         {"/p", "--flag", "brindlewick://b", "https://example.com/", "relative/x", "brindlewick:c"},
         {"brindlewick://b", "brindlewick:c"}},
        {"a link that does not parse is dropped",
         {"/p", "brindlewick://[bad", "brindlewick://ok"},
         {"brindlewick://ok"}},
        {"bytes that are not UTF-8 never reach the batch raw",
         {"/p", "brindlewick://x/\xFF"},
         {"brindlewick://x/%EF%BF%BD"}},
    };
    for (const auto& c : cases) {
        // In the last case the stray byte FF turns into U+FFFD, whose UTF-8 bytes then appear
        // percent-encoded as %EF%BF%BD.
        EXPECT_EQ(url_batch(c.arguments, schemes), c.batch) << c.name;
    }
}

TEST(OpenUrls, schemes_come_from_the_deep_link_settings) {
    AppConfig config;
    EXPECT_TRUE(desktop_schemes(config).empty());
    // Of the three entries the number 3 is skipped and the first is lowercased. A bare string in
    // place of the list, as below, yields no schemes.
    config.plugins["deep-link"] = {{"desktop", {{"schemes", {"BrindleWick", 3, "other"}}}}};
    EXPECT_EQ(desktop_schemes(config), (Batch{"brindlewick", "other"}));
    config.plugins["deep-link"] = {{"desktop", {{"schemes", "brindlewick"}}}};
    EXPECT_TRUE(desktop_schemes(config).empty());
}

}  // namespace
}  // namespace bw::shell
