#pragma once

// The scripts injected into every document at document start, made from the
// templates under js/ with this run's values written in as JavaScript literals.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace bw::bridge {

struct PageScriptOptions {
    std::string invoke_key;
    std::string os_name = "linux";
    bool zoom_hotkeys = false;
    std::vector<std::string> extra_scripts;
    bool freeze_prototype = false;
    std::string webview_label = "main";
};

// In injection order: core, transport, events, channel, path, drag, zoom
// (only when enabled), then `extra_scripts` unchanged. The page's
// window.print stays the engine's own: the shell answers it with the print
// dialog, without the bridge.
std::vector<std::string> page_scripts(const PageScriptOptions& options);

// The script of the shell's own script world (names::message_world) that
// carries the page's message-transport requests to the ipc message handler,
// adding the invoke key. Injected into the same documents as page_scripts().
std::string message_world_script(const PageScriptOptions& options);

// `script` made to run only in a document whose origin is one of `origins`
// ("https://example.com", "http://127.0.0.1:8080") or whose URL scheme is one
// of `schemes` ("brindlewick-app"). The document's location is read before any
// of its own scripts can run, so a page cannot pass for another.
std::string origin_guarded(std::string_view script, const std::vector<std::string>& origins,
                           const std::vector<std::string>& schemes);

// Replaces every `__TEMPLATE_<name>__` whose name is in `values` with that
// value written as JSON; placeholders with other names are left as they are.
std::string fill_template(std::string_view text,
                          const std::map<std::string, nlohmann::json>& values);

}  // namespace bw::bridge
