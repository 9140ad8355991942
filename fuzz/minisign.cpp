// Minisign keys and signatures of update packages, both as Base64 of the
// files minisign writes. Input: a trusted comment line, an untrusted comment
// line, then the package.
// - Read as key and signature files as they stand, the input never passes
//   for a signature of a package (nobody here holds a secret key for it), and
//   each refusal is one of the documented messages.
// - Signed here with a fixed key in both minisign forms, the package passes;
//   another package, another trusted comment or another key does not.

#include <sodium.h>

#include <array>

#include "check.hpp"
#include "services/updater/base64.hpp"
#include "services/updater/signature.hpp"
#include "support/utf8.hpp"

namespace base64 = bw::updater::base64;

namespace {

struct KeyPair {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

KeyPair make_key(unsigned char seed_byte) {
    KeyPair pair;
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed.data());
    pair.id.fill(static_cast<unsigned char>(seed_byte ^ 0x5a));
    return pair;
}

std::string bytes_of(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::string key_file(const KeyPair& pair) {
    return "untrusted comment: minisign public key\n" +
           base64::encode("Ed" + bytes_of(pair.id.data(), pair.id.size()) +
                          bytes_of(pair.public_key.data(), pair.public_key.size())) +
           "\n";
}

std::string sign(const KeyPair& pair, std::string_view message) {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         pair.secret_key.data());
    return bytes_of(signature.data(), signature.size());
}

std::string signature_file(const KeyPair& pair, std::string_view package, bool prehashed,
                           std::string_view trusted, std::string_view untrusted) {
    std::string signed_part(package);
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(),
                           reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                           nullptr, 0);
        signed_part = bytes_of(hash.data(), hash.size());
    }
    const std::string signature = sign(pair, signed_part);
    const std::string global = sign(pair, signature + std::string(trusted));
    return "untrusted comment: " + std::string(untrusted) + "\n" +
           base64::encode(std::string(prehashed ? "ED" : "Ed") +
                          bytes_of(pair.id.data(), pair.id.size()) + signature) +
           "\ntrusted comment: " + std::string(trusted) + "\n" + base64::encode(global) + "\n";
}

bool documented(const std::string& message) {
    for (std::string_view prefix :
         {"Invalid symbol ", "Invalid input length: ", "Invalid last symbol ", "The signature "}) {
        if (message.rfind(prefix, 0) == 0)
            return true;
    }
    return message == "Invalid padding" || message == bw::updater::invalid_minisign_encoding ||
           message == bw::updater::unexpected_signature_algorithm ||
           message == bw::updater::different_signing_key ||
           message == bw::updater::signature_verification_failed;
}

bool valid_comment(std::string_view text) {
    // What minisign itself could have written on one line: UTF-8 (checked
    // with the package text below), no line break, no trailing carriage return.
    return text.find('\n') == std::string_view::npos && (text.empty() || text.back() != '\r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = sodium_init() >= 0;
    FUZZ_CHECK(initialised);
    static const KeyPair signer = make_key(7);
    static const KeyPair stranger = make_key(8);

    const std::string_view input = bw::fuzz::text_of(data, size);
    const auto raw =
        bw::updater::verify_signature("package", base64::encode(input), base64::encode(input));
    FUZZ_CHECK(!raw.ok() && documented(raw.error().message));
    const auto raw_key = bw::updater::verify_signature("package", base64::encode(input),
                                                       base64::encode(key_file(signer)));
    FUZZ_CHECK(!raw_key.ok() && documented(raw_key.error().message));
    const auto raw_text = bw::updater::verify_signature("package", input, input);
    FUZZ_CHECK(!raw_text.ok() && documented(raw_text.error().message));

    std::string_view rest = input;
    const std::string_view trusted = bw::fuzz::take_line(rest);
    const std::string_view untrusted = bw::fuzz::take_line(rest);
    const std::string_view package = rest;
    if (!valid_comment(trusted) || !valid_comment(untrusted))
        return 0;
    const bool utf8 = bw::utf8::is_valid(trusted) && bw::utf8::is_valid(untrusted);

    const std::string key = base64::encode(key_file(signer));
    for (const bool prehashed : {true, false}) {
        const std::string file = signature_file(signer, package, prehashed, trusted, untrusted);
        const std::string signature = base64::encode(file);
        const auto verified = bw::updater::verify_signature(package, signature, key);
        // Only comments that are not UTF-8 may fail a genuine signature.
        FUZZ_CHECK(verified.ok() == utf8);
        if (!verified) {
            FUZZ_CHECK(verified.error().message.rfind("The signature ", 0) == 0);
            return 0;
        }
        FUZZ_CHECK(!bw::updater::verify_signature(std::string(package) + "x", signature, key).ok());

        std::string altered = file;
        altered.insert(altered.find("\ntrusted comment: ") + 18 + trusted.size(), "!");
        const auto forged = bw::updater::verify_signature(package, base64::encode(altered), key);
        FUZZ_CHECK(!forged.ok() &&
                   forged.error().message == bw::updater::signature_verification_failed);

        const auto stranger_key =
            bw::updater::verify_signature(package, signature, base64::encode(key_file(stranger)));
        FUZZ_CHECK(!stranger_key.ok() &&
                   stranger_key.error().message == bw::updater::different_signing_key);
    }
    return 0;
}
