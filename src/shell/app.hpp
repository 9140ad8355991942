#pragma once

// The application handle that hooks, services and commands receive.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "shell/config.hpp"
#include "shell/service.hpp"
#include "shell/worker_runtime.hpp"

namespace bw::shell {

// What a window-event hook sees; setting prevent_close cancels a close request.
struct WindowEventContext {
    const platform::WindowEvent& event;
    bool prevent_close = false;
};

using WindowEventHook = std::function<void(App&, platform::Window&, WindowEventContext&)>;
// Called on the main thread for each window made from the configuration, once
// it exists and before services hear of it.
using WindowCreatedHook = std::function<void(App&, platform::Window&, const WindowConfig&)>;
// Makes the application menu; every window made from the configuration carries it.
using MenuFactory = std::function<std::vector<platform::SubmenuSpec>(App&)>;

// Installed by the layer above the shell to join pages to the shell: it
// registers its schemes before any window exists and equips each web view.
class PageBridge {
public:
    virtual ~PageBridge() = default;
    virtual Result<void> install(App& app) = 0;
    virtual void prepare_web_view(App& app, const WindowConfig& window,
                                  platform::WebViewSpec& desc) = 0;
    virtual void window_created(App&, platform::Window&) {}
    virtual void window_event(App&, platform::Window&, const platform::WindowEvent&) {}
};

class App {
public:
    App(platform::Platform& platform, Context context, std::string invoke_key,
        std::vector<std::unique_ptr<Service>> services, std::size_t worker_threads);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const Context& context() const { return m_context; }
    const AppConfig& config() const { return m_context.config; }
    const PackageInfo& package_info() const { return m_context.package; }
    platform::Platform& platform() { return m_platform; }
    WorkerRuntime& runtime() { return m_runtime; }
    const std::string& invoke_key() const { return m_invoke_key; }

    // Main thread only. Returns nothing when no window has this label.
    platform::Window* window(std::string_view label);
    std::vector<platform::Window*> windows();
    // Main thread only. Returns nothing when no tray has this id.
    platform::Tray* tray(std::string_view id);
    void add_tray(std::unique_ptr<platform::Tray> tray);

    Service* service(std::string_view name);
    const std::vector<std::unique_ptr<Service>>& services() const { return m_services; }

    // Registers a URL scheme on every web view (before any window exists) and
    // remembers it: pages of these schemes are the shell's own.
    Result<void> register_scheme(const std::string& scheme, platform::SchemeHandler handler);
    const std::vector<std::string>& schemes() const { return m_schemes; }

    // Thread-safe: runs `task` on the main thread soon.
    void post(std::function<void()> task);
    // Thread-safe: runs `task` on the main thread and waits for its result;
    // on the main thread it runs inline. When the main loop has ended and the
    // task can no longer run, it returns a default-made result instead.
    template <class F>
    auto run_on_main(F task) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (m_platform.on_main_thread()) return task();
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        post([promise, task = std::move(task)]() mutable {
            if constexpr (std::is_void_v<R>) {
                task();
                promise->set_value();
            } else {
                promise->set_value(task());
            }
        });
        while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (m_loop_ended.load()) return R();
        }
        return future.get();
    }

    // Called once the main loop has returned: no posted task runs after this.
    // Runs the callbacks of on_loop_ended.
    void mark_loop_ended() {
        m_loop_ended.store(true);
        auto callbacks = std::exchange(m_loop_end_callbacks, {});
        for (auto& callback : callbacks) callback();
    }
    // Main thread: `callback` runs once the main loop has returned, on the
    // thread that ran it, so that a long-lived worker task that sleeps can be
    // woken to end.
    void on_loop_ended(std::function<void()> callback) {
        if (m_loop_ended.load()) return callback();
        m_loop_end_callbacks.push_back(std::move(callback));
    }
    // Thread-safe: true once the main loop has returned. Long-lived worker
    // tasks end then, so that the worker pool can be joined.
    bool loop_ended() const { return m_loop_ended.load(); }

    // The orderly exit: the loop ends with `status`, then every service sees
    // the exit run event. Thread-safe.
    void exit(int status);

    // Used by the builder.
    Result<platform::Window*> create_window(const WindowConfig& window);
    void set_window_event_hooks(std::vector<WindowEventHook> hooks) {
        m_window_hooks = std::move(hooks);
    }
    void set_window_created_hooks(std::vector<WindowCreatedHook> hooks) {
        m_created_hooks = std::move(hooks);
    }
    void set_page_bridge(std::unique_ptr<PageBridge> bridge) { m_bridge = std::move(bridge); }
    void set_menu(MenuFactory menu) { m_menu = std::move(menu); }
    void set_command_handler(std::function<bool(App&, Invocation&)> handler) {
        m_command_handler = std::move(handler);
    }
    // The application's own command handler; false when it does not know the command.
    bool handle_app_command(Invocation& call) {
        return m_command_handler && m_command_handler(*this, call);
    }
    PageBridge* page_bridge() { return m_bridge.get(); }
    void emit_run_event(const RunEvent& event);
    void close_all_windows();

private:
    bool on_window_event(platform::Window& window, const platform::WindowEvent& event);

    platform::Platform& m_platform;
    Context m_context;
    std::string m_invoke_key;
    std::vector<std::unique_ptr<Service>> m_services;
    WorkerRuntime m_runtime;
    std::vector<WindowEventHook> m_window_hooks;
    std::vector<WindowCreatedHook> m_created_hooks;
    std::unique_ptr<PageBridge> m_bridge;
    MenuFactory m_menu;
    std::function<bool(App&, Invocation&)> m_command_handler;
    std::vector<std::string> m_schemes;
    std::atomic<bool> m_loop_ended{false};
    std::vector<std::function<void()>> m_loop_end_callbacks;
    std::map<std::string, std::unique_ptr<platform::Window>, std::less<>> m_windows;
    std::vector<std::unique_ptr<platform::Tray>> m_trays;
};

// Maps a window's settings onto what the platform needs to make it.
platform::WindowSpec window_spec(const WindowConfig& window, const platform::RgbaImage& icon);

}  // namespace bw::shell
