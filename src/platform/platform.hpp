#pragma once

// The desktop backend behind narrow interfaces. Everything here is called on
// the main thread unless a member says otherwise; every callback a backend
// makes runs on the main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace bw::platform {

struct Size {
    double width = 0;
    double height = 0;
};

struct Position {
    double x = 0;
    double y = 0;
};

struct Rect {
    Position position;
    Size size;
};

struct Monitor {
    std::string name;
    Rect geometry;   // logical pixels, in the desktop's coordinate space
    Rect work_area;  // logical pixels
    double scale_factor = 1;
    bool primary = false;
};

// An 8-bit RGBA image, row by row, no padding.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// What a window is made from; sizes in logical pixels.
struct WindowSpec {
    std::string label;
    std::string title;
    Size size{800, 600};
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    std::optional<Position> position;
    bool center = false;
    bool visible = true;
    bool focus = true;
    bool resizable = true;
    bool decorations = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    std::optional<RgbaImage> icon;
};

// What a launcher gave a launch so that the window it brings forward ends the
// launcher's busy feedback and may take focus: the X11 startup id
// (DESKTOP_STARTUP_ID) and the Wayland activation token (XDG_ACTIVATION_TOKEN).
// Either may be empty.
struct LaunchTokens {
    std::string startup_id;
    std::string activation_token;

    bool operator==(const LaunchTokens&) const = default;
};

enum class WindowEventKind { close_requested, focused, blurred, resized, moved, destroyed };

struct WindowEvent {
    WindowEventKind kind;
    Size size;          // for resized: the new inner size
    Position position;  // for moved: the new outer position
};

// A request body as far as it was read.
struct SchemeBody {
    enum class Outcome { complete, too_large, failed };
    Outcome status = Outcome::complete;
    std::vector<std::uint8_t> bytes;  // the whole body when complete
};

// Reads a request's body without blocking the main thread, stopping as soon
// as it grows past `limit` bytes. `done` runs once, on the main thread.
using SchemeBodyReader =
    std::function<void(std::size_t limit, std::function<void(SchemeBody)> done)>;

// A custom-scheme request, as the web view received it. Its body is left
// untouched until the handler asks for it, so that a request can be refused
// on its method and headers alone; a handler may answer without reading it.
struct SchemeRequest {
    std::string method;
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;
    SchemeBodyReader read_body;
};

struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

// Answers one scheme request. May be called from any thread, once.
using SchemeResponder = std::function<void(SchemeResponse)>;

class WebView;
// Called for each request of a registered scheme. `web_view` is null when the
// request came from a web view the shell does not know.
using SchemeHandler =
    std::function<void(WebView* web_view, SchemeRequest request, SchemeResponder respond)>;

// A script message: its text and the address of the main frame's document.
using ScriptMessageHandler = std::function<void(const std::string& text, const std::string& page_url)>;
// A script message whose posting script awaits a reply (postMessage returns a
// promise). What the handler returns is the reply, a string; nothing makes it
// undefined. Every message is replied to once, when the handler returns.
using ScriptMessageReplyHandler =
    std::function<std::optional<std::string>(const std::string& text, const std::string& page_url)>;

enum class EditCommand { undo, redo, cut, copy, paste, select_all };

// The keys the find bar's entry passes on, with whether Shift was held.
enum class FindBarKey { enter, f3, escape };
struct FindBarEvents {
    // The text to look for, each time the user changes it.
    std::function<void(const std::string& text)> text_changed;
    std::function<void(FindBarKey key, bool shift)> key;
};

// How the application menu is presented: a menu bar in each window (the
// freedesktop desktops), or the macOS main menu with its standard items.
enum class MenuStyle { window_menu_bar, macos };

// A navigation the page asks for, before the engine starts it.
struct NavigationRequest {
    std::string url;
    // The user's own click or key press started it: a link they activated
    // (not a redirect, a script's click, a form or a reload), or a new window
    // their action asked for.
    bool user_started = false;
    // The page asked for a new window: a link with a target of its own or a
    // script that opens one.
    bool new_window = false;
};
// Returns true to let the navigation go on in this web view; false drops it.
using NavigationPolicy = std::function<bool(const NavigationRequest& request)>;

