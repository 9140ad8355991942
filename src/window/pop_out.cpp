/*
 * Gives a page's pop-out a shell window of its own and handles its closing. Opening picks a free
 * numbered label, derives a configuration from the main window's and passes the opener's web view
 * along to the new window. The label alone marks a window as a pop-out, so is_pop_out() must
 * accept what pop_out_label() produces.
 */
#include "window/pop_out.hpp"

#include <iostream>

#include "window/main_window.hpp"

namespace bw::window {

bool is_pop_out(std::string_view label) {
    // The bare prefix is turned away too, so at least one digit must follow: "popup-12" passes,
    // "popup-" and "popup-1a" do not.
    if (label.size() <= pop_out_prefix.size() ||
        label.substr(0, pop_out_prefix.size()) != pop_out_prefix)
        return false;
    for (char c : label.substr(pop_out_prefix.size())) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::string pop_out_label(const std::function<bool(const std::string&)>& taken) {
    // Numbers are used again: with "popup-1" and "popup-3" open, the next label is "popup-2".
    for (unsigned n = 1;; ++n) {
        std::string label = std::string(pop_out_prefix) + std::to_string(n);
        if (!taken(label))
            return label;
    }
}

shell::WindowConfig pop_out_config(const shell::WindowConfig& main, const std::string& label,
                                   const std::string& title) {
    shell::WindowConfig config;
    config.label = label;
    config.url = main.url;
    config.title = title;
    config.width = main.width;
    config.height = main.height;
    config.zoomHotkeysEnabled = main.zoomHotkeysEnabled;
    return config;
}

void open_pop_out(shell::App& app, const std::string& opener_label) {
    platform::Window* opener = app.window(opener_label);
    if (!opener)
        return;
    const shell::WindowConfig* main = nullptr;
    for (const shell::WindowConfig& config : app.config().windows) {
        if (config.label == main_label)
            main = &config;
    }
    // Without a configured main window, the size and address come from a default configuration.
    const shell::WindowConfig base = main ? *main : shell::WindowConfig{};
    const std::string label =
        pop_out_label([&app](const std::string& l) { return app.window(l) != nullptr; });
    auto made = app.create_page_window(pop_out_config(base, label, app.package_info().name),
                                       opener->web_view());
    if (!made)
        std::cerr << "brindlewick: the page's window was not opened: " << made.error().message
                  << '\n';
}

void on_pop_out_event(shell::App& app, platform::Window& window, shell::WindowEventContext& event) {
    if (event.event.kind != platform::WindowEventKind::close_requested ||
        !is_pop_out(window.label()))
        return;
    // The shell's own closing is held back because the window is destroyed by the task below. That
    // task only compares the captured pointer and never follows it, as the window may no longer
    // exist.
    event.prevent_close = true;
    // A second close request of the same window finds it gone, or finds
    // another window under its label, and leaves that one alone.
    app.post([&app, label = window.label(), which = &window] {
        if (app.window(label) == which)
            app.destroy_window(label);
    });
}

}  // namespace bw::window
