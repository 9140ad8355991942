#pragma once

// The notification record a page hands to `notify`, read and checked whole,
// and the call of the desktop's notification service made from it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "support/result.hpp"

namespace bw::notification {

// The sound name that asks for the system's default notification sound.
inline constexpr const char* default_sound_name = "NSUserNotificationDefaultSoundName";
// The desktop's sound-theme name for it.
inline constexpr const char* desktop_default_sound = "message-new-instant";

// Limits on what a page hands over to be kept while its notification lives.
inline constexpr std::size_t longest_tag = 256;
inline constexpr std::size_t largest_extra = 16 * 1024;  // bytes of its JSON text
inline constexpr std::size_t most_actions = 8;
inline constexpr std::size_t longest_action_id = 64;
inline constexpr std::size_t longest_action_text = 256;
inline constexpr std::size_t most_action_types = 64;

// A button of a notification. An action marked `input` asks for a text.
struct Action {
    std::string id;
    std::string title;
    bool input = false;
    std::string placeholder = {};

    bool operator==(const Action&) const = default;
};

// What of a record reaches the desktop, and what the page hears back about
// its notification. Every other field is checked and then has no effect.
struct Record {
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> sound;
    std::optional<std::int32_t> id;
    std::optional<std::string> tag;
    nlohmann::json extra;  // null when absent
    std::optional<std::string> action_type_id;
    std::vector<Action> actions;
};

// Registered action types by id.
using ActionTypes = std::map<std::string, std::vector<Action>>;

// Reads the record: every field must have its type, wherever it sits. The
// error names the field and what was expected, never the value, except for
// the unknown `every` kind, which is quoted.
Result<Record> read_record(const nlohmann::json& options);

// The freedesktop call for `record`: the application's name, its icon named
// `identifier` (as the package installs it), summary = title (`product_name`
// when absent), body = text, the `desktop-entry` hint set to `identifier`, and the sound as
// `sound-name`, or `suppress-sound` when the record asks for none.
platform::DesktopNotification to_freedesktop(const Record& record, const std::string& product_name,
                                             const std::string& identifier);

// Reads the `types` argument of `register_action_types`: an array of
// {id, actions: [{id, title, input, inputPlaceholder}]}.
Result<ActionTypes> read_action_types(const nlohmann::json& types);

// The buttons of a notification: the record's own `actions` list, else those
// of its registered `actionTypeId`, else none.
std::vector<Action> actions_of(const Record& record, const ActionTypes& types);

// The label of the notification's own activation, for servers that show it.
inline constexpr const char* default_action_label = "Open";
// The key under which the first action asking for a text is offered.
inline constexpr const char* reply_key = "inline-reply";

// What the page hears about one notification it sent: who it is and which
// action each key the desktop reports stands for.
struct Sent {
    std::int32_t id = 0;
    std::optional<std::string> tag;
    nlohmann::json extra;
    // The wire key of each action ("default" is the notification itself).
    std::map<std::string, std::string> action_by_key;
};

// Adds the buttons to `notification`: "default" always, each action under a
// key of its own, and the first input action as the reply field. Returns the
// keys' meaning.
Sent add_actions(platform::DesktopNotification& notification, std::int32_t id, const Record& record,
                 const std::vector<Action>& actions);

// The event a page receives for `event`, as JSON: {type, id, tag, extra} and,
// by type, `action` (click: "" for the notification itself), `reply` (a typed
// reply) or `reason` (close). Nothing for a key the notification never had.
std::optional<nlohmann::json> page_event(const Sent& sent,
                                         const platform::NotificationEvent& event);

}  // namespace bw::notification
