#include "window/badge.hpp"

namespace bw::window {

std::string badge_text(std::int64_t count) {
    if (count <= 0)
        return "Brindlewick";
    return "Brindlewick \u2014 " + std::to_string(count) + " unread";
}

bool handle_set_badge(shell::App& app, shell::Invocation& call) {
    const auto count = shell::Args(call).required<std::int64_t>("count");
    if (!count) {
        call.respond(shell::InvokeResponse::fail(count.error().message));
        return true;
    }
    const std::string text = badge_text(*count);
    app.run_on_main([&app, &text] {
        if (platform::Tray* tray = app.tray(tray_id))
            (void)tray->set_tooltip(text);
    });
    call.respond(shell::InvokeResponse::ok(nullptr));
    return true;
}

}  // namespace bw::window
