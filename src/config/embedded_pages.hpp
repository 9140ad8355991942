#pragma once

// The local pages packed into the executable, Brotli-compressed.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace bw::config {

// The stored page for exactly this path ("/index.html"), decompressed.
std::optional<std::string> stored_page(std::string_view path);

// Resolves a request path as the asset URL does: the path unchanged, then with
// ".html", then with "/index.html", and after that the root page.
std::optional<std::string> resolve_page(std::string_view path);

// The page shown in place of a hosted page that cannot be reached or whose
// process keeps ending, with its marks {{heading}}, {{reason}}, {{action}}
// (the button's id), {{label}} and {{address}} still in it. It is not one of
// the local pages above: no path of the asset URL serves it.
std::string notice_page_template();

// The compressed size of the stored placeholder page.
std::size_t placeholder_compressed_size();

Result<std::string> brotli_decompress(std::string_view compressed);

}  // namespace bw::config
