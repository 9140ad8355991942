#include "services/updater/download.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace bw::updater {

std::optional<std::uint64_t> content_length(std::optional<std::string_view> header_value) {
    if (!header_value || header_value->empty()) {
        return std::nullopt;
    }
    std::string_view text = *header_value;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; })) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return length;
}

namespace {

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

}  // namespace

std::string status_text(long status) {
    return std::to_string(status) + " " + std::string(reason_phrase(status));
}

std::string status_failure(long status) {
    return "`Download request failed with status: " + status_text(status) + "`";
}

nlohmann::json started_event(std::optional<std::uint64_t> length) {
    nlohmann::json data = nlohmann::json::object();
    data["contentLength"] = length ? nlohmann::json(*length) : nlohmann::json(nullptr);
    return {{"event", "Started"}, {"data", data}};
}

nlohmann::json progress_event(std::uint64_t chunk_length) {
    return {{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}};
}

nlohmann::json finished_event() {
    return {{"event", "Finished"}};
}

namespace {

// Asks for large pages under the block's whole pages. A package is written
// once from end to end, and filling it page by page costs one fault per
// 4 KiB, which on a virtual machine took longer than receiving the bytes.
// Only advice: where the system says no, the pages stay small.
void advise_large_pages(char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (size < (std::size_t{2} << 20)) {
        return;
    }
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    auto end = begin + size;
    begin = (begin + page - 1) / page * page;
    end = end / page * page;
    if (end > begin) {
        static_cast<void>(madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
    }
#else
    static_cast<void>(data);
    static_cast<void>(size);
#endif
}

}  // namespace

bool PackageBytes::reserve(std::size_t capacity) {
    if (capacity <= m_capacity) {
        return true;
    }
    // realloc moves a large block by remapping its pages (glibc uses
    // mremap(2) for blocks of their own mapping), so the bytes are not held
    // twice while the buffer grows.
    auto* grown = static_cast<char*>(std::realloc(m_data.get(), capacity));
    if (grown == nullptr) {
        return false;
    }
    static_cast<void>(m_data.release());
    m_data.reset(grown);
    m_capacity = capacity;
    advise_large_pages(grown, capacity);
    return true;
}

void PackageBytes::shrink_to_fit() {
    if (m_size == 0) {
        m_data.reset();
        m_capacity = 0;
        return;
    }
    if (m_size < m_capacity) {
        // A large block shrinks where it lies.
        if (auto* shrunk = static_cast<char*>(std::realloc(m_data.get(), m_size))) {
            static_cast<void>(m_data.release());
            m_data.reset(shrunk);
            m_capacity = m_size;
        }
    }
}

void PackageBytes::append(std::string_view bytes) {
    if (!bytes.empty()) {
        std::memcpy(m_data.get() + m_size, bytes.data(), bytes.size());
        m_size += bytes.size();
    }
}

PackageBuffer::PackageBuffer(std::optional<std::uint64_t> announced_length, std::uint64_t limit)
    : m_limit(limit) {
    // Room for the largest package allowed is only address space: a page
    // becomes memory in use when bytes are written to it. So the bytes are
    // never moved or copied, whatever length the server announced or left
    // out, and the block can take large pages from the start. Where the
    // system gives no such room, the buffer starts from the announced length
    // and grows.
    if (!m_bytes.reserve(static_cast<std::size_t>(m_limit)) && announced_length) {
        static_cast<void>(
            m_bytes.reserve(static_cast<std::size_t>(std::min(*announced_length, m_limit))));
    }
}

Result<void> PackageBuffer::append(std::string_view chunk) {
    if (chunk.size() > m_limit - m_bytes.size()) {
        m_bytes = PackageBytes();
        return make_error(std::string(package_too_large));
    }
    const std::uint64_t needed = m_bytes.size() + chunk.size();
    if (needed > m_bytes.capacity()) {
        const std::uint64_t doubled = std::uint64_t{m_bytes.capacity()} * 2;
        const std::uint64_t grown =
            std::min(std::max({needed, doubled, std::uint64_t{1} << 16}), m_limit);
        if (!m_bytes.reserve(static_cast<std::size_t>(grown))) {
            m_bytes = PackageBytes();
            return make_error(std::string(package_out_of_memory));
        }
    }
    m_bytes.append(chunk);
    return success();
}

}  // namespace bw::updater
