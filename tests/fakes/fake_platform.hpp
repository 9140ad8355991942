/*
 * Answers the platform interfaces from memory: requests are stored in public fields or appended to
 * public lists for a test to read, and handlers the shell installs are kept there for the test to
 * call. FakePlatform builds each FakeWindow or FakeTray, gives ownership to the caller and keeps a
 * raw pointer, while a FakeWindow holds its FakeWebView as a member. Tests steer outcomes by
 * setting fields such as fail_windows or failing before the call. A mutex guards the task queue,
 * quit flag and status alone, so the recorded state needs callers that do not overlap.
 */
#pragma once

// A platform that records what the shell asks of it, for tests that need no
// screen. Posted tasks run inside run(), in order, until quit().

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/frames.hpp"
#include "platform/platform.hpp"

namespace bw::testing {

// Installed policies and handlers are never consulted by the view itself; a test calls the stored
// field to play the engine's part. Installing a single-slot handler again replaces the earlier
// one, whereas commit callbacks and script worlds accumulate.
class FakeWebView final : public platform::WebView, public platform::FrameGuard {
public:
    explicit FakeWebView(std::string label) : m_label(std::move(label)) {}
    const std::string& label() const override { return m_label; }
    // Changes the reported address and nothing else: the navigation policy is not asked and no
    // commit callback runs. A test that needs those callbacks calls commit().
    void load_url(const std::string& url) override { loaded = url; }
    std::string url() const override { return loaded; }
    void evaluate_script(const std::string& script) override { scripts.push_back(script); }
    platform::Rect bounds() const override { return view_bounds; }
    void execute_edit_command(platform::EditCommand command) override { edits.push_back(command); }
    // Drops the callback, so code that waits for a finished load gets no signal from this view.
    void on_load_finished(std::function<void(const std::string&)>) override {}
    void on_document_committed(std::function<void(const std::string&)> callback) override {
        committed.push_back(std::move(callback));
    }
    // Records the bypass flag of each call in order; the address and the commit callbacks are left
    // alone.
    void reload(bool bypass_cache) override { reloads.push_back(bypass_cache); }
    void show_stand_in(const std::string& html, const std::string& failed_url) override {
        stand_in = html;
        loaded = failed_url;
    }
    bool showing_stand_in() const override { return !stand_in.empty(); }
    void set_navigation_policy(platform::NavigationPolicy policy) override {
        navigation = std::move(policy);
    }
    void set_load_failure_handler(platform::LoadFailureHandler handler) override {
        load_failure = std::move(handler);
    }
    void set_download_handler(platform::DownloadHandler handler) override {
        download = std::move(handler);
    }
    void set_context_menu_filter(platform::ContextMenuFilter filter,
                                 std::function<void(const std::string&)> open) override {
        menu_filter = std::move(filter);
        open_link = std::move(open);
    }
    void set_clipboard_read_policy(platform::ClipboardReadPolicy policy) override {
        clipboard_read = std::move(policy);
    }
    void set_frame_navigation_policy(platform::FrameNavigationPolicy policy) override {
        frame_navigation = std::move(policy);
    }
    void set_download_gate(platform::DownloadGate gate) override { download_gate = std::move(gate); }
    void add_script_world(platform::ScriptWorld world) override {
        worlds.push_back(std::move(world));
    }
    void set_zoom_level(double level) override { zoom = level; }
    double zoom_level() const override { return zoom; }
    void on_control_wheel(std::function<void(bool)> callback) override {
        wheel = std::move(callback);
    }
    Result<void> print() override {
        ++prints;
        return success();
    }
    // For example, find("a", true) followed by stop_finding() leaves {"a", true}, {"", false}. A
    // search for empty text going forwards would look the same as a stop.
    void find(const std::string& text, bool backwards) override {
        finds.emplace_back(text, backwards);
    }
    void on_find_count(std::function<void(unsigned)> callback) override {
        counted = std::move(callback);
    }
    void stop_finding() override { finds.emplace_back("", false); }
    // Acts as the main frame committing a new document.
    void commit(const std::string& url) {
        // Set before the callbacks run, so one that reads url() sees the new address.
        loaded = url;
        // Callbacks run in the order they were registered. One that registers another from inside
        // this loop could reallocate the vector and invalidate the iteration.
        for (auto& callback : committed) callback(url);
    }

