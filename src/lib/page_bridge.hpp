#pragma once

// The page bridge the shell runs with.

#include <memory>

#include "shell/app.hpp"

namespace bw::lib {

std::unique_ptr<shell::PageBridge> make_page_bridge(shell::App& app);

}  // namespace bw::lib
