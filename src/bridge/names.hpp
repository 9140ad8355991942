#pragma once

// The identifiers that the injected page scripts and the native half share.
// The hosted page's client library relies on exactly these names; they are
// listed for its authors in docs/page-bridge.md.

#include <string_view>

namespace bw::bridge::names {

// Globals on `window`.
inline constexpr std::string_view bridge_object = "__BRINDLEWICK__";
inline constexpr std::string_view event_object = "__BRINDLEWICK_EVENTS__";
inline constexpr std::string_view shell_flag = "isBrindlewick";
// Property of the bridge object holding {pattern: "brownfield"}.
inline constexpr std::string_view pattern_property = "__BRINDLEWICK_PATTERN__";
// An object with a method of this name is serialised as what the method returns.
inline constexpr std::string_view serialize_hook = "__BRINDLEWICK_TO_IPC__";
// Field of a message-transport message that carries the invoke key.
inline constexpr std::string_view invoke_key_field = "__BRINDLEWICK_INVOKE_KEY__";
// Field of a message-transport message that, when true, asks for an answer that
// is ready at once as the script message's reply rather than as a script.
inline constexpr std::string_view reply_field = "__BRINDLEWICK_REPLY__";

// HTTP headers of the scheme transport.
inline constexpr std::string_view callback_header = "Brindlewick-Callback";
inline constexpr std::string_view error_header = "Brindlewick-Error";
inline constexpr std::string_view invoke_key_header = "Brindlewick-Invoke-Key";
inline constexpr std::string_view response_status_header = "Brindlewick-Response";
inline constexpr std::string_view channel_id_header = "Brindlewick-Channel-Id";

// The channel-data fetch command lives under this reserved plugin name.
inline constexpr std::string_view channel_plugin = "__BRINDLEWICK_CHANNEL__";
inline constexpr std::string_view channel_fetch_command = "plugin:__BRINDLEWICK_CHANNEL__|fetch";

// Built-in window events are named with this prefix ("brindlewick://focus").
inline constexpr std::string_view window_event_prefix = "brindlewick://";

// Scheme of the shell's own asset URL ("brindlewick-app://localhost/").
inline constexpr std::string_view asset_scheme = "brindlewick-app";
inline constexpr std::string_view asset_host = "localhost";

// Scheme of the scheme transport and name of the script message handler.
inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view ipc_handler = "ipc";

// The script world of the shell's own in which the ipc message handler lives,
// and the window events by which the page's transport reaches it.
inline constexpr std::string_view message_world = "brindlewick-bridge";
inline constexpr std::string_view message_request_event = "__brindlewick_ipc_request__";
inline constexpr std::string_view message_reply_event = "__brindlewick_ipc_reply__";

}  // namespace bw::bridge::names
