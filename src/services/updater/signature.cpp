/*
 * Checks that an update package was signed with a given minisign key and that its signed comment
 * fits the offer. The key and signature arrive as Base64 of whole minisign files, whose lines hold
 * Base64 payloads again, so decoding happens twice. Both public ways of verifying go through
 * verified_comment, which returns the trusted comment only after the package signature and the
 * signature over the comment have held. Only then do the offer checks read a version and platform
 * out of that comment.
 */
#include "services/updater/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "services/updater/base64.hpp"
#include "support/semver.hpp"

namespace bw::updater {

namespace {

constexpr std::size_t key_id_size = 8;
constexpr std::string_view trusted_comment_prefix = "trusted comment: ";

// The payload of a key file once decoded. The key id only tells which key a signature names; the
// proof lies in the verification with `key`.
struct PublicKey {
    std::array<unsigned char, key_id_size> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// The parts of a signature file. `signature` covers the package or its hash, and
// `global_signature` covers `signature` followed by the trusted comment, which ties the two
// together.
struct Signature {
    std::array<char, 2> algorithm{};
    std::array<unsigned char, key_id_size> key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;  // without its prefix
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// Decodes each sequence to its code point so that bad values can be refused, not just bad byte
// patterns. The bytes C3 A9 give 3 << 6 | 0x29 = 0xE9 and pass; C0 80 gives 0 in two bytes and
// fails as overlong.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code_point = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xe0) == 0xc0) {
            length = 2;
            code_point = byte & 0x1f;
        } else if ((byte & 0xf0) == 0xe0) {
            length = 3;
            code_point = byte & 0x0f;
        } else if ((byte & 0xf8) == 0xf0) {
            length = 4;
            code_point = byte & 0x07;
        } else {
            return false;
        }
        // Must come before the loop below, which reads `length - 1` bytes ahead; a sequence cut
        // off by the end of the text fails here.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            code_point = code_point << 6 | (next & 0x3f);
        }
        // Each length has a smallest value that needs it. Surrogates (D800 to DFFF) and values
        // above 10FFFF are not valid in UTF-8 even when the bytes are well formed.
        bool overlong = (length == 2 && code_point < 0x80) || (length == 3 && code_point < 0x800) ||
                        (length == 4 && code_point < 0x10000);
        if (overlong || code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The lines of a minisign file, without their line endings.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, so the decoded file must outlive them. A final newline adds no
    // empty line, "a\nb\n" giving two, but an empty line in the middle is kept and counts towards
    // the line positions.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The Base64 payload of one line of a minisign file, which must decode to
// exactly `size` bytes.
Result<std::string> binary_line(std::string_view line, std::size_t size) {
    auto bytes = base64::decode(trimmed(line));
    if (!bytes) {
        return bytes.error();
    }
    // The exact size is what lets the callers copy fixed ranges out of the result without checking
    // lengths again.
    if (bytes->size() != size) {
        return make_error(std::string(invalid_minisign_encoding));
    }
    return std::move(bytes).value();
}

// The first line of the file is a comment and is not examined; the second holds two algorithm
// bytes, the key id and the key, in that order. Lines after the second are ignored.
Result<PublicKey> read_public_key(std::string_view base64_text) {
    auto text = base64::decode(base64_text);
    if (!text) {
        return text.error();
    }
    if (!valid_utf8(*text)) {
        return make_error(std::string(invalid_minisign_encoding));
    }
    auto lines = lines_of(*text);
    if (lines.size() < 2) {
        return make_error(std::string(invalid_minisign_encoding));
    }
    auto bytes = binary_line(lines[1], 2 + key_id_size + crypto_sign_PUBLICKEYBYTES);
    if (!bytes) {
        return bytes.error();
    }
    // Keys carry "Ed" whichever signature form they are used with; the choice between hashed and
    // plain signing stands in the signature file.
    if (bytes->compare(0, 2, "Ed") != 0) {
        return make_error(std::string(unexpected_signature_algorithm));
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, key_id_size);
    std::memcpy(key.key.data(), bytes->data() + 2 + key_id_size, key.key.size());
    return key;
}

Result<Signature> read_signature(std::string_view base64_text) {
    auto text = base64::decode(base64_text);
    if (!text) {
        return text.error();
    }
    if (!valid_utf8(*text)) {
        // This message includes the signature text as it was given, so its length follows the
        // input.
        return make_error(
            "The signature " + std::string(base64_text) +
            " could not be decoded, please check if it is a valid base64 string. The signature "
            "must be the contents of the `.minisig` file made by the release tool, as a string.");
    }
    auto lines = lines_of(*text);
    // The lines are taken by position: comment, signature, trusted comment, global signature. The
    // first is covered by neither signature and is not read. The prefix must match exactly,
    // including its final space.
    if (lines.size() < 4 || !lines[2].starts_with(trusted_comment_prefix)) {
        return make_error(std::string(invalid_minisign_encoding));
    }
    auto first = binary_line(lines[1], 2 + key_id_size + crypto_sign_BYTES);
    if (!first) {
        return first.error();
    }
    auto global = binary_line(lines[3], crypto_sign_BYTES);
    if (!global) {
        return global.error();
    }
    Signature signature;
    // The payload is laid out as 2 algorithm bytes, 8 key id bytes and then the signature;
    // binary_line has already made sure that all of them are there.
    std::memcpy(signature.algorithm.data(), first->data(), 2);
    std::memcpy(signature.key_id.data(), first->data() + 2, key_id_size);
    std::memcpy(signature.signature.data(), first->data() + 2 + key_id_size,
                signature.signature.size());
    // The prefix is dropped because the global signature is computed over the comment without it.
    // The rest must be kept byte for byte, or that verification fails.
    signature.trusted_comment = std::string(lines[2].substr(trusted_comment_prefix.size()));
    std::memcpy(signature.global_signature.data(), global->data(),
                signature.global_signature.size());
    return signature;
}

bool ed25519_verify(const std::array<unsigned char, crypto_sign_BYTES>& signature,
                    const unsigned char* message, std::size_t size, const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message, size, key.key.data()) == 0;
}

// Verifies as `verify_signature` does and answers the trusted comment.
Result<std::string> verified_comment(std::string_view package, std::string_view signature_base64,
                                     std::string_view public_key_base64) {
    // libsodium must be initialised before use. Repeating the call is harmless: it answers 1 when
    // that has already been done, so only a negative value is a failure.
    if (sodium_init() < 0) {
        return make_error("The cryptography library could not be initialised");
    }
    auto key = read_public_key(public_key_base64);
    if (!key) {
        return key.error();
    }
    auto signature = read_signature(signature_base64);
    if (!signature) {
        return signature.error();
    }
    // "ED" signs a hash of the package and "Ed" the package bytes themselves. The letter case
    // decides what is verified below.
    bool prehashed = signature->algorithm[0] == 'E' && signature->algorithm[1] == 'D';
    bool legacy = signature->algorithm[0] == 'E' && signature->algorithm[1] == 'd';
    if (!prehashed && !legacy) {
        return make_error(std::string(unexpected_signature_algorithm));
    }
    // Compared before any verification so that a package signed with another key gets its own
    // message instead of a general failure.
    if (signature->key_id != key->key_id) {
        return make_error(std::string(different_signing_key));
    }

    const auto* data = reinterpret_cast<const unsigned char*>(package.data());
    bool valid = false;
    if (prehashed) {
        // The prehashed form signs the 64-byte BLAKE2b hash without a key, so the size and the
        // null key must stay as they are to match the signer.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data, package.size(), nullptr, 0);
        valid = ed25519_verify(signature->signature, hash.data(), hash.size(), *key);
    } else {
        valid = ed25519_verify(signature->signature, data, package.size(), *key);
    }
    if (!valid) {
        return make_error(std::string(signature_verification_failed));
    }

    // Rebuilds what the global signature covers: the 64 raw signature bytes followed directly by
    // the comment. A comment altered, or taken from another signature file, fails here even though
    // the package itself verified.
    std::string global_message(reinterpret_cast<const char*>(signature->signature.data()),
                               signature->signature.size());
    global_message += signature->trusted_comment;
    if (!ed25519_verify(signature->global_signature,
                        reinterpret_cast<const unsigned char*>(global_message.data()),
                        global_message.size(), *key)) {
        return make_error(std::string(signature_verification_failed));
    }
    return std::move(signature->trusted_comment);
}

// The words of a text separated by single spaces; nothing when a word is
// empty.
std::optional<std::vector<std::string_view>> words_of(std::string_view text) {
    // A leading, trailing or doubled space produces an empty word, as does an empty text, and each
    // of these rejects the whole text. The words are views into `text`.
    std::vector<std::string_view> words;
    while (true) {
        const auto end = text.find(' ');
        words.push_back(text.substr(0, end));
        if (words.back().empty())
            return std::nullopt;
        if (end == std::string_view::npos)
            return words;
        text.remove_prefix(end + 1);
    }
}

// Whether a file name reads as the release tool writes it: visible ASCII
// only, with "%" starting two hexadecimal digits (a space is "%20").
bool percent_encoded(std::string_view name) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Works whether or not char is signed: a byte of 0x80 or more is either negative, and
        // caught by the first test, or large, and caught by the second.
        if (c <= 0x20 || c >= 0x7F)
            return false;
        // Both digits must lie inside the name, so "a%2" is refused before the second one is read,
        // while "a%20" passes.
        if (c == '%' && (i + 2 >= name.size() || !hex(name[i + 1]) || !hex(name[i + 2])))
            return false;
    }
    return true;
}

}  // namespace

