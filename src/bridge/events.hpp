#pragma once

// Named events from the shell or a page to the page listeners registered
// through the "event" plugin. Emission is thread-safe; delivery is a script
// evaluated in each page that has a matching listener.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatch.hpp"
#include "bridge/page_sink.hpp"
#include "shell/invoke.hpp"
#include "support/result.hpp"

namespace bw::bridge {

inline constexpr std::string_view invalid_event_name_reason =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// ASCII letters, digits, "-", "/", ":" and "_" only.
bool is_valid_event_name(std::string_view name);

// Whom an event is for. Every kind but any and app carries a label.
struct EventTarget {
    enum class Kind { any, any_label, app, window, webview, webview_window };
    Kind kind = Kind::any;
    std::string label;

    bool operator==(const EventTarget&) const = default;
};

// {"kind": "Window", "label": "main"}; the error names the fault.
Result<EventTarget> parse_event_target(const shell::Json& value);
shell::Json to_json(const EventTarget& target);

// Whether a listener registered for `listener` receives an emission to
// `emission`. An "Any" on either side matches everything; otherwise the
// kinds must be compatible (a window emission reaches Window, WebviewWindow
// and AnyLabel listeners; a web-view emission reaches Webview, WebviewWindow
// and AnyLabel listeners; App reaches App) and the labels equal.
bool target_matches(const EventTarget& listener, const EventTarget& emission);

// Events the shell emits about its windows, named with the window event prefix.
enum class WindowEvent {
    resize,
    move,
    close_requested,
    destroyed,
    blur,
    focus,
    scale_change,
    drag_enter,
    drag_over,
    drag_drop,
    drag_leave,
    theme_changed,
};

// "brindlewick://close-requested" and so on.
std::string window_event_name(WindowEvent event);

// Stores the listener record in the page's registry (created when missing).
std::string listen_script(std::string_view event, std::uint32_t event_id, const EventTarget& target,
                          std::uint32_t handler);
// Calls the page's event entry point, when it exists, for these listener ids.
std::string emit_script(std::string_view event, const shell::Json& payload,
                        const std::vector<std::uint32_t>& event_ids);

class Events {
public:
    // `sinks` must outlive this object.
    explicit Events(const PageSinks& sinks);

    // Records a listener of the web view and stores it in its page. Returns
    // the new event id.
    std::uint32_t listen(std::string_view webview_label, std::string_view event,
                         const EventTarget& target, std::uint32_t handler);
    void unlisten(std::string_view webview_label, std::string_view event, std::uint32_t event_id);

    // To every listener of the event in every web view, whatever its target.
    void emit(std::string_view event, const shell::Json& payload) const;
    // To the listeners whose target matches `target`.
    void emit_to(const EventTarget& target, std::string_view event,
                 const shell::Json& payload) const;
    // A built-in window event, emitted to the window's target.
    void emit_window_event(std::string_view window_label, WindowEvent event,
                           const shell::Json& payload) const;

    // Drops every listener of a web view (when it goes away).
    void forget_webview(std::string_view webview_label);

    // The "event" plugin: listen, unlisten, emit, emit_to. The handler refers
    // to this object, which must outlive it.
    CommandHandler plugin_handler();

private:
    struct Listener {
        std::uint32_t id;
        EventTarget target;
        std::uint32_t handler;
    };
    using ByEvent = std::map<std::string, std::vector<Listener>, std::less<>>;

    template <class Matches>
    void deliver(std::string_view event, const shell::Json& payload, Matches matches) const;
    bool handle(shell::Invocation& call);

    const PageSinks& m_sinks;
    std::atomic<std::uint32_t> m_next_event_id{1};
    mutable std::mutex m_mutex;
    std::map<std::string, ByEvent, std::less<>> m_listeners;  // by web-view label
};

}  // namespace bw::bridge
