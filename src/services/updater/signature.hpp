#pragma once

// Checks an update package against its minisign signature with the update
// signing key. Both the key and the signature arrive as the Base64 form of
// the text files minisign writes. Thread-safe.

#include <string>
#include <string_view>
#include <vector>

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

inline constexpr std::string_view signed_for_another_version =
    "The update package is signed as another version than the one the update feed offered";
inline constexpr std::string_view signed_for_another_platform =
    "The update package is signed for another platform than the one the update feed offered";

// What the update feed offered a package as: the version in canonical form
// and the platform keys of the entry chosen (the static manifest's key, or
// the keys a dynamic manifest answered for).
struct Offer {
    std::string version;
    std::vector<std::string> platform_keys;
};

// Whether a trusted comment fits the offer. The release tool writes
// "brindlewick VERSION PLATFORM FILE"; a comment of that form must name the
// offered version and one of its platform keys, so that a feed cannot hand
// out an older signed release as a newer one. A comment of any other form
// (a package signed with plain minisign) says nothing and fits.
Result<void> check_trusted_comment(std::string_view trusted_comment, const Offer& offer);

// `verify_signature`, then `check_trusted_comment` on the signed comment.
Result<void> verify_offered_package(std::string_view package, std::string_view signature_base64,
                                    std::string_view public_key_base64, const Offer& offer);

}  // namespace bw::updater
