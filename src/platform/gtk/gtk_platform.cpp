// The desktop backend on GTK 3 and WebKitGTK 4.1.

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/gtk/device_access.hpp"
#include "platform/gtk/check_menu_item.hpp"
#include "platform/gtk/file_manager.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/hot_keys_portal.hpp"
#include "platform/gtk/hot_keys_x11.hpp"
#include "platform/gtk/key_codes.hpp"
#include "platform/gtk/launcher_entry.hpp"
#include "platform/gtk/notification_permission.hpp"
#include "platform/gtk/notifications_dbus.hpp"
#include "platform/gtk/page_behaviour.hpp"
#include "platform/gtk/page_process.hpp"
#include "platform/gtk/page_menu.hpp"
#include "platform/gtk/spelling.hpp"
#include "platform/gtk/tray_sni.hpp"
#include "platform/frames.hpp"
#include "platform/gtk/web_data.hpp"
#include "platform/gtk/window_chrome.hpp"
#include "platform/platform.hpp"

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is needed: script messages are answered through their replies"
#endif

namespace bw::platform::gtk {
namespace {

// Declared ahead because the registry below stores pointers to it.
class GtkWebViewImpl;

// Web views by their WebKit object, so that scheme requests find their owner.
class WebViewRegistry {
public:
    // The registry owns neither side. GtkWebViewImpl adds itself in its constructor and removes
    // itself in its destructor, so an entry does not outlast the object it points to.
    void add(WebKitWebView* view, GtkWebViewImpl* impl) { m_views[view] = impl; }
    void remove(WebKitWebView* view) { m_views.erase(view); }
    // Null for a view without an entry; on_scheme_request passes that null on to the scheme's
    // handler.
    GtkWebViewImpl* find(WebKitWebView* view) const {
        auto it = m_views.find(view);
        return it == m_views.end() ? nullptr : it->second;
    }

private:
    std::map<WebKitWebView*, GtkWebViewImpl*> m_views;
};

// Returns a pixbuf the caller must unref, or null for an image with no area or with a byte count
// that does not fit its size. A 16 by 16 image needs 16 * 16 * 4 = 1024 bytes; with 1023 it is
// refused, since GDK would otherwise read past the end. The width is widened first, so that the
// product is worked out in size_t.
GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return nullptr;
    }
    // Copies the pixels, so the pixbuf does not depend on the life of `image`. The pixbuf keeps
    // its own reference to the bytes, and the one held here is dropped below.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                  static_cast<int>(image.width),
                                                  static_cast<int>(image.height),
                                                  static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

// One web view as the shell sees it. Most calls are handed to helpers that each connect to the
// same WebKit view; the class itself keeps the load callbacks, the script message handlers and the
// registry entry. It holds no reference to the widget, which belongs to the window's box, so it
// must be destroyed while that widget still exists.
class GtkWebViewImpl final : public WebView, public DeviceAccessView, public FrameGuard {
public:
    // Members are initialised in the order of their declaration, not of this list. The helpers
    // take the `view` argument and not m_view, so they do not depend on that order.
    GtkWebViewImpl(std::string label, WebKitWebView* view, WebViewRegistry& registry)
        : m_label(std::move(label)),
          m_view(view),
          m_registry(registry),
          m_behaviour(std::make_unique<PageBehaviour>(view)),
          m_process(std::make_unique<WebProcessWatch>(view)),
          m_devices(std::make_unique<DeviceAccessWatch>(view)),
          m_notification_permission(std::make_unique<NotificationPermission>(view)),
          m_menu(std::make_unique<PageMenu>(view)),
          m_tools(std::make_unique<PageTools>(view)) {
        m_registry.add(m_view, this);
        m_load_handler = g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    }
    // Signals are disconnected first, because their data pointers are this object and the entries
    // in m_handlers and m_reply_handlers, which are freed after this body. The helpers are
    // destroyed after it as well and may still use the view.
    ~GtkWebViewImpl() override {
        g_signal_handler_disconnect(m_view, m_load_handler);
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(m_view);
        for (gulong id : m_message_handlers) {
            g_signal_handler_disconnect(manager, id);
        }
        m_registry.remove(m_view);
    }

    const std::string& label() const override { return m_label; }

    void load_url(const std::string& url) override { webkit_web_view_load_uri(m_view, url.c_str()); }

    std::string url() const override {
        const char* uri = webkit_web_view_get_uri(m_view);
        return uri ? uri : "";
    }

    // Runs in the page's default script world and does not wait: with no callback given, neither
    // the result nor an exception comes back. The length is passed explicitly, so the text need
    // not end in a zero byte.
    void evaluate_script(const std::string& script) override {
        webkit_web_view_evaluate_javascript(m_view, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // The place of the view inside its window as GTK last laid it out, in GTK's logical pixels.
    Rect bounds() const override {
        GtkAllocation allocation{};
        gtk_widget_get_allocation(GTK_WIDGET(m_view), &allocation);
        return {{static_cast<double>(allocation.x), static_cast<double>(allocation.y)},
                {static_cast<double>(allocation.width), static_cast<double>(allocation.height)}};
    }

    void execute_edit_command(EditCommand command) override {
        // The starting value serves a command that matches no case below; the engine is then asked
        // to copy, which leaves the page's content as it is.
        const char* name = WEBKIT_EDITING_COMMAND_COPY;
        switch (command) {
            case EditCommand::undo: name = WEBKIT_EDITING_COMMAND_UNDO; break;
            case EditCommand::redo: name = WEBKIT_EDITING_COMMAND_REDO; break;
            case EditCommand::cut: name = WEBKIT_EDITING_COMMAND_CUT; break;
            case EditCommand::copy: name = WEBKIT_EDITING_COMMAND_COPY; break;
            case EditCommand::paste: name = WEBKIT_EDITING_COMMAND_PASTE; break;
            case EditCommand::select_all: name = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
        }
        webkit_web_view_execute_editing_command(m_view, name);
    }

    // Callbacks add up and none can be taken back; they run in the order in which they were added.
    void on_load_finished(std::function<void(const std::string&)> callback) override {
        m_load_finished.push_back(std::move(callback));
    }

    void on_document_committed(std::function<void(const std::string&)> callback) override {
        m_committed.push_back(std::move(callback));
    }

    void reload(bool bypass_cache) override { m_behaviour->reload(bypass_cache); }
    void show_stand_in(const std::string& html, const std::string& failed_url) override {
        m_behaviour->show_stand_in(html, failed_url);
    }
    bool showing_stand_in() const override { return m_behaviour->showing_stand_in(); }
    void set_navigation_policy(NavigationPolicy policy) override {
        m_behaviour->set_navigation_policy(std::move(policy));
    }
    void set_load_failure_handler(LoadFailureHandler handler) override {
        m_behaviour->set_load_failure_handler(std::move(handler));
    }
    void set_download_handler(DownloadHandler handler) override {
        m_behaviour->set_download_handler(std::move(handler));
    }
    void on_web_process_ended(std::function<void(WebProcessEnd)> callback) override {
        m_process->on_ended(std::move(callback));
    }
    void on_responsiveness_changed(std::function<void(bool)> callback) override {
        m_process->on_responsiveness(std::move(callback));
    }
    // Reports success once the request is made. The end itself is announced through
    // on_web_process_ended.
    Result<void> end_web_process() override {
        m_process->end();
        return success();
    }
    void set_access_handler(AccessHandler handler) override {
        m_devices->set_handler(std::move(handler));
    }
    void set_access_state_query(AccessStateQuery query) override {
        m_devices->set_query(std::move(query));
    }
    void on_capture_changed(std::function<void(const CaptureState&)> callback) override {
        m_devices->on_capture_changed(std::move(callback));
    }
    void set_notification_permission(NotificationPermissionPolicy policy) override {
        m_notification_permission->set_policy(std::move(policy));
    }
    void set_context_menu_filter(ContextMenuFilter filter,
                                 std::function<void(const std::string&)> open_link) override {
        m_menu->set_filter(std::move(filter), std::move(open_link));
    }
    void set_clipboard_read_policy(ClipboardReadPolicy policy) override {
        m_menu->set_clipboard_read_policy(std::move(policy));
    }
    // For the window code: when a page opens a window, the opener's behaviour object takes the new
    // view.
    PageBehaviour& behaviour() { return *m_behaviour; }
    void set_zoom_level(double level) override { m_tools->set_zoom_level(level); }
    double zoom_level() const override { return m_tools->zoom_level(); }
    void on_control_wheel(std::function<void(bool)> callback) override {
        m_tools->on_control_wheel(std::move(callback));
    }
    Result<void> print() override { return m_tools->print(); }
    void find(const std::string& text, bool backwards) override { m_tools->find(text, backwards); }
    void on_find_count(std::function<void(unsigned)> callback) override {
        m_tools->on_find_count(std::move(callback));
    }
    void stop_finding() override { m_tools->stop_finding(); }

    void set_frame_navigation_policy(FrameNavigationPolicy policy) override {
        m_behaviour->set_frame_navigation_policy(std::move(policy));
    }
    void set_download_gate(DownloadGate gate) override {
        m_behaviour->set_download_gate(std::move(gate));
    }
    // Relies on the patterns that build() stored through set_script_patterns, so it must come
    // after that. With no patterns the engine gets a null list, which means no limit by address,
    // exactly as for the init scripts in build().
    void add_script_world(ScriptWorld world) override {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(m_view);
        // The engine wants a null-terminated array of C strings. The pointers refer to the strings
        // in m_patterns, which therefore must not change until the scripts are made.
        std::vector<const char*> allow;
        for (const std::string& pattern : m_patterns) allow.push_back(pattern.c_str());
        allow.push_back(nullptr);
        for (const std::string& script : world.scripts) {
            WebKitUserScript* user_script = webkit_user_script_new_for_world(
                script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.name.c_str(),
                m_patterns.empty() ? nullptr : allow.data(), nullptr);
            webkit_user_content_manager_add_script(manager, user_script);
            // The content manager keeps its own reference to the script.
            webkit_user_script_unref(user_script);
        }
        // A handler is visible to scripts of the named world alone, so the world's name must be
        // the one its scripts were made with above.
        for (auto& [name, handler] : world.reply_message_handlers) {
            add_reply_message_handler(name, std::move(handler), world.name, world.message_limit);
        }
    }
    // The engine's URL patterns of the documents that get the init scripts.
    void set_script_patterns(std::vector<std::string> patterns) { m_patterns = std::move(patterns); }

    // Registers a handler in the page's default world whose messages get no answer. The content
    // manager belongs to this one view, so the same name can be used again in another window.
    void add_message_handler(const std::string& name, ScriptMessageHandler handler) {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(m_view);
        auto stored = std::make_unique<MessageHandler>(MessageHandler{this, std::move(handler)});
        // The name becomes the detail of the signal: a handler called "bridge" listens to
        // "script-message-received::bridge" and hears no other handler's messages.
        const std::string signal = "script-message-received::" + name;
        // Connected before the name is registered below, so that no message can arrive while
        // nobody listens.
        m_message_handlers.push_back(
            g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), stored.get()));
        // The signal holds a plain pointer to the entry. Each entry has its own allocation, so it
        // stays where it is when the vector grows.
        m_handlers.push_back(std::move(stored));
        webkit_user_content_manager_register_script_message_handler(manager, name.c_str());
    }

