/*
 * Connects the find bar's events to the web view's search and writes the match count back into the
 * bar. Typing stores the text and starts a search, and the count arrives later through a callback.
 * Keys reuse the stored text to move between matches or close the bar. The callbacks share that
 * text and look the window up by label each time, since it may be gone when they run.
 */
#include "window/find_bar.hpp"

namespace bw::window {

FindAction find_bar_action(platform::FindBarKey key, bool shift) {
    if (key == platform::FindBarKey::escape)
        return FindAction::close;
    return shift ? FindAction::previous : FindAction::next;
}

std::string match_count_text(const std::string& text, unsigned matches) {
    if (text.empty())
        return "";
    if (matches == 0)
        return "No matches";
    if (matches == 1)
        return "1 match";
    return std::to_string(matches) + " matches";
}

void open_find_bar(shell::App& app, platform::Window& window) {
    const std::string label = window.label();
    // The text being looked for, shared by the bar's callbacks.
    auto text = std::make_shared<std::string>();
    auto found_window = [&app, label]() { return app.window(label); };

    // A count can arrive after the bar was closed, so it is shown only while there is one.
    window.web_view().on_find_count([found_window, text](unsigned matches) {
        if (platform::Window* w = found_window()) {
            if (w->find_bar())
                w->set_find_bar_status(match_count_text(*text, matches));
        }
    });
    platform::FindBarEvents events;
    events.text_changed = [found_window, text](const std::string& changed) {
        platform::Window* w = found_window();
        if (!w)
            return;
        *text = changed;
        // The stored text is already empty here, so a late count of the old search yields an empty
        // status too.
        if (changed.empty()) {
            w->web_view().stop_finding();
            w->set_find_bar_status("");
            return;
        }
        w->web_view().find(changed, false);
    };
    events.key = [found_window, text](platform::FindBarKey key, bool shift) {
        platform::Window* w = found_window();
        if (!w)
            return;
        switch (find_bar_action(key, shift)) {
            case FindAction::close:
                w->web_view().stop_finding();
                w->close_find_bar();
                return;
            case FindAction::next:
            case FindAction::previous:
                // With no text there is nothing to step through, and the key does nothing.
                if (!text->empty())
                    w->web_view().find(*text, find_bar_action(key, shift) == FindAction::previous);
                return;
        }
    };
    (void)window.open_find_bar(std::move(events));
}

}  // namespace bw::window
