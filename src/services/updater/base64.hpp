#pragma once

// Standard Base64 with padding. The decoder is strict (canonical padding, no
// white space, no stray bits) and its error texts are the ones a page sees
// when an update's signature or the signing key is not valid Base64.

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace bw::updater::base64 {

std::string encode(std::string_view bytes);

// Errors, in the order they are looked for:
//   "Invalid symbol 45, offset 3."      a byte outside the alphabet, or a
//                                        "=" that is not trailing padding
//   "Invalid input length: 5"           symbols (without padding) that leave
//                                        one symbol over in the last group
//   "Invalid padding"                   missing, short or excess padding
//   "Invalid last symbol 66, offset 2." the last symbol carries bits that
//                                        decode to nothing
// Symbols are given as their byte value in decimal, offsets from 0.
Result<std::string> decode(std::string_view text);

}  // namespace bw::updater::base64
