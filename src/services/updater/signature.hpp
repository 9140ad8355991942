#pragma once

// Checks an update package against its minisign signature with the update
// signing key. Both the key and the signature arrive as the Base64 form of
// the text files minisign writes. Thread-safe.

#include <string_view>

#include "support/result.hpp"

namespace bw::updater {

inline constexpr std::string_view invalid_minisign_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view unexpected_signature_algorithm = "Unexpected signature algorithm";
inline constexpr std::string_view different_signing_key =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view signature_verification_failed =
    "The signature verification failed";

// Succeeds only when `signature_base64` is a minisign signature of `package`,
// prehashed ("ED", BLAKE2b-512) or legacy ("Ed"), made with the key of
// `public_key_base64`, and its trusted comment carries a valid global
// signature. Fails with the Base64 decoder's text or one of the texts above.
Result<void> verify_signature(std::string_view package, std::string_view signature_base64,
                              std::string_view public_key_base64);

}  // namespace bw::updater
