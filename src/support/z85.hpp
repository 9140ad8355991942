#pragma once

// Z85, the ZeroMQ base-85 text encoding: every group of four bytes, read as a
// big-endian 32-bit number, becomes five characters, most significant first.

#include <cstdint>
#include <span>
#include <string>

#include "support/result.hpp"

namespace bw::z85 {

// Fails when the input length is not a multiple of four; an empty input gives
// an empty text.
Result<std::string> encode(std::span<const std::uint8_t> bytes);

}  // namespace bw::z85
