/*
 * Builds the scripts injected into pages from JavaScript templates embedded in the binary.
 * template_values gathers the per-page options and the shared names into one map, and
 * fill_template writes them into each template as JSON literals, so page and native code use the
 * same identifiers. page_scripts returns the ordered list for the page, while message_world_script
 * fills its own template from the same map. origin_guarded is independent of the templates: it
 * wraps any script in a check of the page's location.
 */
#include "bridge/page_scripts.hpp"

#include <cstddef>

#include "bridge/handlers.hpp"
#include "bridge/names.hpp"

namespace bw::embedded {
// The array bounds are unknown here, so sizeof cannot be used; each text comes with its own size,
// and nothing relies on a terminating zero.
extern const unsigned char bridge_js_core[];
extern const std::size_t bridge_js_core_size;
extern const unsigned char bridge_js_transport[];
extern const std::size_t bridge_js_transport_size;
extern const unsigned char bridge_js_events[];
extern const std::size_t bridge_js_events_size;
extern const unsigned char bridge_js_channel[];
extern const std::size_t bridge_js_channel_size;
extern const unsigned char bridge_js_path[];
extern const std::size_t bridge_js_path_size;
extern const unsigned char bridge_js_drag[];
extern const std::size_t bridge_js_drag_size;
extern const unsigned char bridge_js_zoom[];
extern const std::size_t bridge_js_zoom_size;
extern const unsigned char bridge_js_message_world[];
extern const std::size_t bridge_js_message_world_size;
}  // namespace bw::embedded

