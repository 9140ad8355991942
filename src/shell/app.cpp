/*
 * Owns the windows, trays, services and worker pool of the running application and passes events
 * between them. make_window is the single path by which windows are made: the bridge and the
 * services prepare the web view, the platform creates the window, and it enters the table before
 * anyone is told of it. Window events then go to services, hooks and bridge in turn, and run
 * events to the services. At the end the workers stop before the windows are destroyed.
 */
#include "shell/app.hpp"

namespace bw::shell {

// The platform is held by reference and must outlive the App.
App::App(platform::Platform& platform, Context context, std::string invoke_key,
         std::vector<std::unique_ptr<Service>> services, std::size_t worker_threads)
    : m_platform(platform),
      m_context(std::move(context)),
      m_invoke_key(std::move(invoke_key)),
      m_services(std::move(services)),
      m_runtime(worker_threads) {}

App::~App() {
    // Tasks still queued on the workers may wait on the main thread or use the
    // bridge, the windows and the services: they end first, and they must not
    // wait for a loop that no longer runs (or never ran, when start-up failed).
    mark_loop_ended();
    m_runtime.shutdown();
    // The windows go while services, hooks and bridge still exist, because each window's event
    // callback leads back to this object.
    close_all_windows();
}

// The table keeps ownership; the pointer is good until the window is destroyed.
platform::Window* App::window(std::string_view label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

// A separate list in label order, so the caller may destroy windows while walking it, but must not
// use the pointer of one already destroyed.
std::vector<platform::Window*> App::windows() {
    std::vector<platform::Window*> result;
    for (auto& [label, window] : m_windows) result.push_back(window.get());
    return result;
}

platform::Tray* App::tray(std::string_view id) {
    for (auto& tray : m_trays) {
        if (tray->id() == id) return tray.get();
    }
    return nullptr;
}

void App::add_tray(std::unique_ptr<platform::Tray> tray) { m_trays.push_back(std::move(tray)); }

// The first service wins if two share a name.
Service* App::service(std::string_view name) {
    for (auto& service : m_services) {
        if (service->name() == name) return service.get();
    }
    return nullptr;
}

Result<void> App::register_scheme(const std::string& scheme, platform::SchemeHandler handler) {
    auto registered = m_platform.register_scheme(scheme, std::move(handler));
    // Only a scheme that the platform accepted is remembered as the shell's own.
    if (registered) m_schemes.push_back(scheme);
    return registered;
}

void App::post(std::function<void()> task) { m_platform.post(std::move(task)); }

void App::exit(int status) { m_platform.quit(status); }

platform::WindowSpec window_spec(const WindowConfig& window, const platform::RgbaImage& icon) {
    platform::WindowSpec desc;
    desc.label = window.label;
    desc.title = window.title;
    desc.size = {window.width, window.height};
    // One given side is enough to set a minimum, and the other becomes 0: minWidth 400 alone gives
    // 400 by 0.
    if (window.minWidth || window.minHeight) {
        desc.min_size = platform::Size{window.minWidth.value_or(0), window.minHeight.value_or(0)};
    }
    // A missing side becomes a million, in effect no limit: maxWidth 800 alone still lets the
    // height grow.
    if (window.maxWidth || window.maxHeight) {
        desc.max_size = platform::Size{window.maxWidth.value_or(1e6), window.maxHeight.value_or(1e6)};
    }
    // A position needs both coordinates; x alone is ignored.
    if (window.x && window.y) desc.position = platform::Position{*window.x, *window.y};
    desc.center = window.center;
    desc.visible = window.visible;
    desc.focus = window.focus;
    desc.resizable = window.resizable;
    desc.decorations = window.decorations;
    desc.maximized = window.maximized;
    desc.fullscreen = window.fullscreen;
    desc.always_on_top = window.alwaysOnTop;
    desc.skip_taskbar = window.skipTaskbar;
    if (!icon.rgba.empty()) desc.icon = icon;
    return desc;
}

Result<platform::Window*> App::create_window(const WindowConfig& window) {
    // A null opener marks a window that no page opened: it gets the menu bar and is announced by a
    // run event.
    return make_window(window, nullptr);
}

Result<platform::Window*> App::create_page_window(const WindowConfig& window,
                                                  platform::WebView& opener) {
    return make_window(window, &opener);
}

void App::destroy_window(std::string_view label) {
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return;
    // Out of the table before it goes, so that nothing finds it half gone.
    std::unique_ptr<platform::Window> window = std::move(it->second);
    m_windows.erase(it);
    window.reset();
}

Result<platform::Window*> App::make_window(const WindowConfig& window, platform::WebView* opener) {
    // Checked before anything is made, since the table holds one window for each label.
    if (m_windows.count(window.label)) {
        return make_error("a window labelled " + window.label + " already exists");
    }
    platform::WebViewSpec web_view;
    web_view.url = window.url;
    web_view.opener = opener;
    // The bridge goes first and the services follow in order, all changing the same specification,
    // so a later one sees what the earlier ones set.
    if (m_bridge) m_bridge->prepare_web_view(*this, window, web_view);
    for (auto& service : m_services) service->prepare_web_view(*this, window, web_view);
    platform::WindowSpec spec = window_spec(window, m_context.default_window_icon);
    spec.title_from_page = opener != nullptr;
    auto created = m_platform.create_window(
        spec, std::move(web_view),
        [this](platform::Window& w, const platform::WindowEvent& event) {
            return on_window_event(w, event);
        });
    if (!created) return created.error();
    platform::Window* raw = created->get();
    // Done before the window enters the table: on failure `created` still owns it, and returning
    // destroys it without anyone having heard of it.
    if (m_menu && !opener) {
        auto menu = raw->set_menu_bar(m_menu(*this));
        if (!menu) return make_error("cannot build the application menu: " + menu.error().message);
    }
    // Must come before the calls below, whose receivers look the window up by label; the
    // window-state service would otherwise find nothing to restore.
    m_windows.emplace(window.label, std::move(*created));
    if (m_bridge) m_bridge->window_created(*this, *raw);
    for (auto& hook : m_created_hooks) hook(*this, *raw, window);
    if (!opener) emit_run_event({RunEvent::Kind::window_created, window.label, 0});
    return raw;
}

bool App::on_window_event(platform::Window& window, const platform::WindowEvent& event) {
    for (auto& service : m_services) service->on_window_event(*this, window, event);
    // All hooks share this context, so a later hook can overrule an earlier one. If it ends with
    // prevent_close set, the function returns false and the close is refused.
    WindowEventContext context{event};
    for (auto& hook : m_window_hooks) hook(*this, window, context);
    if (m_bridge) m_bridge->window_event(*this, window, event);
    return !context.prevent_close;
}

void App::emit_run_event(const RunEvent& event) {
    for (auto& service : m_services) service->on_run_event(*this, event);
}

void App::close_all_windows() {
    m_trays.clear();
    m_windows.clear();
}

}  // namespace bw::shell
