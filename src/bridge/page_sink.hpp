#pragma once

// The way back into pages: one sink per web view that can evaluate a script
// in its page. The platform layer fills the registry as web views come and go.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw::bridge {

// Evaluates a script in the web view's current page. `eval` may be called from
// any thread and after the web view is gone; it then does nothing.
using EvalScript = std::function<void(std::string script)>;

// One document of a web view's main frame. What is kept for a page (stored
// channel values, streams) names the document it is for, and is dropped once
// that document is no longer the current one. A reference made without a
// counter stands for whatever document is current. Thread-safe.
class DocumentRef {
public:
    DocumentRef() = default;
    DocumentRef(std::string webview_label,
                std::shared_ptr<const std::atomic<std::uint64_t>> counter)
        : m_webview_label(std::move(webview_label)),
          m_counter(std::move(counter)),
          m_number(m_counter ? m_counter->load() : 0) {}

    const std::string& webview_label() const { return m_webview_label; }
    bool current() const { return !m_counter || m_counter->load() == m_number; }

private:
    std::string m_webview_label;
    std::shared_ptr<const std::atomic<std::uint64_t>> m_counter;
    std::uint64_t m_number = 0;
};

struct PageSink {
    std::string window_label;
    std::string webview_label;
    EvalScript eval;
    // Counts the main frame's documents; made by the registry.
    std::shared_ptr<std::atomic<std::uint64_t>> documents;

    DocumentRef current_document() const { return {webview_label, documents}; }
};

// Sinks by web-view label. Thread-safe; lookups copy the sink out.
class PageSinks {
public:
    // Replaces a sink with the same web-view label.
    void add(PageSink sink);
    void remove(std::string_view webview_label);
    std::optional<PageSink> find(std::string_view webview_label) const;
    std::vector<PageSink> all() const;
    // The web view's main frame has a new document: references to the old
    // one are no longer current.
    void new_document(std::string_view webview_label);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, PageSink, std::less<>> m_sinks;
};

}  // namespace bw::bridge
