/*
 * Works out which dictionaries to use from the locale variables and hands them to the platform
 * once the main window has loaded a page. check_spelling installs a load callback, which reads the
 * environment and calls start_spell_checking a single time. spelling_languages does the choosing
 * on plain strings, without touching the environment, so it can be run on made-up values.
 */
#include "window/spelling.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <utility>

#include "window/main_window.hpp"

namespace bw::window {
namespace {

constexpr const char* english = "en_US";

// An unset variable reads as an empty one; getenv's null must not reach std::string, whose
// constructor does not accept it.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// "de_DE.UTF-8@euro" names the dictionary "de_DE"; nothing for the C locale
// or for a value that is no language tag at all.
std::string dictionary_name(const std::string& locale) {
    // Without a dot or an at sign the search gives npos and the whole text is kept. "C.UTF-8" is
    // cut to "C" and so names no dictionary.
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX" || name.size() > 32)
        return {};
    const bool tag = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
    return tag ? name : std::string();
}

// Compares the shortened names, so "de_DE.UTF-8" after "de_DE" adds nothing; the earlier place in
// the list wins.
void add(std::vector<std::string>& languages, const std::string& locale) {
    const std::string name = dictionary_name(locale);
    if (!name.empty() && std::find(languages.begin(), languages.end(), name) == languages.end())
        languages.push_back(name);
}

}  // namespace

// The values follow the order of the struct's fields. They are all strings, so a swap would still
// compile.
LocaleVariables LocaleVariables::from_environment() {
    return {variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")};
}

// With LANGUAGE "de:en_GB" and LANG "de_DE.UTF-8", the others empty, the result is de, en_GB,
// de_DE.
std::vector<std::string> spelling_languages(const LocaleVariables& variables) {
    const std::string& locale = !variables.lc_all.empty()        ? variables.lc_all
                                : !variables.lc_messages.empty() ? variables.lc_messages
                                                                 : variables.lang;
    std::vector<std::string> languages;
    if (!dictionary_name(locale).empty()) {
        std::size_t start = 0;
        // The last piece moves start past the end, which stops the loop: "de:en" has size 5, gives
        // pieces at 0 and 3, then start is 6. Empty pieces, as in "de::en", are dropped by add.
        while (start <= variables.language.size()) {
            std::size_t end = variables.language.find(':', start);
            if (end == std::string::npos)
                end = variables.language.size();
            add(languages, variables.language.substr(start, end - start));
            start = end + 1;
        }
    }
    add(languages, locale);
    if (languages.empty())
        languages.push_back(english);
    return languages;
}

void start_spell_checking(shell::App& app, const LocaleVariables& variables) {
    const std::vector<std::string> languages = spelling_languages(variables);
    // On success the result lists the languages that have no dictionary; an error means the
    // setting itself failed.
    auto missing = app.platform().set_spell_checking(languages);
    if (!missing) {
        std::cerr << "brindlewick: spelling is not checked: " << missing.error().message << '\n';
        return;
    }
    for (const std::string& language : *missing) {
        std::cerr << "brindlewick: no spelling dictionary for " << language
                  << " is installed; its spelling is not checked\n";
    }
    // Comparing sizes is enough because `languages` holds no repeats. English is tried just when
    // it was not among the languages already found missing.
    const bool none = missing->size() == languages.size();
    if (none && std::find(languages.begin(), languages.end(), english) == languages.end()) {
        (void)app.platform().set_spell_checking({english});
    }
}

void check_spelling(shell::App& app, platform::Window& window, const shell::WindowConfig&) {
    if (window.label() != main_label)
        return;
    // Setting the languages makes the engine read its dictionaries on the main
    // thread, tens of milliseconds: that waits until the first page is loaded.
    auto started = std::make_shared<bool>(false);
    // The callback outlives this call, so the flag is shared and owned by it. exchange sets the
    // flag and returns its old value, which makes later page loads do nothing.
    window.web_view().on_load_finished([&app, started](const std::string&) {
        if (!std::exchange(*started, true))
            start_spell_checking(app, LocaleVariables::from_environment());
    });
}

}  // namespace bw::window
