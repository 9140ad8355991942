/*
 * Keeps a locked map from web-view label to the sink that evaluates scripts in that page, handing
 * out copies so callers can use a sink without holding the lock. A copy shares its document
 * counter with the stored entry, so new_document also ends references made through copies.
 */
#include "bridge/page_sink.hpp"

#include <utility>

namespace bw::bridge {

void PageSinks::add(PageSink sink) {
    // new_document dereferences the counter unchecked, so a stored sink must have one.
    if (!sink.documents)
        sink.documents = std::make_shared<std::atomic<std::uint64_t>>(0);
    const std::lock_guard lock(m_mutex);
    // Copied first, because the sink itself is moved in the same call.
    std::string label = sink.webview_label;
    m_sinks.insert_or_assign(std::move(label), std::move(sink));
}

void PageSinks::remove(std::string_view webview_label) {
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_sinks.find(webview_label); it != m_sinks.end()) {
        m_sinks.erase(it);
    }
}

std::optional<PageSink> PageSinks::find(std::string_view webview_label) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_sinks.find(webview_label);
    if (it == m_sinks.end()) {
        return std::nullopt;
    }
    return it->second;
}

void PageSinks::new_document(std::string_view webview_label) {
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_sinks.find(webview_label); it != m_sinks.end()) {
        it->second.documents->fetch_add(1);
    }
}

std::vector<PageSink> PageSinks::all() const {
    const std::lock_guard lock(m_mutex);
    std::vector<PageSink> sinks;
    sinks.reserve(m_sinks.size());
    for (const auto& [label, sink] : m_sinks) {
        sinks.push_back(sink);
    }
    return sinks;
}

}  // namespace bw::bridge