    std::string loaded;
    std::vector<std::string> scripts;
    std::vector<platform::EditCommand> edits;
    std::vector<bool> reloads;
    std::string stand_in;
    platform::NavigationPolicy navigation;
    platform::LoadFailureHandler load_failure;
    platform::DownloadHandler download;
    platform::ContextMenuFilter menu_filter;
    std::function<void(const std::string&)> open_link;
    platform::ClipboardReadPolicy clipboard_read;
    platform::FrameNavigationPolicy frame_navigation;
    platform::DownloadGate download_gate;
    std::vector<platform::ScriptWorld> worlds;
    std::vector<std::function<void(const std::string&)>> committed;
    platform::Rect view_bounds{{0, 0}, {800, 600}};
    double zoom = 1;
    std::function<void(bool)> wheel;
    int prints = 0;
    // Each find, with whether it went backwards; a stop is an empty text.
    std::vector<std::pair<std::string, bool>> finds;
    std::function<void(unsigned)> counted;

private:
    std::string m_label;
};

// Window state lives in public fields that the getters read directly, so a test can also assign a
// state without going through an operation. Of the window events, the fake raises just
// close_requested; a test raises others by calling on_event.
class FakeWindow final : public platform::Window {
public:
    FakeWindow(platform::WindowSpec window, platform::WebViewSpec web_view,
               platform::WindowEventCallback callback)
        : desc(std::move(window)), web(std::move(web_view)), on_event(std::move(callback)),
          view(desc.label) {
        // The description decides the starting visibility, overriding the member's default of
        // true.
        visible = desc.visible;
        // The starting address is set directly, as no commit callback can be registered yet.
        view.loaded = web.url;
    }
    const std::string& label() const override { return desc.label; }
    platform::WebView& web_view() override { return view; }
    Result<void> show() override { return record("show", [&] { visible = true; }); }
    Result<void> hide() override { return record("hide", [&] { visible = false; }); }
    Result<void> unminimize() override { return record("unminimize", [&] { minimized = false; }); }
    Result<void> minimize() override { return record("minimize", [&] { minimized = true; }); }
    // No operation here sets focused back to false; a test that plays a loss of focus assigns the
    // field.
    Result<void> focus() override { return record("focus", [&] { focused = true; }); }
    Result<void> set_launch_tokens(const platform::LaunchTokens& tokens) override {
        // The tokens are part of the recorded name: ids "a" and "b" give "launch a b", and two
        // empty ones give "launch" and two spaces. An entry in failing must match that whole
        // string.
        return record("launch " + tokens.startup_id + " " + tokens.activation_token, [] {});
    }
    // Both directions are recorded under the same name, so calls shows "maximize" for false as
    // well; the maximized field tells them apart. Fullscreen and decorations work alike.
    Result<void> set_maximized(bool m) override { return record("maximize", [&] { maximized = m; }); }
    Result<void> set_fullscreen(bool f) override { return record("fullscreen", [&] { fullscreen = f; }); }
    Result<void> set_outer_position(platform::Position p) override {
        return record("move", [&] { position = p; });
    }
    Result<void> set_inner_size(platform::Size s) override {
        // Writes into the description, which inner_size() and outer_size() both read, so the fake
        // window has no frame around its content.
        return record("resize", [&] { desc.size = s; });
    }
    Result<void> set_decorations(bool d) override {
        return record("decorations", [&] { desc.decorations = d; });
    }
    void request_close() override {
        // Recorded directly and not through record(), so on_call does not run and an entry in
        // failing has no effect.
        calls.push_back("request_close");
        // A true result from the callback lets the close go ahead. It just sets the flag: the
        // object lives on until its owner destroys it, and a false result leaves the window open.
        if (on_event(*this, {platform::WindowEventKind::close_requested, {}, {}})) closed = true;
    }
    bool is_visible() const override { return visible; }
    bool is_minimized() const override { return minimized; }
    bool is_maximized() const override { return maximized; }
    bool is_fullscreen() const override { return fullscreen; }
    bool is_focused() const override { return focused; }
    bool is_decorated() const override { return desc.decorations; }
    bool is_resizable() const override { return desc.resizable; }
    std::string title() const override { return desc.title; }
    platform::Size inner_size() const override { return desc.size; }
    platform::Size outer_size() const override { return desc.size; }
    // Stays at the default position and does not follow set_outer_position().
    platform::Position inner_position() const override { return {}; }
    platform::Position outer_position() const override { return position; }
    double scale_factor() const override { return scale; }
    // Has no link to FakePlatform::screens, so filling that list does not give the window a
    // monitor.
    std::optional<platform::Monitor> current_monitor() const override { return std::nullopt; }
    Result<void> set_menu_bar(std::vector<platform::SubmenuSpec> menus) override {
        menu_bar = std::move(menus);
        return success();
    }
    // Keeps each question and its answer for the test to give.
    Result<std::unique_ptr<platform::Subscription>> ask(
        const platform::Question& question, platform::QuestionAnswer answered) override {
        questions.emplace_back(question, std::move(answered));
        // The subscription is not tied to the stored entry, so releasing it leaves the question
        // and its answer callback in the list.
        return std::make_unique<platform::Subscription>();
    }
    std::vector<std::pair<platform::Question, platform::QuestionAnswer>> questions;
    Result<void> open_find_bar(platform::FindBarEvents events) override {
        find_events = std::move(events);
        find_open = true;
        return success();
    }
    // Keeps find_events and find_status, so reopening the bar shows the earlier status until a new
    // one is set.
    void close_find_bar() override { find_open = false; }
    void set_find_bar_status(const std::string& text) override { find_status = text; }
    std::optional<std::pair<std::string, std::string>> find_bar() const override {
        if (!find_open) return std::nullopt;
        // The first string is a constant empty one, since the fake bar holds no typed text; the
        // second is the last status set.
        return std::make_pair(std::string(), find_status);
    }

