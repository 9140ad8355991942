#pragma once

// Reading JSON that others wrote. The JSON library's reader does not recurse,
// but copying, writing and comparing a value do: a value that nests without
// bound would overflow the stack later, far from where it came in. So text is
// refused when it nests deeper than a fixed limit, before it is read.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace bw::json {

using Json = nlohmann::json;

// Arrays and objects inside one another, counting the outermost as 1.
inline constexpr std::size_t max_depth = 128;

// Whether the text opens more than `limit` arrays or objects inside one
// another (strings are skipped, so brackets inside them do not count).
bool nests_deeper_than(std::string_view text, std::size_t limit);

// The parsed value, or the reader's own message; text that nests deeper than
// `max_depth` is refused with "JSON nests deeper than 128 levels".
Result<Json> parse(std::string_view text);

}  // namespace bw::json
