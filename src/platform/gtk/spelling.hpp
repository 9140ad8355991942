#pragma once

// Spell checking of a web context's editable fields, with the dictionaries
// that Enchant (the engine's spell checker) finds on the system. Main thread
// only.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "support/result.hpp"

namespace bw::platform::gtk {

// Turns spell checking on in `languages` that have a dictionary; returns the
// others. Fails when Enchant itself cannot be loaded.
Result<std::vector<std::string>> check_spelling(WebKitWebContext* context,
                                                const std::vector<std::string>& languages);

}  // namespace bw::platform::gtk
