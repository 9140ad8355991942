#include "window/spelling.hpp"

#include <gtest/gtest.h>

namespace bw::window {
namespace {

struct Case {
    LocaleVariables variables;
    std::vector<std::string> expected;
};

TEST(Spelling, languages_come_from_the_locale_variables_best_first) {
    using V = std::vector<std::string>;
    const Case cases[] = {
        // Nothing set, or the C locale: English.
        {{"", "", "", ""}, V{"en_US"}},
        {{"", "", "", "C.UTF-8"}, V{"en_US"}},
        {{"", "POSIX", "", "de_DE.UTF-8"}, V{"en_US"}},
        // Encodings and modifiers are not part of a dictionary's name.
        {{"", "", "", "en_US.UTF-8"}, V{"en_US"}},
        {{"", "", "", "de_DE.ISO-8859-15@euro"}, V{"de_DE"}},
        // LC_ALL over LC_MESSAGES over LANG.
        {{"", "", "fr_FR.UTF-8", "de_DE.UTF-8"}, V{"fr_FR"}},
        {{"", "pt_BR", "fr_FR", "de_DE"}, V{"pt_BR"}},
        // The LANGUAGE list first, each language once; the C locale turns it off.
        {{"en_GB:de_DE::de_DE", "", "", "de_DE.UTF-8"}, V{"en_GB", "de_DE"}},
        {{"fr_FR:de_DE", "", "", ""}, V{"en_US"}},
        {{"fr_FR", "", "", "C"}, V{"en_US"}},
        // A value that names no language is passed over.
        {{"../../etc/passwd:nl_NL", "", "", "sv_SE"}, V{"nl_NL", "sv_SE"}},
        {{"", "", "", "en US"}, V{"en_US"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spelling_languages(c.variables), c.expected)
            << c.variables.language << "|" << c.variables.lc_all << "|" << c.variables.lc_messages
            << "|" << c.variables.lang;
    }
}

}  // namespace
}  // namespace bw::window