    // Like add_message_handler, but each message gets an answer. An empty `world` stands for the
    // page's default world, and a `limit` of 0 for no limit; build() passes both for the ordinary
    // handlers.
    void add_reply_message_handler(const std::string& name, ScriptMessageReplyHandler handler,
                                   const std::string& world, std::size_t limit) {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(m_view);
        auto stored = std::make_unique<ReplyMessageHandler>(
            ReplyMessageHandler{this, std::move(handler), limit});
        const std::string signal = "script-message-with-reply-received::" + name;
        // The connection comes before the registration here as well, for the same reason as in
        // add_message_handler.
        m_message_handlers.push_back(g_signal_connect(
            manager, signal.c_str(), G_CALLBACK(on_script_message_with_reply), stored.get()));
        m_reply_handlers.push_back(std::move(stored));
        webkit_user_content_manager_register_script_message_handler_with_reply(
            manager, name.c_str(), world.empty() ? nullptr : world.c_str());
    }

    WebKitWebView* view() const { return m_view; }

private:
    // The data of one signal connection. `owner` lets the static callback look up the page's
    // address at the time of the message.
    struct MessageHandler {
        GtkWebViewImpl* owner;
        ScriptMessageHandler handler;
    };
    struct ReplyMessageHandler {
        GtkWebViewImpl* owner;
        ScriptMessageReplyHandler handler;
        // The largest message in bytes that reaches the handler; 0 switches the check off.
        std::size_t limit = 0;
    };

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkWebViewImpl*>(data);
        // The engine also reports the start and the redirects of a load; those are left out.
        if (event != WEBKIT_LOAD_FINISHED && event != WEBKIT_LOAD_COMMITTED) return;
        // Read once before the loop, so that every callback gets the same address even if one of
        // them starts another load.
        const std::string url = self->url();
        for (auto& callback :
             event == WEBKIT_LOAD_COMMITTED ? self->m_committed : self->m_load_finished) {
            callback(url);
        }
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
        auto* entry = static_cast<MessageHandler*>(data);
        // The result belongs to the signal, so the value is borrowed and not released here.
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // The bridge posts strings; anything else reaches the handler as its
        // string form and fails to parse there.
        GCharPtr text(jsc_value_to_string(value));
        // This engine does not say which frame posted. The bridge's scripts and
        // key live in the main frame's documents only, so a message is always
        // taken as the main document's: one from an embedded frame cannot carry
        // the key and is dropped.
        entry->handler(text ? text.get() : "", entry->owner->url());
    }

    // Replies at once, while the signal runs, so that each message gets
    // exactly one reply whatever the handler does.
    static gboolean on_script_message_with_reply(WebKitUserContentManager*, JSCValue* value,
                                                 WebKitScriptMessageReply* reply, gpointer data) {
        auto* entry = static_cast<ReplyMessageHandler*>(data);
        JSCContext* context = jsc_value_get_context(value);
        // Registered in the shell's own script world, which only the main
        // frame's documents that hold the bridge have: the message is that
        // document's.
        GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
        // Stays 0 when there are no bytes, and the handler then gets an empty string.
        gsize size = 0;
        const auto* data_start =
            bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
        std::optional<std::string> answer;
        // The size is checked before the text is copied into a std::string. With a limit of 1000,
        // a message of 1000 bytes passes and one of 1001 is refused; the page then gets the same
        // undefined as when a handler gives no answer.
        if (entry->limit != 0 && size > entry->limit) {
            g_printerr("brindlewick: a script message of %" G_GSIZE_FORMAT
                       " bytes was refused: the limit is %" G_GSIZE_FORMAT " bytes\n",
                       size, entry->limit);
        } else {
            answer = entry->handler(std::string(data_start ? data_start : "", size),
                                    entry->owner->url());
        }
        GObjectPtr<JSCValue> reply_value;
        if (answer) {
            // Built from bytes with a length, so a zero byte in the answer does not cut it short.
            const GBytesPtr reply_bytes(g_bytes_new(answer->data(), answer->size()));
            reply_value = GObjectPtr<JSCValue>::adopt(
                jsc_value_new_string_from_bytes(context, reply_bytes.get()));
        } else {
            reply_value = GObjectPtr<JSCValue>::adopt(jsc_value_new_undefined(context));
        }
        webkit_script_message_reply_return_value(reply, reply_value.get());
        // TRUE tells the engine that the reply has been dealt with.
        return TRUE;
    }