// The main frame could not load a document.
struct LoadFailure {
    std::string url;
    // The engine's reason, as it words it.
    std::string reason;
    // The server was not reached or its connection failed: a network, name,
    // TLS or connection error. False for a load that was cancelled, replaced
    // or turned into a download.
    bool unreachable = false;
};
// Returns true when it has dealt with the failure, so that the engine shows
// no error page of its own.
using LoadFailureHandler = std::function<bool(const LoadFailure& failure)>;

// Where one download goes and what becomes of it. The engine writes to
// partial_path() and then calls exactly one of finished() and failed(), on
// the main thread.
class DownloadTarget {
public:
    virtual ~DownloadTarget() = default;
    // A file that does not exist yet.
    virtual const std::filesystem::path& partial_path() const = 0;
    virtual void finished() = 0;
    // The engine may have left bytes at the partial path.
    virtual void failed(const std::string& reason) = 0;
};
// Called when a page starts a download, with the file name the server (or the
// link) suggests, which may be anything; returns nothing to cancel it.
using DownloadHandler =
    std::function<std::unique_ptr<DownloadTarget>(const std::string& suggested_name)>;

// Something that goes on until it is dropped: a pending timer, a watch.
class Subscription {
public:
    virtual ~Subscription() = default;
};

// Why a web view's web process ended.
enum class WebProcessEnd { crashed, exceeded_memory_limit, ended_by_shell };

// A question put to the user in a dialog over a window.
struct Question {
    std::string title;
    std::string message;
    std::string detail;
    // Button texts, "&" marking a mnemonic as in menus.
    std::vector<std::string> buttons;
    // The button that Enter chooses.
    std::size_t default_button = 0;
};
// The index of the button the user chose, or nothing when the dialog was
// closed without one.
using QuestionAnswer = std::function<void(std::optional<std::size_t> button)>;

class WebView {
public:
    virtual ~WebView() = default;
    virtual const std::string& label() const = 0;
    virtual void load_url(const std::string& url) = 0;
    // The address of the main document, or empty before the first load.
    virtual std::string url() const = 0;
    virtual void evaluate_script(const std::string& script) = 0;
    // Logical pixels; the position is inside its window's client area.
    virtual Rect bounds() const = 0;
    virtual void execute_edit_command(EditCommand command) = 0;
    // Called each time the main document has finished loading.
    virtual void on_load_finished(std::function<void(const std::string& url)> callback) = 0;
    // Called each time the main frame has committed a new document: what the
    // previous document held is gone from then on.
    virtual void on_document_committed(std::function<void(const std::string& url)> callback) = 0;

    // Loads the main document again, from the network when `bypass_cache`.
    // While a stand-in page shows, the address it stands in for is loaded.
    virtual void reload(bool bypass_cache) = 0;
    // Shows `html` in place of the document at `failed_url`, which could not
    // be loaded. The stand-in has no origin of its own (it is an about:blank
    // document) and lasts until the next document commits.
    virtual void show_stand_in(const std::string& html, const std::string& failed_url) = 0;
    // True while the committed document is a stand-in page.
    virtual bool showing_stand_in() const = 0;
    // Each of these replaces the one set before; without one the engine's
    // default holds.
    virtual void set_navigation_policy(NavigationPolicy policy) = 0;
    virtual void set_load_failure_handler(LoadFailureHandler handler) = 0;
    // Without a handler a download is cancelled.
    virtual void set_download_handler(DownloadHandler handler) = 0;

