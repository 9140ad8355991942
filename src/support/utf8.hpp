#pragma once

// UTF-8 checks for text that crosses a process boundary.

#include <string>
#include <string_view>

namespace bw::utf8 {

// Whether the bytes are UTF-8 (NUL bytes included), with no overlong forms,
// surrogates or values past U+10FFFF.
bool is_valid(std::string_view bytes);

// The text with each sequence that is not UTF-8 replaced by U+FFFD; valid
// text comes back unchanged.
std::string make_valid(std::string_view bytes);

}  // namespace bw::utf8
