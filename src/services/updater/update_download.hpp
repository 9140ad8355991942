#pragma once

// The updater's `download`, `install` and `download_and_install` commands:
// fetching the package an update handle names, with progress over the page's
// channel, checking its signature, and installing it over the bundle.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/resources.hpp"
#include "services/updater/download.hpp"
#include "services/updater/http_client.hpp"
#include "services/updater/install.hpp"
#include "services/updater/update.hpp"
#include "shell/invoke.hpp"
#include "support/result.hpp"

namespace bw::updater {

// What the feed offered an update's package as, and the signature it was
// verified with: the administrator step checks both again.
PackageOrigin origin_of(const Update& update);

// A verified package, held in the page's resource table until installed,
// with the signature and offer it was verified against.
class DownloadedBytes final : public bridge::Resource {
public:
    DownloadedBytes(PackageBytes bytes, PackageOrigin origin)
        : m_bytes(std::move(bytes)), m_origin(std::move(origin)) {}
    std::string_view bytes() const { return m_bytes; }
    const PackageOrigin& origin() const { return m_origin; }

private:
    const PackageBytes m_bytes;
    const PackageOrigin m_origin;
};

struct DownloadOptions {
    std::optional<http::HeaderList> headers;  // replace the handle's when given
    std::optional<std::chrono::milliseconds> timeout;
};

// Reads "headers" and "timeout" of `download` and `download_and_install`.
Result<DownloadOptions> read_download_options(const shell::Args& args);

// The request a download sends for `update`.
http::Request download_request(const Update& update, const DownloadOptions& options);

// Downloads the package, sending the download events to `send`, and checks
// its signature with `pubkey` and its signed comment against the offer. The
// package is kept in one buffer in memory.
Result<PackageBytes> download_package(const Update& update, const DownloadOptions& options,
                                      const std::string& pubkey,
                                      const std::function<void(const nlohmann::json&)>& send,
                                      const std::atomic<bool>* cancelled = nullptr);

}  // namespace bw::updater
