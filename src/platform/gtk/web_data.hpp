#pragma once

// The page's data the engine keeps on disk: its cookies, kept in an SQLite
// file beside the page's other storage, and their removal. Main thread only.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>

#include "platform/platform.hpp"

namespace bw::platform::gtk {

// The folder of the page's storage for `context`: the engine's own, or, where
// it names none, $XDG_DATA_HOME and the program's name as the engine uses.
std::filesystem::path website_data_folder(WebKitWebContext* context);

// Keeps the cookies of `context` across runs in `cookies.sqlite` of the
// storage folder, which is made 0700 and the file 0600 before the engine
// opens it. Cookies without an expiry stay in memory for the run.
Result<void> keep_cookies(WebKitWebContext* context);

// Removes the cookies, storage and caches of every site from `context`, then
// calls `done` once on the main thread.
void clear_website_data(WebKitWebContext* context, std::function<void(Result<void>)> done);

}  // namespace bw::platform::gtk
