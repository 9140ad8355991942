#pragma once

// Open requests: the links among a launch's arguments that the application
// was asked to open. Here they stand for the system's open-URLs message, so
// the shell, not a service, turns them into the opened run event.

#include <string>
#include <vector>

#include "shell/config.hpp"

namespace bw::shell {

class App;

// The deep-link service's desktop schemes from the configuration, in lower
// case; empty when it has none.
std::vector<std::string> desktop_schemes(const AppConfig& config);

// The arguments after the program path that parse as absolute URLs of one of
// `schemes` (compared without regard to case), in order and normalised.
// Other arguments are ignored.
std::vector<std::string> url_batch(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& schemes);

// Thread-safe: when the arguments (program path first) hold a batch, the
// services see it as an opened run event on the main thread soon.
void open_urls(App& app, const std::vector<std::string>& arguments);

}  // namespace bw::shell
