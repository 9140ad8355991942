#pragma once

// The parts of an update download that do not touch the network: reading the
// announced length, the text of a refused status, the events sent to the
// page, and the package collected in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace bw::updater {

// A package may not grow beyond this in memory.
inline constexpr std::uint64_t max_package_size = std::uint64_t{1} << 30;
inline constexpr std::string_view package_too_large =
    "The update package is larger than the 1 GiB an update may have";

// The Content-Length value when it is visible ASCII and an unsigned 64-bit
// decimal number; otherwise the length is unknown.
std::optional<std::uint64_t> content_length(std::optional<std::string_view> header_value);

// The status with its standard reason phrase: "404 Not Found".
std::string status_text(long status);
// "`Download request failed with status: 404 Not Found`"
std::string status_failure(long status);

// The download events of the page's channel, tagged by "event".
nlohmann::json started_event(std::optional<std::uint64_t> content_length);
nlohmann::json progress_event(std::uint64_t chunk_length);
nlohmann::json finished_event();

// The package as it arrives: one buffer, sized once from the announced
// length when there is one, refusing to grow beyond `max_package_size`.
class PackageBuffer {
public:
    explicit PackageBuffer(std::optional<std::uint64_t> announced_length,
                           std::uint64_t limit = max_package_size);
    // Fails with `package_too_large` once the bytes would exceed the limit;
    // the buffer is then emptied.
    Result<void> append(std::string_view chunk);
    std::uint64_t size() const { return m_bytes.size(); }
    // Hands the bytes over without copying them.
    std::string take() && { return std::move(m_bytes); }

private:
    std::string m_bytes;
    std::uint64_t m_limit;
};

}  // namespace bw::updater
