#include "window/badge.hpp"

#include <utility>
#include <vector>

#include "window/badge_icon.hpp"
#include "window/main_window.hpp"

namespace bw::window {

std::string badge_text(std::int64_t count) {
    if (count <= 0)
        return "Brindlewick";
    return "Brindlewick \u2014 " + std::to_string(count) + " unread";
}

std::string launcher_uri(const std::string& identifier) {
    return "application://" + identifier + ".desktop";
}

bool handle_set_badge(shell::App& app, shell::Invocation& call, BadgeMemory* memory) {
    const auto count = shell::Args(call).required<std::int64_t>("count");
    if (!count) {
        call.respond(shell::InvokeResponse::fail(count.error().message));
        return true;
    }
    const std::string text = badge_text(*count);
    app.run_on_main([&app, &text, count = *count, memory] {
        const std::int64_t before = memory ? std::exchange(memory->count, count) : 0;
        if (platform::Tray* tray = app.tray(tray_id)) {
            (void)tray->set_tooltip(text);
            const platform::RgbaImage& icon = app.context().default_window_icon;
            // Without an icon of its own the tray shows nothing until there is a count.
            (void)tray->set_icons(icon.rgba.empty() && count <= 0
                                      ? std::vector<platform::RgbaImage>{}
                                      : badge_icons(icon, count));
            const platform::Window* window = app.window(main_label);
            const bool away =
                !window || !window->is_visible() || window->is_minimized() || !window->is_focused();
            if (count <= 0)
                (void)tray->set_needs_attention(false);
            else if (count > before && away)
                (void)tray->set_needs_attention(true);
        }
        (void)app.platform().set_launcher_count(launcher_uri(app.config().identifier), count);
    });
    call.respond(shell::InvokeResponse::ok(nullptr));
    return true;
}

}  // namespace bw::window
