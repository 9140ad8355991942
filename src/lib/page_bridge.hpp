#pragma once

// Joins pages to the shell: the asset scheme that serves the embedded pages.

#include <memory>

#include "shell/app.hpp"

namespace bw::lib {

std::unique_ptr<shell::PageBridge> make_page_bridge(shell::App& app);

}  // namespace bw::lib
