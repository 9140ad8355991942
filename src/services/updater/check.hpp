#pragma once

// The update check: asks each endpoint of the update feed in turn for the
// manifest, decides whether the version it offers is wanted and picks the
// package for this platform.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/updater/http_client.hpp"
#include "services/updater/manifest.hpp"
#include "services/updater/update.hpp"
#include "shell/invoke.hpp"
#include "support/result.hpp"
#include "support/semver.hpp"

namespace bw::updater {

inline constexpr std::string_view no_endpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view no_valid_release =
    "Could not fetch a valid release JSON from the remote";

struct CheckOptions {
    http::HeaderList headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;  // a parsed URL's text
    std::optional<std::string> target;
    bool allow_downgrades = false;
};

// Reads the options of `check` ("headers", "timeout", "proxy", "target",
// "allowDowngrades") from the command's arguments.
Result<CheckOptions> read_check_options(const shell::Args& args);

// The processor the shell is built for, by the names the feed uses.
Result<std::string> build_arch();

// The current version's text for an address: control characters and "+"
// are percent-encoded, nothing else.
std::string encode_version(std::string_view version);

struct TemplateValues {
    std::string current_version;  // already encoded
    std::string target;
    std::string arch;
    std::string bundle_type;
};
// Replaces the placeholders "{{current_version}}", "{{target}}", "{{arch}}"
// and "{{bundle_type}}", percent-encoded braces first, then literal ones.
std::string fill_endpoint(std::string_view endpoint, const TemplateValues& values);

// Whether the offered version is wanted over the current one.
bool update_wanted(const semver::Version& offered, const semver::Version& current,
                   bool allow_downgrades);

// The platform keys tried, in order: just the target when one was given,
// otherwise target-arch-bundle_type and then target-arch.
std::vector<std::string> platform_keys(const std::string& target, const std::string& arch,
                                       const std::string& bundle_type, bool target_given);

// The platform keys the chosen entry stands for: the first of `keys` that a
// static manifest holds, or all of them for a dynamic manifest, which
// answers for this platform whatever its key.
std::vector<std::string> offered_platform_keys(const Manifest& manifest,
                                               const std::vector<std::string>& keys);

// The package for this platform from a manifest of either form.
Result<PlatformEntry> select_platform(const Manifest& manifest,
                                      const std::vector<std::string>& keys, bool target_given);

// What a check needs beyond its options.
struct CheckEnvironment {
    std::vector<std::string> endpoints;
    semver::Version current_version;
    std::string default_target = "linux";
    std::string bundle_type = "app";
    std::function<Result<std::filesystem::path>()> bundle_path;
    std::function<Result<std::string>()> arch = build_arch;
    const std::atomic<bool>* cancelled = nullptr;
};

// Runs a check; nothing when there is no wanted update. Blocks on the network.
Result<std::optional<Update>> check(const CheckEnvironment& environment,
                                    const CheckOptions& options);

// The answer to the page: rid, currentVersion, version, date, body, rawJson,
// in this order.
Result<RawJson> check_result(std::uint32_t rid, const Update& update);

}  // namespace bw::updater
