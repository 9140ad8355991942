#pragma once

// The way back into pages: one sink per web view that can evaluate a script
// in its page. The platform layer fills the registry as web views come and go.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw::bridge {

// Evaluates a script in the web view's current page. `eval` may be called from
// any thread and after the web view is gone; it then does nothing.
using EvalScript = std::function<void(std::string script)>;

struct PageSink {
    std::string window_label;
    std::string webview_label;
    EvalScript eval;
};

// Sinks by web-view label. Thread-safe; lookups copy the sink out.
class PageSinks {
public:
    // Replaces a sink with the same web-view label.
    void add(PageSink sink);
    void remove(std::string_view webview_label);
    std::optional<PageSink> find(std::string_view webview_label) const;
    std::vector<PageSink> all() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, PageSink, std::less<>> m_sinks;
};

}  // namespace bw::bridge