    // Called each time the view's web process has ended; the view shows
    // nothing live until a document is loaded again.
    virtual void on_web_process_ended(std::function<void(WebProcessEnd how)> callback) {
        (void)callback;
    }
    // Called each time the engine finds the web process stops answering, or
    // answers again.
    virtual void on_responsiveness_changed(std::function<void(bool responsive)> callback) {
        (void)callback;
    }
    // Ends the view's web process, a stuck one too; the process-ended
    // callbacks then run with `ended_by_shell`.
    virtual Result<void> end_web_process() {
        return make_error("this desktop backend cannot end a web process");
    }
    // The zoom of the page, 1 for its actual size; it holds for every
    // document the view shows until it is set again.
    virtual void set_zoom_level(double level) { (void)level; }
    virtual double zoom_level() const { return 1; }
    // Called for each turn of the mouse wheel with Control held over the
    // page, when the page did not take the turn: `in` when the wheel turned
    // away from the user. Replaces the callback set before.
    virtual void on_control_wheel(std::function<void(bool in)> callback) { (void)callback; }
    // Opens the toolkit's print dialog for the page.
    virtual Result<void> print() { return make_error("this desktop backend cannot print"); }
    // Highlights every match of `text` in the page (case does not matter),
    // selects the next one after the current (the one before it when
    // `backwards`), and calls the count callback with their number.
    virtual void find(const std::string& text, bool backwards) {
        (void)text;
        (void)backwards;
    }
    // Replaces the callback set before.
    virtual void on_find_count(std::function<void(unsigned matches)> callback) { (void)callback; }
    // Takes the highlights away.
    virtual void stop_finding() {}
};

struct MenuItemSpec {
    // "&" marks the next character as the mnemonic and "&&" is a literal "&";
    // an empty text makes a separator.
    std::string text;
    // Accelerator in GTK's syntax ("<Control>q", "<Shift><Control>z"); may be empty.
    std::string accelerator;
    std::function<void()> activate;
    // Further keys that activate the item; the menu shows only `accelerator`.
    std::vector<std::string> more_accelerators = {};
};

struct SubmenuSpec {
    std::string title;
    std::vector<MenuItemSpec> items;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual WebView& web_view() = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> focus() = 0;
    // Ties the next showing and focusing of the window to a launch: its
    // feedback ends then (at once when the window is already shown).
    virtual Result<void> set_launch_tokens(const LaunchTokens& tokens) {
        (void)tokens;
        return make_error("this desktop backend does not take launch tokens");
    }
    virtual Result<void> set_maximized(bool maximized) = 0;
    virtual Result<void> set_fullscreen(bool fullscreen) = 0;
    virtual Result<void> set_outer_position(Position position) = 0;
    virtual Result<void> set_inner_size(Size size) = 0;
    // Shows or removes the title bar and frame.
    virtual Result<void> set_decorations(bool decorated) = 0;
    // Asks the window to close, as its close button does; the window-event
    // callback decides.
    virtual void request_close() = 0;

    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_decorated() const = 0;
    virtual bool is_resizable() const = 0;
    virtual std::string title() const = 0;
    virtual Size inner_size() const = 0;
    virtual Size outer_size() const = 0;
    virtual Position inner_position() const = 0;
    virtual Position outer_position() const = 0;
    virtual double scale_factor() const = 0;
    virtual std::optional<Monitor> current_monitor() const = 0;

    virtual Result<void> set_menu_bar(std::vector<SubmenuSpec> menus) = 0;

    // Puts `question` in a dialog over the window and returns without waiting;
    // `answered` runs once, on the main thread, unless the returned
    // subscription is dropped first, which takes the dialog away.
    virtual Result<std::unique_ptr<Subscription>> ask(const Question& question,
                                                      QuestionAnswer answered) {
        (void)question;
        (void)answered;
        return make_error("this desktop backend cannot ask questions");
    }
    // Shows the find bar (a search entry with a status line, under the page)
    // and puts the focus in its entry, its text selected. Its events go to
    // `events`, which replace those of an earlier call; text left in the
    // entry from before is reported to them at once.
    virtual Result<void> open_find_bar(FindBarEvents events) {
        (void)events;
        return make_error("this desktop backend has no find bar");
    }
    // Hides the find bar and gives the focus back to the page.
    virtual void close_find_bar() {}
    virtual void set_find_bar_status(const std::string& text) { (void)text; }
    // The find bar's text and status line; nothing while it is closed.
    virtual std::optional<std::pair<std::string, std::string>> find_bar() const {
        return std::nullopt;
    }
};

struct WebViewSpec {
    std::string url;
    // Injected into every document of the main frame at document start, before
    // the page's scripts; embedded frames get none of them.
    std::vector<std::string> init_scripts;
    // When not empty, only main-frame documents whose URL has one of these
    // scheme and host pairs get the init scripts; a host of "*" stands for
    // any. Ports are not told apart here.
    std::vector<std::pair<std::string, std::string>> script_hosts;
    // Script message handlers by name ("ipc" becomes window.webkit.messageHandlers.ipc).
    // Every frame can post to them; a message is always taken as the main
    // frame's current document's.
    std::vector<std::pair<std::string, ScriptMessageHandler>> message_handlers;
    // The same, for handlers that reply to each message.
    std::vector<std::pair<std::string, ScriptMessageReplyHandler>> reply_message_handlers;
};

