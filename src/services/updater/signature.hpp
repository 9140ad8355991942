#pragma once

// Checks an update package against its minisign signature with the update
// signing key. Both the key and the signature arrive as the Base64 form of
// the text files minisign writes. Thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/semver.hpp"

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

inline constexpr std::string_view malformed_release_comment =
    "The update package's signed comment names a Brindlewick release but does not read as one";

// What the release tool's trusted comment binds: the version and platform
// key of the package. It writes "brindlewick VERSION PLATFORM FILE", FILE
// percent-encoded (every byte outside visible ASCII, and "%", as "%XX"), so
// the comment always has four words separated by single spaces.
struct ReleaseComment {
    semver::Version version;
    std::string platform;
};

// Reads a trusted comment. Nothing for a comment whose first word is not
// "brindlewick" (a package signed with plain minisign); the error
// `malformed_release_comment` for one that starts so but is not exactly four
// words with a semantic version and a percent-encoded file name.
Result<std::optional<ReleaseComment>> read_release_comment(std::string_view trusted_comment);

// Whether a trusted comment fits the offer: a release comment must name the
// offered version and one of its platform keys, so that a feed cannot hand
// out an older signed release as a newer one; a malformed one is refused; a
// comment of any other form says nothing and fits.
Result<void> check_trusted_comment(std::string_view trusted_comment, const Offer& offer);

// `verify_signature`, then `check_trusted_comment` on the signed comment.
Result<void> verify_offered_package(std::string_view package, std::string_view signature_base64,
                                    std::string_view public_key_base64, const Offer& offer);

// As `verify_offered_package`, answering the signed comment.
Result<std::string> verified_trusted_comment(std::string_view package,
                                             std::string_view signature_base64,
                                             std::string_view public_key_base64,
                                             const Offer& offer);

}  // namespace bw::updater