    std::string m_label;
    // Not owned; see the destructor for why it has to be alive until this object is gone.
    WebKitWebView* m_view;
    WebViewRegistry& m_registry;
    std::unique_ptr<PageBehaviour> m_behaviour;
    // Kept from build() for script worlds that are added after the window is made.
    std::vector<std::string> m_patterns;
    std::unique_ptr<WebProcessWatch> m_process;
    std::unique_ptr<DeviceAccessWatch> m_devices;
    std::unique_ptr<NotificationPermission> m_notification_permission;
    std::unique_ptr<PageMenu> m_menu;
    std::unique_ptr<PageTools> m_tools;
    gulong m_load_handler = 0;
    std::vector<gulong> m_message_handlers;
    // These entries are the data of live signal connections, so they may be freed only after the
    // destructor has disconnected the ids in m_message_handlers.
    std::vector<std::unique_ptr<MessageHandler>> m_handlers;
    std::vector<std::unique_ptr<ReplyMessageHandler>> m_reply_handlers;
    std::vector<std::function<void(const std::string&)>> m_load_finished;
    std::vector<std::function<void(const std::string&)>> m_committed;
};

// A top-level GTK window with one web view in a vertical box. The constructor just stores the
// label and the callback; build() makes the widgets, and the other methods need it to have run.
// State that GTK does not keep in a usable form, such as the position of a hidden window or a
// first showing still to come, is held here.
class GtkWindowImpl final : public Window, public PromptingWindow {
public:
    GtkWindowImpl(const WindowSpec& desc, WindowEventCallback on_event)
        : m_label(desc.label), m_on_event(std::move(on_event)) {}

    // The order matters. The pending first showing and the signals carry a pointer to this object,
    // so they go first. The chrome and the web view object follow while their widgets still exist,
    // and destroying the window takes the widgets last.
    ~GtkWindowImpl() override {
        cancel_first_show();
        if (m_window) {
            for (gulong id : m_signals) g_signal_handler_disconnect(m_window, id);
            for (gulong id : m_view_signals) g_signal_handler_disconnect(m_web_view->view(), id);
            m_chrome.reset();
            m_web_view.reset();
            gtk_widget_destroy(m_window);
        }
    }

