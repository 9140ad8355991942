/*
 * Turns a finished download's notification into one with buttons: each press returns as an action
 * event, and its identifier picks what the platform does with the file.
 */
#include "window/download_actions.hpp"

#include <cctype>
#include <string_view>

namespace bw::window {

std::string file_uri(const std::filesystem::path& path) {
    std::string uri = "file://";
    // Unsigned, because std::isalnum must not be given a negative value and the shifts need 0 to
    // 255: a space becomes "%20", byte 0xC3 "%C3".
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            constexpr std::string_view hex = "0123456789ABCDEF";
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

void add_download_actions(shell::App& app, platform::DesktopNotification& notification,
                          const std::filesystem::path& file) {
    notification.actions.push_back({open_action, "Open"});
    notification.actions.push_back({show_in_folder_action, "Show in Folder"});
    // The handler keeps its own copy of the path but only a reference to `app`, which must outlive
    // it.
    notification.on_event = [&app, file](const platform::NotificationEvent& event) {
        if (event.kind != platform::NotificationEvent::Kind::action)
            return;
        if (event.action == open_action)
            (void)app.platform().open_externally(file_uri(file));
        else if (event.action == show_in_folder_action)
            (void)app.platform().show_in_folder(file);
    };
}

}  // namespace bw::window