// Returns true to let the window close; false cancels the close.
using WindowEventCallback = std::function<bool(Window& window, const WindowEvent& event)>;

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

enum class MouseButton { left, right, middle };

struct TraySpec {
    std::string id;
    std::string title;
    std::string tooltip;
    std::optional<RgbaImage> icon;
    std::vector<TrayMenuItem> menu;
    std::function<void(const std::string& item_id)> on_menu_item;
    std::function<void(MouseButton button)> on_click;
};

class Tray {
public:
    virtual ~Tray() = default;
    virtual const std::string& id() const = 0;
    virtual Result<void> set_tooltip(const std::string& text) = 0;
    virtual std::string tooltip() const = 0;
    // True while the desktop shows the icon somewhere: a host that displays
    // such icons is running. A backend that cannot tell answers false.
    virtual bool has_host() const { return false; }
};

// One call of the desktop's notification service, field by field as the
// freedesktop notification protocol names them; no actions.
struct DesktopNotification {
    std::string app_name;
    // An icon of the desktop's icon theme, by name; may be empty.
    std::string app_icon;
    std::string summary;
    std::string body;
    // Hints by name: text or boolean values.
    std::vector<std::pair<std::string, std::variant<std::string, bool>>> hints;
};

// A system-wide key combination: modifiers and one key, the key named by its
// W3C KeyboardEvent code value ("KeyK", "Digit1", "F5").
struct HotKey {
    bool alt = false;
    bool control = false;
    bool shift = false;
    bool super = false;
    std::string code;
};

enum class HotKeyState { pressed, released };

// Why a combination could not be claimed: `taken` when another program holds
// it, else `reason` says what went wrong.
struct HotKeyRefusal {
    bool taken = false;
    std::string reason;
};

// Called on the main thread for every press and every release of a claimed
// combination; a key held down reports one press and one release.
using HotKeyCallback = std::function<void(HotKeyState state)>;

// One combination to claim and the callback for its presses and releases.
struct HotKeyClaim {
    HotKey key;
    // How desktops that list each program's shortcuts name this one.
    std::string description;
    HotKeyCallback on_event;
    // The caller holds the combination already: a refused call keeps it.
    bool held = false;
};

// Which claim of a call was refused, and why; nothing when all were granted.
using HotKeyClaimRefusal = std::optional<std::pair<std::size_t, HotKeyRefusal>>;

class Platform {
public:
    virtual ~Platform() = default;

    // Thread-safe: runs `task` on the main thread soon.
    virtual void post(std::function<void()> task) = 0;
    // Thread-safe.
    virtual bool on_main_thread() const = 0;
    // Runs the main loop until quit() and returns its status.
    virtual int run() = 0;
    // Ends run() with `status` once the current callback returns. Thread-safe.
    virtual void quit(int status) = 0;