    // Makes the widgets, connects the signals and starts the first load. The scripts are added to
    // the content manager before the view exists and the message handlers before the load starts,
    // so the first document already finds both.
    Result<void> build(const WindowSpec& desc, WebViewSpec web_spec, WebKitWebContext* context,
                       WebViewRegistry& registry) {
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(m_window), desc.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(m_window), static_cast<int>(desc.size.width),
                                    static_cast<int>(desc.size.height));
        apply_size_limits(desc.min_size, desc.max_size);
        gtk_window_set_resizable(GTK_WINDOW(m_window), desc.resizable);
        gtk_window_set_decorated(GTK_WINDOW(m_window), desc.decorations);
        gtk_window_set_keep_above(GTK_WINDOW(m_window), desc.always_on_top);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_window), desc.skip_taskbar);
        gtk_window_set_accept_focus(GTK_WINDOW(m_window), TRUE);
        // Without focus on mapping, the window asks to appear without taking the keyboard from the
        // current one.
        gtk_window_set_focus_on_map(GTK_WINDOW(m_window), desc.focus);
        if (desc.icon) {
            if (GdkPixbuf* icon = pixbuf_from_rgba(*desc.icon)) {
                gtk_window_set_icon(GTK_WINDOW(m_window), icon);
                // The window holds its own reference to the icon.
                g_object_unref(icon);
            }
        }
        // An explicit position wins over centring.
        if (desc.position) {
            gtk_window_move(GTK_WINDOW(m_window), static_cast<int>(desc.position->x),
                            static_cast<int>(desc.position->y));
        } else if (desc.center) {
            gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
        }
        if (desc.maximized) gtk_window_maximize(GTK_WINDOW(m_window));
        if (desc.fullscreen) gtk_window_fullscreen(GTK_WINDOW(m_window));

        m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(m_window), m_box);

        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        // The engine's URL patterns: "scheme://host/*", with no port.
        std::vector<std::string> patterns;
        for (const auto& [scheme, host] : web_spec.script_hosts) {
            const bool ipv6 = host.find(':') != std::string::npos;
            patterns.push_back(scheme + "://" + (ipv6 ? "[" + host + "]" : host) + "/*");
        }
        // Points into `patterns`, which is complete by now; adding to it later could move the
        // strings.
        std::vector<const char*> allow;
        for (const std::string& pattern : patterns) allow.push_back(pattern.c_str());
        allow.push_back(nullptr);
        // Injected into the top frame alone. With no script hosts the null list puts no limit on
        // the address.
        for (const std::string& script : web_spec.init_scripts) {
            WebKitUserScript* user_script = webkit_user_script_new(
                script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                patterns.empty() ? nullptr : allow.data(), nullptr);
            webkit_user_content_manager_add_script(manager, user_script);
            webkit_user_script_unref(user_script);
        }
        // Null for a window that no page opened. Otherwise it must be a view made by this backend,
        // since the cast is not checked.
        auto* opener = static_cast<GtkWebViewImpl*>(web_spec.opener);
        // A page's new window shares its opener's process and settings, so
        // that the two pages reach each other.
        auto* view = opener ? WEBKIT_WEB_VIEW(g_object_new(
                                  WEBKIT_TYPE_WEB_VIEW, "related-view", opener->view(), "settings",
                                  webkit_web_view_get_settings(opener->view()),
                                  "user-content-manager", manager, nullptr))
                            : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                           context, "user-content-manager",
                                                           manager, nullptr));
        // The view holds the manager from here on. Even a window with an opener gets its own, so
        // its message handlers are not mixed with the opener's.
        g_object_unref(manager);
        // Changes the view's settings object, which a window with an opener shares with that
        // opener.
        enable_calls(view);
        // Packed from the end, so that a menu bar packed from the start later on still lands above
        // the page.
        gtk_box_pack_end(GTK_BOX(m_box), GTK_WIDGET(view), TRUE, TRUE, 0);
        m_web_view = std::make_unique<GtkWebViewImpl>(m_label, view, registry);
        m_web_view->set_script_patterns(patterns);
        m_chrome = std::make_unique<WindowChrome>(GTK_WINDOW(m_window), GTK_BOX(m_box), view);
        // The handlers are moved out of the spec, which is this function's own copy.
        for (auto& [name, handler] : web_spec.message_handlers) {
            m_web_view->add_message_handler(name, std::move(handler));
        }
        for (auto& [name, handler] : web_spec.reply_message_handlers) {
            // The page's default world and no size limit.
            m_web_view->add_reply_message_handler(name, std::move(handler), "", 0);
        }

        m_signals.push_back(
            g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete_event), this));
        // Kept apart from m_signals, because a handler id must be disconnected from the object
        // that it was connected to.
        m_view_signals.push_back(g_signal_connect(view, "close", G_CALLBACK(on_page_close), this));
        if (desc.title_from_page) {
            // Shown again whenever the page has no title or an empty one.
            m_fallback_title = desc.title;
            m_view_signals.push_back(
                g_signal_connect(view, "notify::title", G_CALLBACK(on_page_title), this));
        }
        m_signals.push_back(
            g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus_in), this));
        m_signals.push_back(
            g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus_out), this));
        m_signals.push_back(
            g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this));
        m_signals.push_back(
            g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this));

        // Shows the content and not the window, which stays unmapped until show() or
        // on_first_show.
        gtk_widget_show_all(m_box);
        if (opener) {
            // The engine loads the page's address into it.
            opener->behaviour().take_new_window(view);
        } else if (!web_spec.url.empty()) {
            m_web_view->load_url(web_spec.url);
        }
        // Mapped once the maker has had its chance to place the window.
        if (desc.visible) {
            // The high priority puts this ahead of tasks queued with post(), but still after the
            // code that is running now. m_first_show holds the source's id for as long as the
            // showing is pending.
            m_first_show = g_idle_add_full(G_PRIORITY_HIGH, on_first_show, this, nullptr);
        }
        return success();
    }

    const std::string& label() const override { return m_label; }
    WebView& web_view() override { return *m_web_view; }

    Result<void> show() override {
        // The pending first showing is no longer needed; left in place, it could show the window
        // again after a later hide().
        cancel_first_show();
        // GTK places a window afresh each time it is mapped; a hidden window
        // comes back where it was.
        if (m_hidden_at && !gtk_widget_get_visible(m_window)) {
            gtk_window_move(GTK_WINDOW(m_window), static_cast<int>(m_hidden_at->x),
                            static_cast<int>(m_hidden_at->y));
        }
        // From here on the position is GTK's to report.
        m_hidden_at.reset();
        gtk_widget_show(m_window);
        return success();
    }
    Result<void> hide() override {
        cancel_first_show();
        // The position is taken before hiding and just for a mapped window. A second hide()
        // therefore keeps the place that the first one stored.
        if (gtk_widget_get_mapped(m_window)) m_hidden_at = outer_position();
        gtk_widget_hide(m_window);
        return success();
    }
    Result<void> unminimize() override {
        gtk_window_deiconify(GTK_WINDOW(m_window));
        return success();
    }
    Result<void> minimize() override {
        gtk_window_iconify(GTK_WINDOW(m_window));
        return success();
    }
    Result<void> focus() override {
        // A window whose first showing is still queued counts as visible to callers, so it is
        // shown now instead of being refused below.
        if (m_first_show) (void)show();
        if (!gtk_widget_get_visible(m_window)) {
            return make_error("cannot focus a hidden window");
        }
        gtk_window_present_with_time(GTK_WINDOW(m_window), GDK_CURRENT_TIME);
        // Raising the window does not ensure the keyboard focus under every window manager, so the
        // GDK window asks for it as well.
        if (GdkWindow* window = gtk_widget_get_window(m_window)) {
            gdk_window_focus(window, GDK_CURRENT_TIME);
        }
        return success();
    }
    Result<void> set_launch_tokens(const LaunchTokens& tokens) override {
        // X11 ends a launch's feedback by its startup id; Wayland activates a
        // window by the token. GTK ends the feedback when the window is shown
        // (at once when it already is) and takes the id's time for focus.
        // Launchers built on GLib before 2.76 give a Wayland launch its token
        // as the startup id alone.
        const bool x11 = GDK_IS_X11_DISPLAY(gtk_widget_get_display(m_window));
        // On X11 this is the startup id. On Wayland it is the activation token, or the startup id
        // when that token is empty: ("id1", "") gives "id1" there, and ("id1", "tok") gives "tok".
        const std::string& token = x11 || tokens.activation_token.empty()
                                       ? tokens.startup_id
                                       : tokens.activation_token;
        if (token.empty())
            return make_error("the launch has no token for this display");
        gtk_window_set_startup_id(GTK_WINDOW(m_window), token.c_str());
        return success();
    }
    Result<void> set_maximized(bool maximized) override {
        if (maximized) {
            gtk_window_maximize(GTK_WINDOW(m_window));
        } else {
            gtk_window_unmaximize(GTK_WINDOW(m_window));
        }
        return success();
    }
    Result<void> set_fullscreen(bool fullscreen) override {
        // A fullscreen page ends its fullscreen itself, and the window's with it.
        if (!fullscreen && m_chrome->page_fullscreen()) {
            m_chrome->leave_page_fullscreen();
            return success();
        }
        if (fullscreen) {
            gtk_window_fullscreen(GTK_WINDOW(m_window));
        } else {
            gtk_window_unfullscreen(GTK_WINDOW(m_window));
        }
        return success();
    }
    Result<void> set_outer_position(Position position) override {
        // A new position replaces the remembered one; otherwise the next show() would move the
        // window back to where it was hidden.
        m_hidden_at.reset();
        gtk_window_move(GTK_WINDOW(m_window), static_cast<int>(position.x),
                        static_cast<int>(position.y));
        return success();
    }
    // Sets the size of the content without the frame that the window manager draws, the
    // counterpart of inner_size().
    Result<void> set_inner_size(Size size) override {
        gtk_window_resize(GTK_WINDOW(m_window), static_cast<int>(size.width),
                          static_cast<int>(size.height));
        return success();
    }
    Result<void> set_decorations(bool decorated) override {
        gtk_window_set_decorated(GTK_WINDOW(m_window), decorated);
        return success();
    }
    // Sends the window the same event as its close button, so that on_delete_event and through it
    // the owner's callback decide about a close from code or from the page too.
    void request_close() override {
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        GdkWindow* window = gtk_widget_get_window(m_window);
        // gdk_event_free drops the event's reference to its window, so the event needs one of its
        // own. A window not yet realized has no GdkWindow.
        event->any.window = window ? GDK_WINDOW(g_object_ref(window)) : nullptr;
        event->any.send_event = TRUE;
        gboolean handled = FALSE;
        g_signal_emit_by_name(m_window, "delete-event", event, &handled);
        gdk_event_free(event);
        if (!handled) gtk_widget_destroy(m_window);
    }

    bool is_visible() const override {
        // A window waiting for its first showing is reported as visible, since it will be unless
        // hide() comes first.
        return m_first_show != 0 || gtk_widget_get_visible(m_window);
    }
    // Comes from the last window-state event, so it follows what the window manager has done and
    // not what was asked of it.
    bool is_minimized() const override { return m_state & GDK_WINDOW_STATE_ICONIFIED; }
    bool is_maximized() const override { return gtk_window_is_maximized(GTK_WINDOW(m_window)); }
    bool is_fullscreen() const override {
        return (m_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    bool is_focused() const override { return gtk_window_is_active(GTK_WINDOW(m_window)); }
    bool is_decorated() const override { return gtk_window_get_decorated(GTK_WINDOW(m_window)); }
    bool is_resizable() const override { return gtk_window_get_resizable(GTK_WINDOW(m_window)); }
    std::string title() const override {
        const char* title = gtk_window_get_title(GTK_WINDOW(m_window));
        return title ? title : "";
    }
    Size inner_size() const override {
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
        return {static_cast<double>(width), static_cast<double>(height)};
    }
    Size outer_size() const override {
        GdkWindow* window = gtk_widget_get_window(m_window);
        // Before the window is realized there is no frame to measure, and the size of the content
        // is the nearest answer.
        if (!window) return inner_size();
        GdkRectangle frame{};
        gdk_window_get_frame_extents(window, &frame);
        return {static_cast<double>(frame.width), static_cast<double>(frame.height)};
    }
    // The origin of the content on the screen, whereas outer_position() includes the frame. The
    // two are the same while there is no GdkWindow to ask.
    Position inner_position() const override {
        GdkWindow* window = gtk_widget_get_window(m_window);
        if (!window) return outer_position();
        int x = 0;
        int y = 0;
        gdk_window_get_origin(window, &x, &y);
        return {static_cast<double>(x), static_cast<double>(y)};
    }
    Position outer_position() const override {
        // While the window is hidden, the place it will come back to is reported, in agreement
        // with show().
        if (m_hidden_at && !gtk_widget_get_visible(m_window)) return *m_hidden_at;
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
        return {static_cast<double>(x), static_cast<double>(y)};
    }
    double scale_factor() const override { return gtk_widget_get_scale_factor(m_window); }
    std::optional<Monitor> current_monitor() const override;

    // Builds the menus from the specs and moves the actions out of them. An item with an empty
    // text becomes a separator, one with `checked` a check item, and the rest are ordinary items.
    Result<void> set_menu_bar(std::vector<SubmenuSpec> menus) override {
        if (m_menu_bar) return make_error("the window already has a menu bar");
        GtkAccelGroup* accelerators = gtk_accel_group_new();
        gtk_window_add_accel_group(GTK_WINDOW(m_window), accelerators);
        // The window keeps the group alive, so the plain pointer can still be used for the items
        // below.
        g_object_unref(accelerators);
        m_menu_bar = gtk_menu_bar_new();
        for (SubmenuSpec& submenu : menus) {
            GtkWidget* top = gtk_menu_item_new_with_mnemonic(gtk_mnemonic(submenu.title).c_str());
            GtkWidget* menu = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
            for (MenuItemSpec& item : submenu.items) {
                GtkWidget* widget = item.text.empty()
                                        ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_mnemonic(gtk_mnemonic(item.text).c_str());
                if (item.checked && !item.text.empty()) {
                    // The ordinary item made above is replaced. It has not been put into a menu
                    // yet, so it is destroyed directly.
                    gtk_widget_destroy(widget);
                    // The exchange leaves item.activate empty, so that the general connection
                    // below is skipped; otherwise the action would run twice for one click. The
                    // same test keeps the action from running when the mark is merely being set.
                    widget = make_check_menu_item(gtk_mnemonic(item.text), menu,
                                                  std::exchange(item.activate, {}),
                                                  std::move(item.checked));
                }
                if (!item.accelerator.empty()) {
                    guint key = 0;
                    GdkModifierType modifiers{};
                    gtk_accelerator_parse(item.accelerator.c_str(), &key, &modifiers);
                    // The parser reports a text that it cannot read by leaving the key at 0.
                    if (key == 0) {
                        gtk_widget_destroy(widget);
                        return make_error("invalid accelerator " + item.accelerator);
                    }
                    // The accelerator emits the item's "activate", so the key and a click take the
                    // same path. GTK_ACCEL_VISIBLE shows this one beside the item's text.
                    gtk_widget_add_accelerator(widget, "activate", accelerators, key, modifiers,
                                               GTK_ACCEL_VISIBLE);
                }
                for (const std::string& more : item.more_accelerators) {
                    guint key = 0;
                    GdkModifierType modifiers{};
                    gtk_accelerator_parse(more.c_str(), &key, &modifiers);
                    if (key == 0) {
                        gtk_widget_destroy(widget);
                        return make_error("invalid accelerator " + more);
                    }
                    // Further keys work in the same way but are left out of the menu's display,
                    // having no GTK_ACCEL_VISIBLE.
                    gtk_widget_add_accelerator(widget, "activate", accelerators, key, modifiers,
                                               GtkAccelFlags{});
                }
                if (item.activate) {
                    // The connection owns the action and deletes it along with the item, so it
                    // does not depend on `menus`, which ends with this call.
                    auto* action = new std::function<void()>(std::move(item.activate));
                    g_signal_connect_data(
                        widget, "activate", G_CALLBACK(on_menu_activate), action,
                        [](gpointer data, GClosure*) {
                            delete static_cast<std::function<void()>*>(data);
                        },
                        GConnectFlags{});
                }
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
            }
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu_bar), top);
        }
        // Takes just the height it needs at the top, while the web view, which expands, gives up
        // that space.
        gtk_box_pack_start(GTK_BOX(m_box), m_menu_bar, FALSE, FALSE, 0);
        gtk_widget_show_all(m_menu_bar);
        // The chrome learns of the bar as well, since it manages what surrounds the page.
        m_chrome->set_menu_bar(m_menu_bar);
        return success();
    }

    Result<std::unique_ptr<Subscription>> ask(const Question& question,
                                              QuestionAnswer answered) override {
        return ask_in_dialog(GTK_WINDOW(m_window), question, std::move(answered));
    }
    Result<void> set_title(const std::string& title) override {
        gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
        return success();
    }
    // The caller keeps the question open by holding the subscription; dropping that closes the
    // dialog without an answer.
    Result<std::unique_ptr<Subscription>> ask_permission(
        const PermissionPrompt& prompt, std::function<void(PermissionReply)> answered) override {
        return show_permission_prompt(GTK_WINDOW(m_window), prompt, std::move(answered));
    }
    Result<void> show_resettable_list(ResettableList list) override {
        // Qualified, because the unqualified name would find this method again.
        gtk::show_resettable_list(GTK_WINDOW(m_window), std::move(list));
        return success();
    }
    Result<void> open_find_bar(FindBarEvents events) override {
        return m_chrome->open_find_bar(std::move(events));
    }
    void close_find_bar() override { m_chrome->close_find_bar(); }
    void set_find_bar_status(const std::string& text) override {
        m_chrome->set_find_bar_status(text);
    }
    std::optional<std::pair<std::string, std::string>> find_bar() const override {
        return m_chrome->find_bar();
    }

