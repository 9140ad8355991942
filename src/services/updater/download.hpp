#pragma once

// The parts of an update download that do not touch the network: reading the
// announced length, the text of a refused status, the events sent to the
// page, and the package collected in memory.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace bw::updater {

// A package may not grow beyond this in memory.
inline constexpr std::uint64_t max_package_size = std::uint64_t{1} << 30;
inline constexpr std::string_view package_too_large =
    "The update package is larger than the 1 GiB an update may have";
inline constexpr std::string_view package_out_of_memory =
    "There is not enough memory to hold the update package";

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

// A downloaded package: one block of memory, handed on without copying.
class PackageBytes {
public:
    PackageBytes() = default;
    PackageBytes(PackageBytes&& other) noexcept
        : m_data(std::move(other.m_data)),
          m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)) {}
    PackageBytes& operator=(PackageBytes&& other) noexcept {
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        return *this;
    }

    std::string_view view() const { return {m_data.get(), m_size}; }
    operator std::string_view() const { return view(); }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    // Makes room for `capacity` bytes in all; room that is not written to
    // costs only address space. A large block grows by remapping, without a
    // second copy of the bytes. False when memory runs out.
    bool reserve(std::size_t capacity);
    // Needs room for `bytes` made first.
    void append(std::string_view bytes);
    // Gives back the room beyond the bytes.
    void shrink_to_fit();

private:
    struct Free {
        void operator()(char* data) const { std::free(data); }
    };
    std::unique_ptr<char, Free> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// The package as it arrives: one buffer that never copies what it holds,
// refusing to grow beyond `max_package_size`.
class PackageBuffer {
public:
    explicit PackageBuffer(std::optional<std::uint64_t> announced_length,
                           std::uint64_t limit = max_package_size);
    // Fails with `package_too_large` once the bytes would exceed the limit;
    // the buffer is then emptied.
    Result<void> append(std::string_view chunk);
    std::uint64_t size() const { return m_bytes.size(); }
    // Hands the bytes over without copying them.
    PackageBytes take() && {
        m_bytes.shrink_to_fit();
        return std::move(m_bytes);
    }

private:
    PackageBytes m_bytes;
    std::uint64_t m_limit;
};

}  // namespace bw::updater