    // Schemes must be registered before the first web view is made.
    virtual Result<void> register_scheme(const std::string& scheme, SchemeHandler handler) = 0;
    // A window made visible is first mapped once the current main-loop callback
    // has returned, so that its maker can still place it unseen; it counts as
    // visible from the start.
    virtual Result<std::unique_ptr<Window>> create_window(const WindowSpec& window,
                                                          WebViewSpec web_view,
                                                          WindowEventCallback on_event) = 0;
    virtual Result<std::unique_ptr<Tray>> create_tray(TraySpec desc) = 0;
    virtual std::vector<Monitor> monitors() const = 0;
    virtual std::optional<Position> cursor_position() const = 0;
    // $XDG_CONFIG_HOME (or ~/.config).
    virtual std::filesystem::path user_config_dir() const = 0;
    // Calls `handler` with the signal's number, on the main thread, when the
    // process receives SIGTERM, SIGINT or SIGHUP; at most once. From then on
    // these signals have their default action again, so that a second one
    // ends the process at once.
    virtual Result<void> on_termination_signal(std::function<void(int signal)> handler) {
        (void)handler;
        return make_error("this desktop backend cannot watch termination signals");
    }
    // Calls `fire` once on the main thread after `delay`, unless the returned
    // subscription is dropped first.
    virtual Result<std::unique_ptr<Subscription>> start_timer(std::chrono::milliseconds /*delay*/,
                                                              std::function<void()> /*fire*/) {
        return make_error("this desktop backend has no timers");
    }
    // Calls `changed` on the main thread each time the system reports that
    // the network became available or went away, with whether it is available
    // now, for as long as the returned subscription lives.
    virtual Result<std::unique_ptr<Subscription>> watch_network(
        std::function<void(bool available)> /*changed*/) {
        return make_error("this desktop backend cannot watch the network");
    }
    // Hands `uri` to the desktop's handler for its scheme (the default web
    // browser for http and https). Fails when no handler takes it.
    virtual Result<void> open_externally(const std::string& uri) {
        (void)uri;
        return make_error("this desktop backend cannot open addresses in other programs");
    }
    // The user's folder for downloads: XDG_DOWNLOAD_DIR of the user's
    // folders, else ~/Downloads. It may not exist yet.
    virtual Result<std::filesystem::path> user_download_dir() const {
        return make_error("this desktop backend knows no folder for downloads");
    }
    // Shows an information dialog with the application's name and version.
    virtual void show_about(const std::string& name, const std::string& version) = 0;

    // Thread-safe. Hands the notification to the desktop's notification
    // service and returns without waiting for its answer, which is awaited for
    // at most `timeout`. Fails when the service cannot be reached; when the
    // service refuses the notification or does not answer in time,
    // `on_failure` is called with its error, once, on any thread.
    virtual Result<void> show_notification(const DesktopNotification&,
                                           std::chrono::milliseconds /*timeout*/,
                                           std::function<void(const std::string&)> /*on_failure*/) {
        return make_error("this desktop has no notification service");
    }
    // Thread-safe; may block for up to `timeout`. Whether a notification
    // service is there to take notifications: one runs, or one can be started
    // on demand.
    virtual bool notification_service_present(std::chrono::milliseconds /*timeout*/) {
        return false;
    }
    // Claims `key` system-wide for `on_event`; returns nothing on success.
    virtual std::optional<HotKeyRefusal> register_hot_key(const HotKey&, HotKeyCallback) {
        return HotKeyRefusal{false, "this desktop offers no system-wide hot keys"};
    }
    // Releases a combination this process claimed; no callback of it runs after.
    virtual Result<void> unregister_hot_key(const HotKey&) {
        return make_error("this desktop offers no system-wide hot keys");
    }
    // Main thread only. Claims every combination of `claims` and then calls
    // `done` once, on the main thread: at once, or later when the desktop asks
    // the user first. After a refusal no combination the call claimed anew
    // stays claimed.
    virtual void claim_hot_keys(std::vector<HotKeyClaim> claims,
                                std::function<void(HotKeyClaimRefusal)> done) {
        for (std::size_t i = 0; i < claims.size(); ++i) {
            if (auto refused = register_hot_key(claims[i].key, std::move(claims[i].on_event))) {
                for (std::size_t j = 0; j < i; ++j) {
                    if (!claims[j].held)
                        (void)unregister_hot_key(claims[j].key);
                }
                return done(std::make_pair(i, std::move(*refused)));
            }
        }
        done(std::nullopt);
    }
    // False where the desktop tells a program nothing about where its windows
    // are (a Wayland session): positions read there are not the real ones.
    virtual bool knows_window_positions() const { return true; }
    // Removes the cookies, storage and caches that web views keep for every
    // site, then calls `done` once on the main thread.
    virtual void clear_website_data(std::function<void(Result<void>)> done) {
        done(make_error("this desktop backend keeps no website data"));
    }
    virtual MenuStyle menu_style() const { return MenuStyle::window_menu_bar; }
};

// Names the program to the desktop, as docks and the window manager match
// windows to its desktop entry: the Wayland app id and the X11 class
// instance. Called before create_platform.
void set_application_id(const std::string& id);

// The backend CMake chose for this build.
Result<std::unique_ptr<Platform>> create_platform();

}  // namespace bw::platform