private:
    // GTK reads just the fields named in the mask, so a missing limit can stay 0 in the structure
    // without becoming a limit of 0.
    void apply_size_limits(const std::optional<Size>& min, const std::optional<Size>& max) {
        GdkGeometry geometry{};
        int mask = 0;
        if (min) {
            geometry.min_width = static_cast<int>(min->width);
            geometry.min_height = static_cast<int>(min->height);
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (max) {
            geometry.max_width = static_cast<int>(max->width);
            geometry.max_height = static_cast<int>(max->height);
            mask |= GDK_HINT_MAX_SIZE;
        }
        if (mask) {
            gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &geometry,
                                          static_cast<GdkWindowHints>(mask));
        }
    }

    // Without a callback the answer is true, so a close request goes through. The other kinds of
    // event ignore the result.
    bool emit(const WindowEvent& event) { return m_on_event ? m_on_event(*this, event) : true; }

    // Can be called when nothing is pending. The id is cleared so that the source is not removed
    // twice.
    void cancel_first_show() {
        if (m_first_show) g_source_remove(m_first_show);
        m_first_show = 0;
    }
    static gboolean on_first_show(gpointer data) {
        auto* self = static_cast<GtkWindowImpl*>(data);
        // Cleared before showing: the source ends with this call, and its id must not be handed to
        // g_source_remove afterwards.
        self->m_first_show = 0;
        gtk_widget_show(self->m_window);
        return G_SOURCE_REMOVE;
    }

    static void on_menu_activate(GtkMenuItem*, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
    }
    // The page's window.close(), which the engine allows a window that a
    // script opened: a close request as the close button makes one.
    static void on_page_close(WebKitWebView*, gpointer data) {
        static_cast<GtkWindowImpl*>(data)->request_close();
    }
    static void on_page_title(WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* self = static_cast<GtkWindowImpl*>(data);
        const char* title = webkit_web_view_get_title(view);
        // A null or empty title from the page brings back the title from the window's spec.
        gtk_window_set_title(GTK_WINDOW(self->m_window),
                             title && *title ? title : self->m_fallback_title.c_str());
    }
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkWindowImpl*>(data);
        // The owner decides. A true result gives FALSE, which lets GTK go on with the close; a
        // false one gives TRUE, which stops it.
        const bool allow = self->emit({WindowEventKind::close_requested, {}, {}});
        return allow ? FALSE : TRUE;
    }
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
        static_cast<GtkWindowImpl*>(data)->emit({WindowEventKind::focused, {}, {}});
        // FALSE lets GTK do its own focus handling; the shell merely listens.
        return FALSE;
    }
    static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
        static_cast<GtkWindowImpl*>(data)->emit({WindowEventKind::blurred, {}, {}});
        return FALSE;
    }
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* self = static_cast<GtkWindowImpl*>(data);
        const Size size{static_cast<double>(event->width), static_cast<double>(event->height)};
        const Position position{static_cast<double>(event->x), static_cast<double>(event->y)};
        // One configure event covers moving and resizing, so each part is compared with the last
        // one and reported by itself. Moving from (10, 10) to (20, 10) at the same size gives
        // `moved` and no `resized`.
        if (size.width != self->m_last_size.width || size.height != self->m_last_size.height) {
            self->m_last_size = size;
            // The event just tells that something changed. The values reported come from
            // inner_size() and, below, outer_position(), so they match what callers get by asking.
            self->emit({WindowEventKind::resized, self->inner_size(), {}});
        }
        if (position.x != self->m_last_position.x || position.y != self->m_last_position.y) {
            self->m_last_position = position;
            self->emit({WindowEventKind::moved, {}, self->outer_position()});
        }
        return FALSE;
    }
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        static_cast<GtkWindowImpl*>(data)->m_state = event->new_window_state;
        return FALSE;
    }

    std::string m_label;
    // May be empty; emit() handles that.
    WindowEventCallback m_on_event;
    GtkWidget* m_window = nullptr;
    // Holds the menu bar above and the web view below, and is also given to the chrome.
    GtkWidget* m_box = nullptr;
    GtkWidget* m_menu_bar = nullptr;
    std::unique_ptr<GtkWebViewImpl> m_web_view;
    std::unique_ptr<WindowChrome> m_chrome;
    std::vector<gulong> m_signals;
    std::vector<gulong> m_view_signals;
    std::string m_fallback_title;
    GdkWindowState m_state{};
    // The id of the pending idle source, or 0 when there is none; is_visible() and focus() read it
    // as a flag.
    guint m_first_show = 0;
    // Where the window was when it was last hidden.
    std::optional<Position> m_hidden_at;
    // Values that no real window has, so that the first configure event reports both the size and
    // the position.
    Size m_last_size{-1, -1};
    Position m_last_position{-1e9, -1e9};
};

