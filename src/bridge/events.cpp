/*
 * Records which page callbacks listen to which events and delivers events to them by running
 * scripts in their web views. A listener exists twice under one id: as a record guarded by
 * m_mutex, which decides who gets an event, and as an entry in a registry object on the page's
 * window, which holds the callback id. Page commands come in through handle(), which checks their
 * arguments before calling listen, unlisten, emit or emit_to. Both ways of emitting end in
 * deliver(), which picks the ids under the lock and runs the scripts after releasing it.
 */
#include "bridge/events.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "bridge/names.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/response.hpp"

namespace bw::bridge {

namespace {

using shell::Json;
using Kind = EventTarget::Kind;

constexpr std::string_view registry_name = "__internal_unstable_listeners_object_id__";
constexpr std::string_view entry_point_name = "__internal_unstable_listeners_function_id__";

struct KindName {
    Kind kind;
    std::string_view name;
};
// Read in both directions, by parse_event_target and to_json. Each Kind needs a row: to_json uses
// the row it finds without checking that there is one.
constexpr std::array<KindName, 6> kind_names{{
    {Kind::any, "Any"},
    {Kind::any_label, "AnyLabel"},
    {Kind::app, "App"},
    {Kind::window, "Window"},
    {Kind::webview, "Webview"},
    {Kind::webview_window, "WebviewWindow"},
}};

// Decides both whether a label is demanded when parsing and whether one is written, so the two
// directions stay in step.
bool has_label(Kind kind) {
    return kind != Kind::any && kind != Kind::app;
}

std::string literal(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool kind_in(Kind kind, std::initializer_list<Kind> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

// Only ASCII letters, digits and the four signs pass, so "tab/opened:1" is valid while "a b" and
// "a.b" are not. An empty name passes too, since all_of is true for an empty range.
bool is_valid_event_name(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

// {"kind":"Window","label":"main"} becomes a window target with label "main". For "Any" and "App"
// a label in the input is ignored, and the target's own stays empty.
Result<EventTarget> parse_event_target(const Json& value) {
    if (!value.is_object()) {
        return make_error("invalid event target: expected an object, found " +
                          std::string(value.type_name()));
    }
    const auto kind = value.find("kind");
    if (kind == value.end()) {
        return make_error("missing field `kind`");
    }
    // Null when `kind` is not a string; no row matches then, and the error names the JSON type
    // instead of the value. So 7 is reported as number, and an unknown text is quoted as it came.
    const auto* kind_text = kind->get_ptr<const std::string*>();
    const auto known = std::find_if(kind_names.begin(), kind_names.end(), [&](const KindName& k) {
        return kind_text != nullptr && *kind_text == k.name;
    });
    if (known == kind_names.end()) {
        const std::string found = kind_text ? literal(*kind) : std::string(kind->type_name());
        return make_error("unknown event target kind " + found +
                          ", expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
                          "`WebviewWindow`");
    }
    EventTarget target;
    target.kind = known->kind;
    if (has_label(target.kind)) {
        const auto label = value.find("label");
        if (label == value.end()) {
            return make_error("missing field `label`");
        }
        if (!label->is_string()) {
            return make_error("invalid event target label: expected a string, found " +
                              std::string(label->type_name()));
        }
        target.label = label->get<std::string>();
    }
    return target;
}

Json to_json(const EventTarget& target) {
    const auto known = std::find_if(kind_names.begin(), kind_names.end(),
                                    [&](const KindName& k) { return k.kind == target.kind; });
    Json json = {{"kind", std::string(known->name)}};
    if (has_label(target.kind)) {
        json["label"] = target.label;
    }
    return json;
}

// Tells whether a listener registered for `listener` gets an event sent to `emission`. The order
// of the tests matters: "any" on either side wins first, then "app" matches only "app", and only
// after that are labels compared, since those two kinds carry none.
bool target_matches(const EventTarget& listener, const EventTarget& emission) {
    if (listener.kind == Kind::any || emission.kind == Kind::any) {
        return true;
    }
    if (emission.kind == Kind::app || listener.kind == Kind::app) {
        return emission.kind == listener.kind;
    }
    if (listener.label != emission.label) {
        return false;
    }
    // The labels are equal from here on, so only the kinds decide. An event for window "main"
    // reaches window, webview_window and any_label listeners of "main", but not a webview
    // listener, which hears only events sent to a web view.
    switch (emission.kind) {
        case Kind::any_label:
            return true;
        case Kind::window:
            return kind_in(listener.kind, {Kind::window, Kind::webview_window, Kind::any_label});
        case Kind::webview:
            return kind_in(listener.kind, {Kind::webview, Kind::webview_window, Kind::any_label});
        case Kind::webview_window:
            // A webview_window is both window and web view, so listeners of every labelled kind
            // with this label match.
            return true;
        case Kind::any:
        case Kind::app:
            break;
    }
    return false;
}

std::string window_event_name(WindowEvent event) {
    std::string_view name;
    // There is no default case, so a compiler that warns about unhandled enumerators will point
    // out a new event; without a case here it would get the bare prefix as its name.
    switch (event) {
        case WindowEvent::resize:
            name = "resize";
            break;
        case WindowEvent::move:
            name = "move";
            break;
        case WindowEvent::close_requested:
            name = "close-requested";
            break;
        case WindowEvent::destroyed:
            name = "destroyed";
            break;
        case WindowEvent::blur:
            name = "blur";
            break;
        case WindowEvent::focus:
            name = "focus";
            break;
        case WindowEvent::scale_change:
            name = "scale-change";
            break;
        case WindowEvent::drag_enter:
            name = "drag-enter";
            break;
        case WindowEvent::drag_over:
            name = "drag-over";
            break;
        case WindowEvent::drag_drop:
            name = "drag-drop";
            break;
        case WindowEvent::drag_leave:
            name = "drag-leave";
            break;
        case WindowEvent::theme_changed:
            name = "theme-changed";
            break;
    }
    return std::string(names::window_event_prefix) + std::string(name);
}

std::string listen_script(std::string_view event, std::uint32_t event_id, const EventTarget& target,
                          std::uint32_t handler) {
    // Builds registry[event][id] = {target, handlerId} on the window, creating the outer levels on
    // first use. The objects have no prototype because names such as "constructor" are valid
    // events: on an ordinary object the lookup would find the inherited member and the event's own
    // table would never be made. Event tables and entries are configurable so that they can be
    // deleted or defined again later, which defineProperty forbids by default.
    static constexpr std::string_view script = R"js((function () {
  var registry = window[__TEMPLATE_registry__];
  if (registry === undefined) {
    registry = Object.create(null);
    Object.defineProperty(window, __TEMPLATE_registry__, { value: registry });
  }
  var event = __TEMPLATE_event__;
  if (registry[event] === undefined) {
    Object.defineProperty(registry, event, { value: Object.create(null), configurable: true });
  }
  Object.defineProperty(registry[event], __TEMPLATE_event_id__, {
    value: __TEMPLATE_record__,
    configurable: true,
  });
})();)js";
    return fill_template(script,
                         {{"registry", std::string(registry_name)},
                          {"event", std::string(event)},
                          {"event_id", event_id},
                          {"record", {{"target", to_json(target)}, {"handlerId", handler}}}});
}

std::string emit_script(std::string_view event, const Json& payload,
                        const std::vector<std::uint32_t>& event_ids) {
    // A page without the delivery function, such as one whose scripts have not set it up, skips
    // the event silently instead of raising an error.
    static constexpr std::string_view script = R"js((function () {
  var deliver = window[__TEMPLATE_entry_point__];
  if (typeof deliver === 'function') {
    deliver(__TEMPLATE_event__, __TEMPLATE_ids__);
  }
})();)js";
    // The page gets the event object once, with the list of listener ids, so the payload is not
    // repeated for each listener.
    return fill_template(script, {{"entry_point", std::string(entry_point_name)},
                                  {"event", {{"event", std::string(event)}, {"payload", payload}}},
                                  {"ids", event_ids}});
}