    // Must stay declared before view, whose initializer reads desc.label: members are initialized
    // in declaration order, not in the order of the constructor's list.
    platform::WindowSpec desc;
    platform::WebViewSpec web;
    platform::WindowEventCallback on_event;
    FakeWebView view;
    std::vector<std::string> calls;
    std::vector<platform::SubmenuSpec> menu_bar;
    platform::FindBarEvents find_events;
    bool find_open = false;
    std::string find_status;
    // Names of operations that fail when called.
    std::vector<std::string> failing;
    bool visible = true, minimized = false, maximized = false, fullscreen = false;
    bool focused = false, closed = false;
    platform::Position position;
    double scale = 1;
    // Called with each operation's name as it is made, before it takes effect.
    std::function<void(const std::string&)> on_call;

private:
    // Runs one operation in a fixed order: log it, call the hook, look for a planned failure, then
    // apply the change. With "maximize" in failing, set_maximized(true) still adds "maximize" to
    // calls but returns the error "maximize failed" and leaves maximized as it was.
    template <class F>
    Result<void> record(const std::string& name, F&& apply) {
        calls.push_back(name);
        if (on_call) on_call(name);
        // Read after the hook, so on_call may add or remove a name and decide the outcome of this
        // very call.
        for (const auto& f : failing) {
            if (f == name) return make_error(name + " failed");
        }
        apply();
        return success();
    }
};

// Keeps the description it was made from, so tests can call its handlers.
class FakeTray final : public platform::Tray {
public:
    // The text is copied from desc, not from the parameter, which has already been moved from;
    // desc therefore has to be declared before text.
    explicit FakeTray(platform::TraySpec tray) : desc(std::move(tray)), text(desc.tooltip) {}
    const std::string& id() const override { return desc.id; }
    Result<void> set_tooltip(const std::string& tooltip) override {
        // Noted before the hook and the failure check, so failed calls count too. The list has no
        // lock, so calls from several threads must not overlap.
        tooltip_threads.push_back(std::this_thread::get_id());
        if (on_set_tooltip) on_set_tooltip(tooltip);
        // Checked after the hook, which can thus still switch the failure on or off. A failed call
        // keeps the previous text.
        if (fail_tooltip) return make_error("tooltip failed");
        text = tooltip;
        return success();
    }
    // Gives the current text; desc.tooltip keeps the one the tray was created with.
    std::string tooltip() const override { return text; }
    bool has_host() const override { return host; }
    Result<void> set_icons(std::vector<platform::RgbaImage> images) override {
        icons = std::move(images);
        return success();
    }
    Result<void> set_needs_attention(bool value) override {
        attention = value;
        return success();
    }
    bool needs_attention() const override { return attention; }

