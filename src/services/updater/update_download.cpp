/*
 * Fetches an update's package over HTTP into memory and hands it back only after its signature and
 * signed comment fit the offer. Options read from the command's arguments are merged with the
 * update's own URL, headers and proxy into one request. Two hooks then run during the transfer:
 * one fills the buffer or stops with an error, the other reports progress. They share local state
 * with the function that set them up, so they must not outlive that call.
 */
#include "services/updater/update_download.hpp"

#include <algorithm>
#include <utility>

#include "services/updater/check.hpp"
#include "services/updater/download.hpp"
#include "services/updater/signature.hpp"

namespace bw::updater {

namespace {

bool success_status(long status) {
    return status >= 200 && status < 300;
}

// The view returned points into `headers`, so it must not be kept longer than the list. With
// duplicate names the first wins.
std::optional<std::string_view> header_value(const http::HeaderList& headers,
                                             std::string_view name) {
    for (const auto& [key, value] : headers) {
        // Setting bit 0x20 folds ASCII case: 'C' (0x43) and 'c' (0x63) both become 0x63.
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(),
                       [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

}  // namespace

PackageOrigin origin_of(const Update& update) {
    return {update.signature, Offer{update.version.to_string(), update.platform_keys}};
}

Result<DownloadOptions> read_download_options(const shell::Args& args) {
    auto given = args.optional<shell::Json>("headers");
    if (!given) {
        return given.error();
    }
    // The check reads headers and timeout the same way; its other options
    // are not arguments of a download.
    auto common = read_check_options(args);
    if (!common) {
        return common.error();
    }
    DownloadOptions options;
    // Left unset when the argument is absent, so that `download_request` falls back to the
    // update's headers; a given list, even an empty one, replaces them whole.
    if (*given) {
        options.headers = std::move(common->headers);
    }
    options.timeout = common->timeout;
    return options;
}

http::Request download_request(const Update& update, const DownloadOptions& options) {
    http::Request request;
    request.url = update.download_url;
    request.headers = options.headers ? *options.headers : update.headers;
    if (!http::has_header(request.headers, "Accept")) {
        request.headers.emplace_back("Accept", "application/octet-stream");
    }
    request.timeout = options.timeout;
    request.proxy = update.proxy;
    request.max_body = max_package_size;
    request.stall_limit = std::chrono::seconds(30);
    return request;
}

Result<PackageBytes> download_package(const Update& update, const DownloadOptions& options,
                                      const std::string& pubkey,
                                      const std::function<void(const nlohmann::json&)>& send,
                                      const std::atomic<bool>* cancelled) {
    std::optional<PackageBuffer> package;
    std::optional<std::uint64_t> announced;
    std::optional<Error> refused;
    http::Hooks hooks;
    hooks.cancelled = cancelled;
    hooks.on_body = [&](const http::Response& head, std::string_view bytes) {
        if (!success_status(head.status)) {
            // Kept outside the hook because returning false only stops the transfer; it is looked
            // at before the response, so this text is the one reported.
            refused = make_error(status_failure(head.status));
            return false;
        }
        if (!package) {
            announced = content_length(header_value(head.headers, "Content-Length"));
            package.emplace(announced);
        }
        if (auto appended = package->append(bytes); !appended) {
            refused = appended.error();
            return false;
        }
        return true;
    };
    // A chunk is what one read of the connection brought, so the page hears
    // of every byte once, in as few events as the transfer's pace allows.
    bool started = false;
    hooks.on_chunk = [&](const http::Response&, std::uint64_t chunk_length) {
        // `std::exchange` yields the old value, so chunks of 1000 and 500 bytes send started,
        // progress 1000, progress 500.
        if (!std::exchange(started, true))
            send(started_event(announced));
        send(progress_event(chunk_length));
    };

    auto response = http::get(download_request(update, options), hooks);
    if (refused) {
        return *refused;
    }
    if (!response) {
        return response.error();
    }
    // A response without a body never reaches the status check in `on_body`.
    if (!success_status(response->status)) {
        return make_error(status_failure(response->status));
    }
    // Marks the end of the transfer only; verification can still fail after it.
    send(finished_event());

    // No buffer exists when no body arrived; the empty package is still verified.
    PackageBytes bytes = package ? std::move(*package).take() : PackageBytes();
    if (auto verified =
            verify_offered_package(bytes, update.signature, pubkey, origin_of(update).offer);
        !verified) {
        return verified.error();
    }
    return bytes;
}

}  // namespace bw::updater
