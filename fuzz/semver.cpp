// Versions from the update feed. Input: up to three lines, each a version text.
// A version that parses prints to a text that parses to an equal version; the
// total order is antisymmetric, transitive and zero exactly for equal
// versions, and it agrees with precedence wherever precedence decides.

#include <optional>
#include <vector>

#include "check.hpp"
#include "support/semver.hpp"

using bw::semver::Version;

namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = bw::fuzz::text_of(data, size);
    std::vector<Version> versions;
    for (int i = 0; i < 3 && !rest.empty(); ++i) {
        const std::string_view line = bw::fuzz::take_line(rest);
        auto parsed = Version::parse(line);
        if (!parsed) {
            FUZZ_CHECK(!parsed.error().message.empty());
            continue;
        }
        const Version& version = *parsed;
        const std::string text = version.to_string();
        FUZZ_CHECK(text == line);
        auto again = Version::parse(text);
        FUZZ_CHECK(again.ok() && *again == version);
        FUZZ_CHECK(bw::semver::compare(version, version) == 0);
        FUZZ_CHECK(bw::semver::compare_precedence(version, version) == 0);
        versions.push_back(version);
    }
    for (const Version& a : versions) {
        for (const Version& b : versions) {
            const int order = sign(bw::semver::compare(a, b));
            FUZZ_CHECK(order == -sign(bw::semver::compare(b, a)));
            FUZZ_CHECK((order == 0) == (a == b));
            const int precedence = sign(bw::semver::compare_precedence(a, b));
            FUZZ_CHECK(precedence == -sign(bw::semver::compare_precedence(b, a)));
            FUZZ_CHECK(precedence == 0 || precedence == order);
            for (const Version& c : versions) {
                if (order <= 0 && bw::semver::compare(b, c) <= 0) {
                    FUZZ_CHECK(bw::semver::compare(a, c) <= 0);
                }
            }
        }
    }
    return 0;
}
