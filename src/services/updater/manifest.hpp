#pragma once

// The update manifest that the update feed serves: the offered version, its
// notes and date, and where to get the package, either for one platform
// (the dynamic form) or for several under platform keys (the static form).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/updater/rfc3339.hpp"
#include "support/result.hpp"
#include "support/semver.hpp"

namespace bw::updater {

// JSON that keeps its members in the order they were read.
using RawJson = nlohmann::ordered_json;

struct PlatformEntry {
    std::string url;  // normalised URL text
    std::string signature;

    bool operator==(const PlatformEntry&) const = default;
};

struct Manifest {
    semver::Version version;
    std::optional<std::string> notes;
    std::optional<rfc3339::DateTime> pub_date;
    // The static form's entries by platform key; nothing for the dynamic form.
    std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
    // The dynamic form's own entry; nothing for the static form.
    std::optional<PlatformEntry> entry;
};

// Reads a manifest. Member names are matched exactly and unknown members are
// ignored; a missing or mistyped member fails with a message naming it.
Result<Manifest> read_manifest(const RawJson& value);

// Reads the feed's body as JSON. Fails with the reader's message (without
// the text it stopped at) or when the nesting is deeper than `max_depth`.
Result<RawJson> parse_json(std::string_view body, int max_depth = 128);

}  // namespace bw::updater
