#pragma once

// The application builder: collects services and hooks, then builds the
// application from the configuration and runs its main loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace bw::shell {

// Fills the buffer from a cryptographic random source.
using RandomSource = std::function<Result<void>(std::span<std::uint8_t>)>;

// getrandom(2), in requests of at most 256 bytes.
Result<void> system_random(std::span<std::uint8_t> buffer);

// 16 random bytes in Z85: the 20-character key that pages present with each call.
Result<std::string> make_invoke_key(const RandomSource& random);

using SetupHook = std::function<Result<void>(App&)>;
using CommandHandler = std::function<bool(App&, Invocation&)>;

// How a run ended: the exit status, and for a fatal error the message that
// goes to standard error.
struct RunOutcome {
    int status = 0;
    std::optional<std::string> fatal_message;
};

class Builder {
public:
    static Result<Builder> create(const RandomSource& random = system_random);

    const std::string& invoke_key() const { return m_invoke_key; }

    // Services are initialised and see run events in the order they are added.
    Builder& add_service(std::unique_ptr<Service> service);
    Builder& set_setup_hook(SetupHook hook);
    Builder& add_window_event_hook(WindowEventHook hook);
    Builder& add_window_created_hook(WindowCreatedHook hook);
    Builder& set_command_handler(CommandHandler handler);
    Builder& set_page_bridge(std::function<std::unique_ptr<PageBridge>(App&)> make_bridge);
    Builder& set_worker_threads(std::size_t threads);
    Builder& set_menu(MenuFactory menu);
    // The launch's arguments, program path first. Those that are links of the
    // deep-link service's schemes reach the services as one opened run event
    // once the application is ready.
    Builder& set_launch_arguments(std::vector<std::string> arguments);

    // Asks each service, in order, before the desktop layer starts; returns
    // the exit status of the first that ends the launch.
    std::optional<int> before_desktop(const Context& context);

    // Builds the application and runs the main loop until an exit. Fatal
    // errors come back with their message and a failure status.
    RunOutcome run(Context context, platform::Platform& platform);

    const std::vector<std::string>& service_names() const { return m_service_names; }
    const CommandHandler& command_handler() const { return m_command_handler; }

private:
    explicit Builder(std::string invoke_key) : m_invoke_key(std::move(invoke_key)) {}

    std::string m_invoke_key;
    std::vector<std::unique_ptr<Service>> m_services;
    std::vector<std::string> m_service_names;
    SetupHook m_setup_hook;
    std::vector<WindowEventHook> m_window_hooks;
    std::vector<WindowCreatedHook> m_created_hooks;
    CommandHandler m_command_handler;
    std::function<std::unique_ptr<PageBridge>(App&)> m_make_bridge;
    std::size_t m_worker_threads = 4;
    MenuFactory m_menu;
    std::vector<std::string> m_launch_arguments;
};

inline constexpr int fatal_status = 1;

}  // namespace bw::shell