namespace bw::bridge {
namespace {

constexpr std::string_view placeholder_prefix = "__TEMPLATE_";
constexpr std::string_view placeholder_suffix = "__";

std::string_view embedded_text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Underscore counts as a name character, so a scanned run takes in the closing suffix too.
// Capitals end the run.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The keys are the names written between the placeholder prefix and suffix; a renamed key leaves
// its placeholder unfilled in the script. max_message_text passes on the native body limit as a
// number, so the page sees the same bound as the scheme transport.
std::map<std::string, nlohmann::json> template_values(const PageScriptOptions& options) {
    namespace n = names;
    auto text = [](std::string_view value) { return nlohmann::json(std::string(value)); };
    return {
        {"invoke_key", options.invoke_key},
        {"os_name", options.os_name},
        {"freeze_prototype", options.freeze_prototype},
        {"webview_label", options.webview_label},
        {"bridge_object", text(n::bridge_object)},
        {"event_object", text(n::event_object)},
        {"shell_flag", text(n::shell_flag)},
        {"pattern_property", text(n::pattern_property)},
        {"serialize_hook", text(n::serialize_hook)},
        {"invoke_key_field", text(n::invoke_key_field)},
        {"reply_field", text(n::reply_field)},
        {"callback_header", text(n::callback_header)},
        {"error_header", text(n::error_header)},
        {"invoke_key_header", text(n::invoke_key_header)},
        {"response_status_header", text(n::response_status_header)},
        {"channel_id_header", text(n::channel_id_header)},
        {"channel_plugin", text(n::channel_plugin)},
        {"channel_fetch_command", text(n::channel_fetch_command)},
        {"window_event_prefix", text(n::window_event_prefix)},
        {"asset_scheme", text(n::asset_scheme)},
        {"asset_host", text(n::asset_host)},
        {"ipc_scheme", text(n::ipc_scheme)},
        {"ipc_handler", text(n::ipc_handler)},
        {"message_request_event", text(n::message_request_event)},
        {"message_reply_event", text(n::message_reply_event)},
        {"max_message_text", max_request_body},
    };
}

}  // namespace

// With os_name set to "linux", the text a=__TEMPLATE_os_name__; matches at 2, the name begins at
// 13 and the run os_name__ ends at 22. The output is a="linux"; with the quotes supplied by the
// JSON dump, so templates must not add their own. The search runs over the input, so placeholder
// text inside a value is not expanded.
std::string fill_template(std::string_view text,
                          const std::map<std::string, nlohmann::json>& values) {
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (std::size_t at = text.find(placeholder_prefix); at != std::string_view::npos;
         at = text.find(placeholder_prefix, at + 1)) {
        const std::size_t name_begin = at + placeholder_prefix.size();
        std::size_t end = name_begin;
        while (end < text.size() && is_name_char(text[end])) {
            ++end;
        }
        const std::string_view run = text.substr(name_begin, end - name_begin);
        // Rejects an empty name and a run without the closing suffix, such as os_name__x. Since
        // done stays put, the text is later copied unchanged.
        if (run.size() <= placeholder_suffix.size() || !run.ends_with(placeholder_suffix)) {
            continue;
        }
        const auto value =
            values.find(std::string(run.substr(0, run.size() - placeholder_suffix.size())));
        // Unknown names are likewise left in the output as written.
        if (value == values.end()) {
            continue;
        }
        // Copies the plain text since the last replacement. The replace handler in the dump below
        // substitutes malformed UTF-8, where the default handler would throw.
        out.append(text.substr(done, at - done));
        // ASCII-only output keeps line and paragraph separators out of the script.
        out += value->second.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
        done = end;
    }
    out.append(text.substr(done));
    return out;
}

// Order matters to whoever injects the list: the core script comes first, zoom follows the other
// built-in scripts when enabled, and the extra scripts come last. Extra scripts are appended as
// given, without placeholder filling.
std::vector<std::string> page_scripts(const PageScriptOptions& options) {
    namespace e = bw::embedded;
    const auto values = template_values(options);
    std::vector<std::string_view> templates = {
        embedded_text(e::bridge_js_core, e::bridge_js_core_size),
        embedded_text(e::bridge_js_transport, e::bridge_js_transport_size),
        embedded_text(e::bridge_js_events, e::bridge_js_events_size),
        embedded_text(e::bridge_js_channel, e::bridge_js_channel_size),
        embedded_text(e::bridge_js_path, e::bridge_js_path_size),
        embedded_text(e::bridge_js_drag, e::bridge_js_drag_size),
    };
    if (options.zoom_hotkeys) {
        templates.push_back(embedded_text(e::bridge_js_zoom, e::bridge_js_zoom_size));
    }

    std::vector<std::string> scripts;
    scripts.reserve(templates.size() + options.extra_scripts.size());
    for (const auto text : templates) {
        scripts.push_back(fill_template(text, values));
    }
    scripts.insert(scripts.end(), options.extra_scripts.begin(), options.extra_scripts.end());
    return scripts;
}

std::string message_world_script(const PageScriptOptions& options) {
    return fill_template(embedded_text(bw::embedded::bridge_js_message_world,
                                       bw::embedded::bridge_js_message_world_size),
                         template_values(options));
}

// Schemes {"brindlewick-app"} with no origins give if ([].includes(location.origin) ||
// ["brindlewick-app:"].includes(location.protocol)). With both lists empty the script never runs.
// Inside the block, top-level let, const and class declarations become local to it, and a leading
// "use strict" loses its effect.
std::string origin_guarded(std::string_view script, const std::vector<std::string>& origins,
                           const std::vector<std::string>& schemes) {
    nlohmann::json protocols = nlohmann::json::array();
    for (const std::string& scheme : schemes) {
        // location.protocol includes the trailing colon, so a bare scheme would never match.
        protocols.push_back(scheme + ":");
    }
    const auto literal = [](const nlohmann::json& value) {
        return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    };
    std::string out = "if (" + literal(origins) + ".includes(location.origin) || " +
                      literal(protocols) + ".includes(location.protocol)) {\n";
    out.append(script);
    // On a line of its own: the script may end in a line comment.
    out.append("\n}\n");
    return out;
}

}  // namespace bw::bridge
