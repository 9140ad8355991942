#pragma once

// Spell checking of editable fields in the user's languages, with the
// system's dictionaries.

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace bw::window {

// The locale variables that name the user's languages, as the process got them.
struct LocaleVariables {
    std::string language;  // LANGUAGE: a colon-separated list of preferences
    std::string lc_all;
    std::string lc_messages;
    std::string lang;

    static LocaleVariables from_environment();
};

// The languages to check, best first, as dictionary names ("en_US"): the
// LANGUAGE list (which the C locale turns off), then the locale of messages
// (LC_ALL, else LC_MESSAGES, else LANG), without encodings and modifiers,
// each once. English when none names a language.
std::vector<std::string> spelling_languages(const LocaleVariables& variables);

// Turns spell checking on for every web view. Each language without a
// dictionary is left out with one line on standard error; when none has one,
// English is tried.
void start_spell_checking(shell::App& app, const LocaleVariables& variables);

// The window-created hook: spell checking starts once the main window's first
// page has loaded, in the languages of the process's environment.
void check_spelling(shell::App& app, platform::Window& window, const shell::WindowConfig& config);

}  // namespace bw::window
