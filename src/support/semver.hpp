#pragma once

// Semantic versions (Semantic Versioning 2.0.0): a strict parser, the standard
// precedence order, and a total order that also ranks build metadata.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace bw::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers, in order
    std::vector<std::string> build;  // build metadata identifiers, in order

    // Accepts exactly the Semantic Versioning 2.0.0 grammar: no surrounding
    // space, no leading "v", no leading zeros in numbers of the core or in
    // numeric pre-release identifiers, and core numbers that fit 64 bits.
    static Result<Version> parse(std::string_view text);

    // The canonical text, "1.2.3-rc.1+build.5"; parse(v.to_string()) == v.
    std::string to_string() const;

    // True only when every part, build metadata included, is the same.
    bool operator==(const Version&) const = default;
};

// Precedence as Semantic Versioning 2.0.0 defines it; build metadata is
// ignored. Negative, zero or positive as a is lower, equal or higher.
int compare_precedence(const Version& a, const Version& b);

// A total order: precedence first; between versions of equal precedence the
// build metadata decides, identifier by identifier (numeric identifiers by
// value and then the longer text first, numeric before non-numeric,
// non-numeric bytewise), and when all compared identifiers are equal the
// version with more identifiers is higher. Zero exactly when a == b.
int compare(const Version& a, const Version& b);

}  // namespace bw::semver
