#pragma once

// The notification record a page hands to `notify`, read and checked whole,
// and the call of the desktop's notification service made from it.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "support/result.hpp"

namespace bw::notification {

// The sound name that asks for the system's default notification sound.
inline constexpr const char* default_sound_name = "NSUserNotificationDefaultSoundName";
// The desktop's sound-theme name for it.
inline constexpr const char* desktop_default_sound = "message-new-instant";

// What of a record reaches the desktop. Every other field is checked and then
// has no effect.
struct Record {
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> sound;
};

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

}  // namespace bw::notification