// The monitor must not be null; callers check that where GDK can give none. The work area is the
// part of the geometry that panels and docks leave free.
Monitor to_monitor(GdkMonitor* monitor) {
    GdkRectangle geometry{};
    GdkRectangle work_area{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    const char* model = gdk_monitor_get_model(monitor);
    auto rect = [](const GdkRectangle& r) {
        return Rect{{static_cast<double>(r.x), static_cast<double>(r.y)},
                    {static_cast<double>(r.width), static_cast<double>(r.height)}};
    };
    return Monitor{model ? model : "", rect(geometry), rect(work_area),
                   static_cast<double>(gdk_monitor_get_scale_factor(monitor)),
                   gdk_monitor_is_primary(monitor) != FALSE};
}

// Tries the window's own monitor first, then the primary one for a window not yet realized, then
// the first in the list, because a display need not name a primary monitor. Nothing is returned
// when the display has no monitor at all.
std::optional<Monitor> GtkWindowImpl::current_monitor() const {
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkWindow* window = gtk_widget_get_window(m_window);
    GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window)
                                 : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return to_monitor(monitor);
}

// The platform on GTK's main loop and WebKit's default context. Windows, schemes, downloads and
// cookies share that context, and m_registry leads from a scheme request back to the view it came
// from. post(), quit() and the answer to a scheme request may come from another thread and are
// brought to the main loop; the rest belongs to the main thread.
class GtkPlatform final : public Platform {
public:
    // Remembers the constructing thread as the main one, so the platform has to be made on the
    // thread that will call run().
    GtkPlatform() : m_main_thread(std::this_thread::get_id()) {
        PageBehaviour::route_downloads(webkit_web_context_get_default());
        // Without its file the engine keeps cookies for the run only: the page
        // still works, its sign-in does not outlast the run.
        if (auto kept = keep_cookies(webkit_web_context_get_default()); !kept) {
            std::fprintf(stderr, "brindlewick: cookies are kept for this run only: %s\n",
                         kept.error().message.c_str());
        }
        prepare_location(webkit_web_context_get_default());
    }
    // The signal sources carry a pointer to this object, so they must not outlive it.
    ~GtkPlatform() override { stop_watching_signals(); }

    void post(std::function<void()> task) override {
        // Always queued, also from the main thread: a task posted before the
        // loop runs must wait for it.
        auto* heap = new std::function<void()>(std::move(task));
        // g_idle_add_full may be called from any thread and wakes the loop. The default priority,
        // above the usual idle one, keeps tasks from waiting behind redraws. The task is freed by
        // the notify function, also when the source is removed without having run.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                // Each task runs once.
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    bool on_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }

    int run() override {
        // A quit asked for before the loop runs (or while it starts) still ends it.
        while (!m_quit.load()) g_main_context_iteration(nullptr, TRUE);
        return m_status.load();
    }

    void quit(int status) override {
        // The status is stored before the flag, so run() finds the right status as soon as it sees
        // the flag. This order must stay, since quit() may be called from another thread.
        m_status.store(status);
        m_quit.store(true);
        g_main_context_wakeup(nullptr);
    }

    // A scheme can be registered once per platform; a second try is refused before the engine is
    // touched.
    Result<void> register_scheme(const std::string& scheme, SchemeHandler handler) override {
        if (m_schemes.count(scheme)) return make_error("scheme " + scheme + " is already registered");
        // The engine keeps the plain pointer as the callback's data. The entry has its own
        // allocation and is kept in m_schemes, so that the address stays valid.
        auto stored = std::make_unique<SchemeEntry>(SchemeEntry{this, std::move(handler)});
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                               stored.get(), nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        // Lets pages of other origins make requests to the scheme under the CORS rules, and has
        // the engine treat it as secure, so that its content is not held back as mixed content on
        // an HTTPS page.
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        m_schemes.emplace(scheme, std::move(stored));
        return success();
    }

    Result<std::unique_ptr<Window>> create_window(const WindowSpec& desc, WebViewSpec web_view,
                                                  WindowEventCallback on_event) override {
        auto window = std::make_unique<GtkWindowImpl>(desc, std::move(on_event));
        auto built = window->build(desc, std::move(web_view), webkit_web_context_get_default(),
                                   m_registry);
        // Dropping `window` on this path takes down whatever build() had made.
        if (!built) return built.error();
        return std::unique_ptr<Window>(std::move(window));
    }

    Result<std::unique_ptr<Tray>> create_tray(TraySpec desc) override {
        return create_sni_tray(std::move(desc));
    }