    platform::TraySpec desc;
    // Whether a host shows the icon.
    bool host = true;
    std::string text;
    // The thread of each set_tooltip call.
    std::vector<std::thread::id> tooltip_threads;
    std::function<void(const std::string&)> on_set_tooltip;
    bool fail_tooltip = false;
    std::vector<platform::RgbaImage> icons;
    bool attention = false;
};

// The thread that constructs this object counts as the main thread, whichever thread calls run().
// The pointers in windows and trays do not own their objects and dangle once the caller destroys
// them; nothing here removes the entries.
class FakePlatform final : public platform::Platform {
public:
    // Works from other threads and from inside a running task. Tasks posted before run() wait in
    // the queue, and those posted after quit() stay there without running.
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_all();
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == m_main; }
    int run() override {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                // Checked before each wait, so a task posted by the previous task still runs. Work
                // that another thread posts after the queue empties is missed. The status is 0
                // here, as quit() has not been called.
                if (m_tasks.empty() && !m_quit && quit_when_idle) return m_status;
                m_wake.wait(lock, [this] { return m_quit || !m_tasks.empty(); });
                // Quitting wins over queued work: with tasks A and B waiting, if A calls quit(3),
                // run() returns 3 and B is never taken.
                if (m_quit) return m_status;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            // Called with the lock released, because a task that calls post() or quit() would
            // otherwise deadlock on the non-recursive mutex.
            task();
        }
    }
    void quit(int status) override {
        {
            std::lock_guard lock(m_mutex);
            // A later call before run() returns replaces the status of an earlier one.
            m_status = status;
            m_quit = true;
        }
        m_wake.notify_all();
    }
    Result<void> register_scheme(const std::string& scheme, platform::SchemeHandler handler) override {
        schemes[scheme] = std::move(handler);
        return success();
    }
    Result<std::unique_ptr<platform::Window>> create_window(const platform::WindowSpec& desc,
                                                            platform::WebViewSpec web,
                                                            platform::WindowEventCallback cb) override {
        // Refuses before anything is built, so a failed attempt leaves no entry in windows.
        // create_tray() does the same with fail_trays.
        if (fail_windows) return make_error("no display");
        auto window = std::make_unique<FakeWindow>(desc, std::move(web), std::move(cb));
        // The pointer has to be taken before the next line moves ownership to the caller.
        windows.push_back(window.get());
        return std::unique_ptr<platform::Window>(std::move(window));
    }
    Result<std::unique_ptr<platform::Tray>> create_tray(platform::TraySpec desc) override {
        if (fail_trays) return make_error("no tray in the fake platform");
        auto tray = std::make_unique<FakeTray>(std::move(desc));
        trays.push_back(tray.get());
        return std::unique_ptr<platform::Tray>(std::move(tray));
    }
    std::vector<platform::Monitor> monitors() const override { return screens; }
    std::optional<platform::Position> cursor_position() const override { return std::nullopt; }
    std::filesystem::path user_config_dir() const override { return config_dir; }
    bool knows_window_positions() const override { return positions_known; }
    platform::MenuStyle menu_style() const override { return menus; }
    // Installs no real signal handler; a test calls termination to act as the signal's arrival.
    Result<void> on_termination_signal(std::function<void(int)> handler) override {
        termination = std::move(handler);
        return success();
    }
    void show_about(const std::string& name, const std::string& version) override {
        about.emplace_back(name, version);
    }
    Result<void> open_externally(const std::string& uri) override {
        opened_externally.push_back(uri);
        return success();
    }
    void clear_website_data(std::function<void(Result<void>)> done) override {
        ++website_data_cleared;
        // Runs synchronously, before this method returns and after the count has gone up, so
        // callers must be ready for the answer during the call itself.
        done(success());
    }
    int website_data_cleared = 0;
    Result<void> show_in_folder(const std::filesystem::path& file) override {
        shown_in_folder.push_back(file);
        return success();
    }
    Result<void> set_launcher_count(const std::string& app_uri, std::int64_t count) override {
        launcher_counts.emplace_back(app_uri, count);
        return success();
    }

    std::map<std::string, platform::SchemeHandler> schemes;
    std::vector<FakeWindow*> windows;
    std::vector<std::pair<std::string, std::string>> about;
    std::vector<std::string> opened_externally;
    std::vector<std::pair<std::string, std::int64_t>> launcher_counts;
    std::vector<std::filesystem::path> shown_in_folder;
    bool fail_windows = false;
    std::vector<FakeTray*> trays;
    bool fail_trays = false;
    // When true, run() returns once no task is left (instead of spinning).
    bool quit_when_idle = false;
    std::vector<platform::Monitor> screens;
    // A path meant not to exist, so a test that needs configuration files has to point this at its
    // own directory.
    std::filesystem::path config_dir = "/nonexistent";
    platform::MenuStyle menus = platform::MenuStyle::window_menu_bar;
    // False stands for a Wayland session.
    bool positions_known = true;
    // What the shell asked to run on SIGTERM, SIGINT or SIGHUP.
    std::function<void(int)> termination;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::thread::id m_main = std::this_thread::get_id();
    // Nothing sets this back to false, so a second run() after quit() returns at once with the
    // stored status.
    bool m_quit = false;
    int m_status = 0;
};

}  // namespace bw::testing