Events::Events(const PageSinks& sinks) : m_sinks(sinks) {}

std::uint32_t Events::listen(std::string_view webview_label, std::string_view event,
                             const EventTarget& target, std::uint32_t handler) {
    // One counter serves all web views and events, so an id names one listener across the whole
    // store.
    const std::uint32_t id = m_next_event_id.fetch_add(1);
    {
        // The lock covers only the record and is released before the script runs. `eval` is
        // outside code, and if it led back into this object on the same thread, the mutex, which
        // is not recursive, would block for good.
        const std::lock_guard lock(m_mutex);
        auto webview = m_listeners.find(webview_label);
        if (webview == m_listeners.end()) {
            webview = m_listeners.emplace(std::string(webview_label), ByEvent{}).first;
        }
        auto listeners = webview->second.find(event);
        if (listeners == webview->second.end()) {
            listeners = webview->second.emplace(std::string(event), std::vector<Listener>{}).first;
        }
        listeners->second.push_back(Listener{id, target, handler});
    }
    // The record is kept even if the web view has no sink now, and the caller gets an id either
    // way; the page entry is simply not made.
    if (const auto sink = m_sinks.find(webview_label); sink && sink->eval) {
        sink->eval(listen_script(event, id, target, handler));
    }
    return id;
}

void Events::unlisten(std::string_view webview_label, std::string_view event,
                      std::uint32_t event_id) {
    // The search covers only the given web view and event, so an id that belongs to another page
    // or event removes nothing. Unknown ids are ignored. Only the record here is removed; no
    // script goes to the page.
    const std::lock_guard lock(m_mutex);
    const auto webview = m_listeners.find(webview_label);
    if (webview == m_listeners.end()) {
        return;
    }
    const auto listeners = webview->second.find(event);
    if (listeners == webview->second.end()) {
        return;
    }
    std::erase_if(listeners->second, [&](const Listener& l) { return l.id == event_id; });
    if (listeners->second.empty()) {
        // Event names come from pages, so a name without listeners is dropped to keep the map from
        // growing with every name once used.
        webview->second.erase(listeners);
    }
}