    std::vector<Monitor> monitors() const override {
        std::vector<Monitor> result;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return result;
        const int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            result.push_back(to_monitor(gdk_display_get_monitor(display, i)));
        }
        return result;
    }

    // Each step can give null, on a display without a seat or a seat without a pointer, and the
    // chain then ends in an empty result.
    std::optional<Position> cursor_position() const override {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::nullopt;
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return Position{static_cast<double>(x), static_cast<double>(y)};
    }

    std::filesystem::path user_config_dir() const override { return g_get_user_config_dir(); }

    Result<void> on_termination_signal(std::function<void(int)> handler) override {
        // One watcher per process run: once a signal has fired the list is empty again, but until
        // then a second handler is refused.
        if (!m_signal_sources.empty()) return make_error("termination signals are already watched");
        m_on_termination = std::move(handler);
        // GLib delivers these through the main loop and not in the signal's own context, so the
        // handler may do ordinary work such as closing windows. The sources are stored in the
        // order of termination_signals, which on_termination relies on.
        for (int signal_number : termination_signals) {
            m_signal_sources.push_back(g_unix_signal_add_full(
                G_PRIORITY_HIGH, signal_number, on_termination, this, nullptr));
        }
        return success();
    }

    Result<std::vector<std::string>> set_spell_checking(
        const std::vector<std::string>& languages) override {
        return check_spelling(webkit_web_context_get_default(), languages);
    }

    void show_about(const std::string& name, const std::string& version) override {
        GtkWidget* dialog = gtk_about_dialog_new();
        gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), name.c_str());
        gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), version.c_str());
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(dialog);
    }

    // The timer runs for as long as the returned subscription is held by the caller.
    Result<std::unique_ptr<Subscription>> start_timer(std::chrono::milliseconds delay,
                                                      std::function<void()> fire) override {
        return start_glib_timer(delay, std::move(fire));
    }
    Result<std::unique_ptr<Subscription>> watch_network(
        std::function<void(bool)> changed) override {
        return watch_glib_network(std::move(changed));
    }
    Result<void> open_externally(const std::string& uri) override {
        return launch_default_handler(uri);
    }
    Result<void> show_in_folder(const std::filesystem::path& file) override {
        return show_in_file_manager(file);
    }
    Result<std::filesystem::path> user_download_dir() const override { return download_folder(); }

    Result<void> show_notification(const DesktopNotification& notification,
                                   std::chrono::milliseconds timeout,
                                   std::function<void(const std::string&)> on_failure) override {
        return send_dbus_notification(notification, timeout, std::move(on_failure));
    }

    bool notification_service_present(std::chrono::milliseconds timeout) override {
        return dbus_notification_server_present(timeout);
    }

    // The connection to the launcher is made at the first count. A failed try stores nothing, so
    // the next call tries again.
    Result<void> set_launcher_count(const std::string& app_uri, std::int64_t count) override {
        if (!m_launcher_entry) {
            auto made = LauncherEntry::create();
            if (!made)
                return made.error();
            m_launcher_entry = std::move(*made);
        }
        return m_launcher_entry->set_count(app_uri, count);
    }

    std::optional<HotKeyRefusal> register_hot_key(const HotKey& key,
                                                  HotKeyCallback on_event) override {
        // Made when the first key is registered, so a shell without hot keys does not set any of
        // this up. A failure is returned as a refusal with its message, and the next call starts
        // afresh.
        if (!m_hot_keys) {
            auto made = X11HotKeys::create();
            if (!made) return HotKeyRefusal{false, made.error().message};
            m_hot_keys = std::move(*made);
        }
        return m_hot_keys->add(key, std::move(on_event));
    }

    // Keys claimed through the portal are looked for there. The portal object exists just after
    // claim_hot_keys has made it, so otherwise the key belongs to the X11 side.
    Result<void> unregister_hot_key(const HotKey& key) override {
        if (m_portal_hot_keys) return m_portal_hot_keys->remove(key);
        if (!m_hot_keys) return make_error("this process holds no system-wide hot keys");
        return m_hot_keys->remove(key);
    }

    // A Wayland session lets no program grab keys: there the desktop portal
    // binds them.
    void claim_hot_keys(std::vector<HotKeyClaim> claims,
                        std::function<void(HotKeyClaimRefusal)> done) override {
        // Outside Wayland the base class handles the claims.
        if (!on_wayland()) return Platform::claim_hot_keys(std::move(claims), std::move(done));
        if (!m_portal_hot_keys) {
            // The program name identifies the shell to the portal; set_application_id sets it, so
            // it has to be called before the first claim.
            const char* program = g_get_prgname();
            auto made = PortalHotKeys::create(program ? program : "");
            // The failure goes through `done`, as the result of a claim does, since this method
            // returns nothing.
            if (!made) return done(std::make_pair(0, HotKeyRefusal{false, made.error().message}));
            m_portal_hot_keys = std::move(*made);
        }
        m_portal_hot_keys->claim(std::move(claims), std::move(done));
    }

    // Wayland does not tell a program where its windows are on the screen, so positions read or
    // set there carry no meaning.
    bool knows_window_positions() const override { return !on_wayland(); }

    void clear_website_data(std::function<void(Result<void>)> done) override {
        gtk::clear_website_data(webkit_web_context_get_default(), std::move(done));
    }

