#include "services/updater/download.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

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

// Asks for large pages under the buffer's whole pages. A package is written
// once from end to end, and filling it page by page costs one fault per
// 4 KiB, which on a virtual machine took longer than receiving the bytes.
// Only advice: where the system says no, the pages stay small.
void advise_large_pages(std::string& bytes) {
#ifdef MADV_HUGEPAGE
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (bytes.capacity() < (std::size_t{2} << 20)) {
        return;
    }
    auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    auto end = begin + bytes.capacity();
    begin = (begin + page - 1) / page * page;
    end = end / page * page;
    if (end > begin) {
        static_cast<void>(madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
    }
#else
    static_cast<void>(bytes);
#endif
}

}  // namespace

PackageBuffer::PackageBuffer(std::optional<std::uint64_t> announced_length, std::uint64_t limit)
    : m_limit(limit) {
    // A lying length costs no more than the limit; a short one only means
    // one growth later.
    if (announced_length) {
        m_bytes.reserve(static_cast<std::size_t>(std::min(*announced_length, m_limit)));
        advise_large_pages(m_bytes);
    }
}

Result<void> PackageBuffer::append(std::string_view chunk) {
    if (chunk.size() > m_limit - m_bytes.size()) {
        std::string().swap(m_bytes);
        return make_error(std::string(package_too_large));
    }
    const std::size_t capacity = m_bytes.capacity();
    m_bytes.append(chunk);
    if (m_bytes.capacity() != capacity) {
        advise_large_pages(m_bytes);
    }
    return success();
}

}  // namespace bw::updater