// Checks only the signatures and drops the comment, so it says nothing about which version or
// platform the package was signed for.
Result<void> verify_signature(std::string_view package, std::string_view signature_base64,
                              std::string_view public_key_base64) {
    auto comment = verified_comment(package, signature_base64, public_key_base64);
    if (!comment)
        return comment.error();
    return success();
}

Result<std::optional<ReleaseComment>> read_release_comment(std::string_view trusted_comment) {
    // "brindlewick" as the first word claims the release tool's form; such a
    // comment that does not read as one is refused, never taken as plain.
    if (trusted_comment != "brindlewick" && !trusted_comment.starts_with("brindlewick "))
        return std::optional<ReleaseComment>();
    const auto words = words_of(trusted_comment);
    // The four words are the marker, the version, the platform and the file name. The file name
    // must be well formed but is not part of the answer.
    if (!words || words->size() != 4 || !percent_encoded((*words)[3]))
        return make_error(std::string(malformed_release_comment));
    std::string_view version_text = (*words)[1];
    // The release tool takes "v1.2.0" as well, and so does the manifest reader.
    while (version_text.starts_with('v'))
        version_text.remove_prefix(1);
    auto version = semver::Version::parse(version_text);
    if (!version)
        return make_error(std::string(malformed_release_comment));
    return std::optional<ReleaseComment>(
        ReleaseComment{std::move(*version), std::string((*words)[2])});
}

