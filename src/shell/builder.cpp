/*
 * Collects services, hooks and settings through chainable setters, then spends them on one
 * application run. The factory draws the invoke key first, so a failed random source means no
 * builder at all. before_desktop() belongs before run(), because run() moves the services into the
 * App. run() initialises them, installs the page bridge, posts the start-up work to the platform
 * and stays in the main loop until it ends. Start-up errors and the loop's status both come back
 * in the returned outcome.
 */
#include "shell/builder.hpp"

#include "shell/open_urls.hpp"

namespace bw::shell {

Result<Builder> Builder::create(const RandomSource& random) {
    auto key = make_invoke_key(random);
    if (!key) return key.error();
    return Builder(std::move(*key));
}

Builder& Builder::add_service(std::unique_ptr<Service> service) {
    // The name is taken before the pointer is moved away on the next line. The list is separate,
    // so the names stay readable after run() has moved the services out.
    m_service_names.emplace_back(service->name());
    m_services.push_back(std::move(service));
    return *this;
}

Builder& Builder::set_setup_hook(SetupHook hook) {
    m_setup_hook = std::move(hook);
    return *this;
}

Builder& Builder::add_window_event_hook(WindowEventHook hook) {
    m_window_hooks.push_back(std::move(hook));
    return *this;
}

Builder& Builder::add_window_created_hook(WindowCreatedHook hook) {
    m_created_hooks.push_back(std::move(hook));
    return *this;
}

Builder& Builder::set_command_handler(CommandHandler handler) {
    m_command_handler = std::move(handler);
    return *this;
}

Builder& Builder::set_page_bridge(std::function<std::unique_ptr<PageBridge>(App&)> make_bridge) {
    m_make_bridge = std::move(make_bridge);
    return *this;
}

Builder& Builder::set_worker_threads(std::size_t threads) {
    m_worker_threads = threads;
    return *this;
}

Builder& Builder::set_menu(MenuFactory menu) {
    m_menu = std::move(menu);
    return *this;
}

Builder& Builder::set_launch_arguments(std::vector<std::string> arguments) {
    m_launch_arguments = std::move(arguments);
    return *this;
}

std::optional<int> Builder::before_desktop(const Context& context) {
    for (const auto& service : m_services) {
        // Status 0 also ends the launch, since the test is whether the optional holds a value, not
        // what the number is.
        if (auto status = service->before_desktop(context, m_launch_arguments)) return status;
    }
    return std::nullopt;
}

RunOutcome Builder::run(Context context, platform::Platform& platform) {
    const std::string run_error = "error while running Brindlewick desktop: ";
    App app(platform, std::move(context), m_invoke_key, std::move(m_services), m_worker_threads);
    app.set_window_event_hooks(std::move(m_window_hooks));
    app.set_window_created_hooks(std::move(m_created_hooks));
    app.set_menu(std::move(m_menu));
    // Copied, not moved like the hooks above, so command_handler() still returns it after the run.
    app.set_command_handler(m_command_handler);

    // A desktop session ending or a terminal closing ends the shell the way
    // Quit does. The handler forgets the application once this run is over.
    auto signal_target = std::make_shared<App*>(&app);
    // Locals are destroyed in reverse order, so this clears the shared pointer before app goes
    // away, on the early returns as well. A signal handler called later finds null and does
    // nothing.
    struct Forget {
        std::shared_ptr<App*> target;
        ~Forget() { *target = nullptr; }
    } forget{signal_target};
    auto watched = platform.on_termination_signal([signal_target](int) {
        if (App* running = *signal_target) running->exit(0);
    });
    if (!watched) return {fatal_status, run_error + watched.error().message};

    for (const auto& service : app.services()) {
        auto initialised = service->init(app);
        if (!initialised) {
            return {fatal_status, run_error + initialised.error().message};
        }
    }
    if (m_make_bridge) {
        app.set_page_bridge(m_make_bridge(app));
        auto installed = app.page_bridge()->install(app);
        if (!installed) return {fatal_status, run_error + installed.error().message};
    }

    std::optional<std::string> fatal;
    // The task captures locals by reference, among them fatal, which is read once platform.run()
    // returns. Windows come first, then the ready event, the setup hook and the links, so each
    // stage can count on the ones before it.
    platform.post([&] {
        for (const WindowConfig& window : app.config().windows) {
            if (!window.create) continue;
            auto created = app.create_window(window);
            if (!created) {
                fatal = run_error + created.error().message;
                platform.quit(fatal_status);
                return;
            }
        }
        app.emit_run_event({RunEvent::Kind::ready, {}, 0});
        if (m_setup_hook) {
            auto set_up = m_setup_hook(app);
            if (!set_up) {
                fatal = "Failed to setup app: " + set_up.error().message;
                platform.quit(fatal_status);
                return;
            }
        }
        auto batch = url_batch(m_launch_arguments, desktop_schemes(app.config()));
        if (!batch.empty()) app.emit_run_event({RunEvent::Kind::opened, {}, 0, std::move(batch)});
    });

    const int status = platform.run();
    app.mark_loop_ended();
    if (fatal) return {status, fatal};
    app.emit_run_event({RunEvent::Kind::exit, {}, status});
    app.close_all_windows();
    return {status, std::nullopt};
}

}  // namespace bw::shell
