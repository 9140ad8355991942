#include "window/clear_data.hpp"

#include <iostream>
#include <memory>

#include "window/main_window.hpp"

namespace bw::window {
namespace {

constexpr std::size_t confirm_choice = 1;

// The open question, so that a second use of the menu item while it is open
// does not ask twice.
struct PendingQuestion {
    std::unique_ptr<platform::Subscription> dialog;
};

void clear_and_reload(shell::App& app) {
    app.platform().clear_website_data([&app](Result<void> cleared) {
        if (!cleared) {
            std::cerr << "brindlewick: the page's data was not cleared: " << cleared.error().message
                      << std::endl;
            return;
        }
        std::cerr << "brindlewick: cleared the page's cookies, storage and cache; loading it again"
                  << std::endl;
        for (platform::Window* window : app.windows())
            window->web_view().reload(true);
    });
}

}  // namespace

platform::Question clear_data_question(const std::string& product) {
    return {product,
            "Clear " + product + "\xE2\x80\x99s data and restart it?",
            "Cookies, site storage and the cache are removed from this computer, which signs "
            "you out. The window\xE2\x80\x99s size and place and the settings stay.",
            {"Cancel", "&Clear Data and Restart"},
            0};
}

std::function<void()> clear_data_action(shell::App& app) {
    auto pending = std::make_shared<PendingQuestion>();
    return [&app, pending] {
        if (pending->dialog)
            return;
        platform::Window* window = app.window(main_label);
        if (!window)
            return;
        auto asked = window->ask(clear_data_question(app.package_info().name),
                                 [&app, weak = std::weak_ptr<PendingQuestion>(pending)](
                                     std::optional<std::size_t> choice) {
                                     if (auto held = weak.lock())
                                         held->dialog.reset();
                                     if (choice == confirm_choice)
                                         clear_and_reload(app);
                                 });
        if (!asked) {
            std::cerr << "brindlewick: cannot ask before clearing the page's data: "
                      << asked.error().message << std::endl;
            return;
        }
        pending->dialog = std::move(*asked);
    };
}

}  // namespace bw::window