Result<void> check_trusted_comment(std::string_view trusted_comment, const Offer& offer) {
    auto release = read_release_comment(trusted_comment);
    if (!release)
        return release.error();
    // A plain comment names no version or platform to compare with the offer, so it passes.
    if (!*release)
        return success();
    // Versions are compared after parsing, not as text. An offered version that does not parse
    // counts as a mismatch.
    const auto offered_version = semver::Version::parse(offer.version);
    if (!offered_version || !((*release)->version == *offered_version))
        return make_error(std::string(signed_for_another_version));
    // The signed platform may equal any one of the offer's keys; an offer without keys matches
    // none.
    if (std::find(offer.platform_keys.begin(), offer.platform_keys.end(), (*release)->platform) ==
        offer.platform_keys.end()) {
        return make_error(std::string(signed_for_another_platform));
    }
    return success();
}

// Makes the same checks as verified_trusted_comment, for callers that do not need the comment.
Result<void> verify_offered_package(std::string_view package, std::string_view signature_base64,
                                    std::string_view public_key_base64, const Offer& offer) {
    auto comment = verified_trusted_comment(package, signature_base64, public_key_base64, offer);
    if (!comment)
        return comment.error();
    return success();
}

Result<std::string> verified_trusted_comment(std::string_view package,
                                             std::string_view signature_base64,
                                             std::string_view public_key_base64,
                                             const Offer& offer) {
    // The signatures must be checked first: until they hold, the comment is unproven text and must
    // not decide anything.
    auto comment = verified_comment(package, signature_base64, public_key_base64);
    if (!comment)
        return comment.error();
    if (auto fits = check_trusted_comment(*comment, offer); !fits)
        return fits.error();
    return comment;
}

}  // namespace bw::updater
