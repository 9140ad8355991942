#pragma once

// An offered update, as a check found it. The page holds it by resource id
// and names it in the download and install commands. Read-only once made.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/resources.hpp"
#include "services/updater/http_client.hpp"
#include "services/updater/manifest.hpp"
#include "services/updater/rfc3339.hpp"
#include "support/semver.hpp"

namespace bw::updater {

struct Update {
    semver::Version version;
    semver::Version current_version;
    std::optional<rfc3339::DateTime> date;
    std::optional<std::string> notes;
    RawJson raw_json;  // the manifest exactly as the feed sent it
    std::string download_url;
    std::string signature;
    std::vector<std::string> platform_keys;  // what the chosen entry was offered for
    http::HeaderList headers;  // the caller's headers, without the Accept the check adds
    std::optional<std::string> proxy;
    std::filesystem::path bundle_path;
};

class UpdateHandle final : public bridge::Resource {
public:
    explicit UpdateHandle(Update update) : m_update(std::move(update)) {}
    const Update& update() const { return m_update; }

private:
    const Update m_update;
};

}  // namespace bw::updater