template <class Matches>
void Events::deliver(std::string_view event, const Json& payload, Matches matches) const {
    // Labels and ids are copied so that the scripts can run without the lock. A listener removed
    // between the two steps can therefore still have its id sent to the page.
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> deliveries;
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& [webview, by_event] : m_listeners) {
            const auto listeners = by_event.find(event);
            if (listeners == by_event.end()) {
                continue;
            }
            std::vector<std::uint32_t> ids;
            for (const Listener& listener : listeners->second) {
                if (matches(listener.target)) {
                    ids.push_back(listener.id);
                }
            }
            // A web view without a matching listener gets no script at all.
            if (!ids.empty()) {
                deliveries.emplace_back(webview, std::move(ids));
            }
        }
    }
    for (const auto& [webview, ids] : deliveries) {
        if (const auto sink = m_sinks.find(webview); sink && sink->eval) {
            sink->eval(emit_script(event, payload, ids));
        }
    }
}

void Events::emit(std::string_view event, const Json& payload) const {
    // Every listener of the event gets it, whatever target it registered for; targets count only
    // in emit_to.
    deliver(event, payload, [](const EventTarget&) { return true; });
}

void Events::emit_to(const EventTarget& target, std::string_view event, const Json& payload) const {
    deliver(event, payload,
            [&](const EventTarget& listener) { return target_matches(listener, target); });
}

void Events::emit_window_event(std::string_view window_label, WindowEvent event,
                               const Json& payload) const {
    // Sent as a window target, so web views in other windows hear it only through listeners of
    // kind "any".
    emit_to(EventTarget{Kind::window, std::string(window_label)}, window_event_name(event),
            payload);
}

// Drops all of a web view's records at once. Its ids live in the page's window object, so records
// kept past that page would have events sent to a registry that no longer holds them.
void Events::forget_webview(std::string_view webview_label) {
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_listeners.find(webview_label); it != m_listeners.end()) {
        m_listeners.erase(it);
    }
}

CommandHandler Events::plugin_handler() {
    // The handler refers to this object, which must outlive every store or call that holds the
    // handler.
    return [this](shell::Invocation& call) { return handle(call); };
}

bool Events::handle(shell::Invocation& call) {
    const std::string& command = call.command;
    if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") {
        // Nothing has been answered yet, as a false return requires; the dispatcher then reports
        // the command as not found.
        return false;
    }
    const shell::Args args(call);
    auto fail = [&](const Error& error) {
        call.respond(shell::InvokeResponse::fail(error.message));
    };

    std::optional<EventTarget> target;
    // Answers the call itself on failure, so a caller that gets false must return true without
    // answering again.
    auto read_target = [&]() -> bool {
        auto value = args.required<Json>("target");
        if (!value) {
            fail(value.error());
            return false;
        }
        auto parsed = parse_event_target(*value);
        if (!parsed) {
            fail(args.invalid("target", parsed.error().message));
            return false;
        }
        target = std::move(*parsed);
        return true;
    };
    // For emit_to the target is read before the event name, for listen after it. This order
    // decides which error a page sees when several arguments are wrong: emit_to without any
    // arguments reports the target, listen the event.
    if (command == "emit_to" && !read_target()) {
        return true;
    }

    auto event = args.required<std::string>("event");
    if (!event) {
        fail(event.error());
        return true;
    }
    if (!is_valid_event_name(*event)) {
        fail(args.invalid("event", invalid_event_name_reason));
        return true;
    }

    if (command == "listen") {
        if (!read_target()) {
            return true;
        }
        auto handler = args.required<std::uint32_t>("handler");
        if (!handler) {
            fail(handler.error());
            return true;
        }
        // The web view is taken from the call and not from the arguments, so a page can add
        // listeners only to itself. listen() passes the registry script to the sink before the
        // answer with the id goes out.
        const std::uint32_t id = listen(call.webview_label, *event, *target, *handler);
        call.respond(shell::InvokeResponse::ok(id));
        return true;
    }
    if (command == "unlisten") {
        auto event_id = args.required<std::uint32_t>("eventId");
        if (!event_id) {
            fail(event_id.error());
            return true;
        }
        unlisten(call.webview_label, *event, *event_id);
        // Also answered when no such listener exists, so removing one twice is not an error for
        // the page.
        call.respond(shell::InvokeResponse::ok(nullptr));
        return true;
    }

    auto payload = args.optional<Json>("payload");
    if (!payload) {
        fail(payload.error());
        return true;
    }
    // A payload left out is delivered as null.
    const Json value = payload->value_or(Json());
    if (command == "emit") {
        emit(*event, value);
    } else {
        // `target` is set here: only emit_to gets this far besides emit, and a failed read_target
        // has already returned above.
        emit_to(*target, *event, value);
    }
    call.respond(shell::InvokeResponse::ok(nullptr));
    return true;
}

}  // namespace bw::bridge