private:
    // on_termination finds a signal's number by its place in this list, so the order here is also
    // that of m_signal_sources.
    static constexpr int termination_signals[] = {SIGTERM, SIGINT, SIGHUP};

    static bool on_wayland() {
        GdkDisplay* display = gdk_display_get_default();
        return display && GDK_IS_WAYLAND_DISPLAY(display);
    }

    void stop_watching_signals() {
        for (guint source : m_signal_sources) g_source_remove(source);
        m_signal_sources.clear();
    }

    // Works once for all the signals. If the second source fired, i is 1 and the signal is SIGINT;
    // the sources for SIGTERM and SIGHUP are removed by hand, and the fired one goes through
    // G_SOURCE_REMOVE.
    static gboolean on_termination(gpointer data) {
        auto* self = static_cast<GtkPlatform*>(data);
        // The source that fired names its signal; a second signal from here on
        // ends the process with the default action.
        const guint fired = g_source_get_id(g_main_current_source());
        int signal_number = 0;
        for (std::size_t i = 0; i < self->m_signal_sources.size(); ++i) {
            if (self->m_signal_sources[i] == fired) {
                signal_number = termination_signals[i];
            } else {
                g_source_remove(self->m_signal_sources[i]);
            }
        }
        // None of the ids is valid after this call, so the list is emptied before the destructor
        // could remove them again.
        self->m_signal_sources.clear();
        for (int each : termination_signals) std::signal(each, SIG_DFL);
        // Moved to a local, so that the handler stays whole even if its call replaces or clears
        // the member.
        auto handler = std::move(self->m_on_termination);
        if (handler) handler(signal_number);
        return G_SOURCE_REMOVE;
    }

    struct SchemeEntry {
        GtkPlatform* platform;
        SchemeHandler handler;
    };

    // One body being read, a piece per turn of the main loop, so that a large
    // body never holds up the main thread.
    struct BodyRead {
        // Keeps the request alive while its body is being read, even if the handler has dropped
        // the reader.
        GObjectPtr<WebKitURISchemeRequest> request;
        GObjectPtr<GInputStream> stream;
        std::size_t limit = 0;
        // Its bytes do not exceed `limit` between pieces; the subtraction in read_body_piece
        // counts on that.
        SchemeBody body;
        std::function<void(SchemeBody)> done;
    };
    // 262144 bytes, the most taken from the stream in one turn.
    static constexpr gsize body_piece = 256 * 1024;

    // The single end of a read that has begun. Bytes of a body that is not complete are dropped,
    // so a caller cannot take a part for the whole.
    static void finish_body(std::unique_ptr<BodyRead> read, SchemeBody::Outcome status) {
        read->body.status = status;
        if (status != SchemeBody::Outcome::complete) read->body.bytes = {};
        // The callback and the body are moved out, and the stream and request references released,
        // before the callback runs. It can then start other work or answer the request without a
        // finished read still being held.
        auto done = std::move(read->done);
        SchemeBody body = std::move(read->body);
        read.reset();
        done(std::move(body));
    }

    // Reads one piece and, when it arrives, either ends or calls itself for the next one. Each
    // call starts an asynchronous read and returns, so a long body does not deepen the stack.
    static void read_body_piece(std::unique_ptr<BodyRead> read) {
        GInputStream* stream = read->stream.get();
        g_input_stream_read_bytes_async(
            stream, body_piece, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes back the ownership that read.release() gave to the pending call; from here
                // each path hands it on.
                std::unique_ptr<BodyRead> reading(static_cast<BodyRead*>(data));
                GError* raw_error = nullptr;
                GBytesPtr piece(
                    g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw_error));
                GErrorPtr error(raw_error);
                if (!piece) return finish_body(std::move(reading), SchemeBody::Outcome::failed);
                gsize size = 0;
                const auto* bytes =
                    static_cast<const std::uint8_t*>(g_bytes_get_data(piece.get(), &size));
                // An empty piece is how the stream marks its end.
                if (size == 0) return finish_body(std::move(reading), SchemeBody::Outcome::complete);
                // Compares with the room that is left, which avoids adding sizes that could
                // overflow. With a limit of 300000 and 262144 bytes read, 37856 are left, so a
                // piece of 40000 is too large and is not stored.
                if (size > reading->limit - reading->body.bytes.size()) {
                    return finish_body(std::move(reading), SchemeBody::Outcome::too_large);
                }
                reading->body.bytes.insert(reading->body.bytes.end(), bytes, bytes + size);
                read_body_piece(std::move(reading));
            },
            read.release());
    }

    // A body that the engine holds in memory and that one piece takes whole
    // (the bridge's usual small request) is read at once, without waiting
    // for turns of the main loop; what it cannot take at once it leaves to
    // the piecewise read, from where it stopped.
    static std::optional<SchemeBody::Outcome> read_at_hand(BodyRead& read) {
        GInputStream* stream = read.stream.get();
        // A stream that cannot be polled might block on a direct read, so it is left untouched for
        // the asynchronous one.
        if (!G_IS_POLLABLE_INPUT_STREAM(stream) ||
            !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream))) {
            return std::nullopt;
        }
        // Read through one buffer kept for the thread: sizing the body for a
        // whole piece on each request would take fresh pages from the system
        // (zeroed, then mostly unused) on every small call.
        thread_local std::vector<std::uint8_t> scratch(body_piece);
        // Two rounds are enough for a small body: the first takes the data and the second sees the
        // end.
        for (int pieces = 0; pieces < 2; ++pieces) {
            const std::size_t had = read.body.bytes.size();
            // One byte more than the limit allows, so that an overrun shows. With a limit of 1000
            // the room is 1001: a body of 1001 bytes fills it and is too large, while one of 1000
            // leaves room 1 for the next round, which then reads 0 and completes.
            const std::size_t room = std::min<std::size_t>(body_piece, read.limit - had + 1);
            GError* raw_error = nullptr;
            const gssize got = g_pollable_input_stream_read_nonblocking(
                G_POLLABLE_INPUT_STREAM(stream), scratch.data(), room, nullptr, &raw_error);
            GErrorPtr error(raw_error);
            if (got > 0) {
                read.body.bytes.insert(read.body.bytes.end(), scratch.data(),
                                       scratch.data() + got);
            }
            if (got < 0) {
                // Nothing is ready yet, which is no failure; the asynchronous read waits for the
                // rest.
                if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK))
                    return std::nullopt;
                return SchemeBody::Outcome::failed;
            }
            if (got == 0) return SchemeBody::Outcome::complete;
            // Tested before the check for a full buffer, so a body over the limit is not passed on
            // to read_body_piece, whose subtraction needs the size to be within it.
            if (read.body.bytes.size() > read.limit) return SchemeBody::Outcome::too_large;
            // A full buffer means that more may follow. A body of 300000 bytes under a larger
            // limit fills the 262144 here, and the remaining 37856 are read in pieces.
            if (static_cast<std::size_t>(got) == room) return std::nullopt;
        }
        return std::nullopt;
    }

    // A declared length over the limit is refused before the body is touched.
    static bool declares_more_than(SoupMessageHeaders* headers, std::size_t limit) {
        if (!headers) return false;
        // Just a Content-Length gives a size in advance. Other bodies, chunked ones for example,
        // pass here and are measured while they are read.
        if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) {
            return false;
        }
        const goffset length = soup_message_headers_get_content_length(headers);
        // The sign is tested first, because the length is signed and a negative one would turn
        // into a huge number in the cast.
        return length > 0 && static_cast<std::uint64_t>(length) > limit;
    }

    // Makes the function with which a scheme handler asks for the body. Nothing is read until it
    // is called, so a handler that needs no body spends nothing on it. `done` may run before that
    // call returns, when the body is refused, missing or at hand.
    static SchemeBodyReader body_reader(GObjectPtr<WebKitURISchemeRequest> held) {
        return [held = std::move(held)](std::size_t limit, std::function<void(SchemeBody)> done) {
            if (declares_more_than(webkit_uri_scheme_request_get_http_headers(held.get()), limit)) {
                return done(SchemeBody{SchemeBody::Outcome::too_large, {}});
            }
            // The engine hands over a reference to the stream, so it is adopted and not retained
            // again.
            auto stream = GObjectPtr<GInputStream>::adopt(
                webkit_uri_scheme_request_get_http_body(held.get()));
            if (!stream) return done(SchemeBody{});
            auto read = std::make_unique<BodyRead>();
            // A reference of its own for the read, since this function object may be gone before
            // the last piece arrives.
            read->request = held;
            read->stream = std::move(stream);
            read->limit = limit;
            read->done = std::move(done);
            if (auto outcome = read_at_hand(*read)) return finish_body(std::move(read), *outcome);
            read_body_piece(std::move(read));
        };
    }

    // Copies method, address and headers out of the request, then gives the handler a reader for
    // the body and a responder. The handler may answer at once or later and from any thread; the
    // request is held by the references inside those two functions.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* entry = static_cast<SchemeEntry*>(data);
        SchemeRequest incoming;
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        // A request without a method is taken as a GET.
        incoming.method = method ? method : "GET";
        incoming.uri = webkit_uri_scheme_request_get_uri(request);
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            SoupMessageHeadersIter iter;
            soup_message_headers_iter_init(&iter, headers);
            const char* name = nullptr;
            const char* value = nullptr;
            while (soup_message_headers_iter_next(&iter, &name, &value)) {
                // The iterator lends its strings, so they are copied here. A header that occurs
                // more than once keeps all its entries, in order.
                incoming.headers.emplace_back(name, value);
            }
        }
        auto held = GObjectPtr<WebKitURISchemeRequest>::retain(request);
        incoming.read_body = body_reader(held);

        // Null when the request comes from a view that is not in the registry, so a handler has to
        // allow for that.
        WebView* view = entry->platform->m_registry.find(
            webkit_uri_scheme_request_get_web_view(request));
        // Shared by all copies of the responder, so that the first answer wins whichever copy
        // gives it. It is atomic because two threads may answer at the same time.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        GtkPlatform* platform = entry->platform;
        SchemeResponder respond = [platform, held, answered](SchemeResponse response) {
            if (answered->exchange(true)) return;
            auto finish = [held, response = std::move(response)]() mutable {
                finish_request(held.get(), std::move(response));
            };
            // WebKit objects are used on the main thread, so an answer from elsewhere is queued
            // there; one given on the main thread finishes the request directly.
            if (platform->on_main_thread()) {
                finish();
            } else {
                platform->post(std::move(finish));
            }
        };
        entry->handler(view, std::move(incoming), std::move(respond));
    }

    // Wraps the answer for the engine without copying the body: the vector moves to the heap, the
    // bytes refer to it, and freeing the last reference to them deletes it.
    static void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
        auto* payload = new std::vector<std::uint8_t>(std::move(response.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            payload->data(), payload->size(),
            [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, payload);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        // The length is known in advance and is passed along, so the engine need not read to the
        // end to learn it.
        WebKitURISchemeResponse* answer =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        // The stream keeps the bytes and the response keeps the stream, so the references held
        // here can go.
        g_bytes_unref(bytes);
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(
            answer, static_cast<guint>(response.status),
            soup_status_get_phrase(static_cast<guint>(response.status)));
        // Left unset when empty, so the engine does not get an empty type.
        if (!response.content_type.empty()) {
            webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
        }
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : response.headers) {
            // Appending, not replacing, lets a name occur several times, as Set-Cookie may.
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        // Takes over the headers.
        webkit_uri_scheme_response_set_http_headers(answer, headers);
        webkit_uri_scheme_request_finish_with_response(request, answer);
        g_object_unref(answer);
    }

    std::thread::id m_main_thread;
    // Atomic along with m_status, because quit() may be called from another thread while run()
    // reads them.
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_status{0};
    // Windows hold a reference to this, and their web views take themselves out of it when
    // destroyed, so windows must be gone before the platform is.
    WebViewRegistry m_registry;
    std::map<std::string, std::unique_ptr<SchemeEntry>> m_schemes;
    // Null until the first key is registered on X11; the two below are likewise made on first use.
    std::unique_ptr<X11HotKeys> m_hot_keys;
    std::unique_ptr<LauncherEntry> m_launcher_entry;
    std::unique_ptr<PortalHotKeys> m_portal_hot_keys;
    std::vector<guint> m_signal_sources;
    std::function<void(int)> m_on_termination;
};

}  // namespace
}  // namespace bw::platform::gtk

namespace bw::platform {

// Sets GLib's program name, which claim_hot_keys reads back, so it belongs before the platform is
// put to use.
void set_application_id(const std::string& id) {
    g_set_prgname(id.c_str());
}

Result<std::unique_ptr<Platform>> create_platform() {
    // Unlike gtk_init, this returns on failure instead of ending the process, so the caller can
    // report the error. It has to succeed before GtkPlatform is made, whose constructor already
    // uses WebKit.
    if (!gtk_init_check(nullptr, nullptr)) {
        return make_error("cannot open the display (is DISPLAY set?)");
    }
    return std::unique_ptr<Platform>(std::make_unique<gtk::GtkPlatform>());
}

}  // namespace bw::platform
