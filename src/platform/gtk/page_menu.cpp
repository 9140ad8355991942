#include "platform/gtk/page_menu.hpp"

#include <memory>

#include "platform/gtk/gobject_ptr.hpp"

namespace bw::platform::gtk {
namespace {

// Where the user's focus is decides whose request it is: the engine does not
// say which frame asked, and a click into an embedded frame makes that frame's
// element the main document's active element. The main document's user
// activation says whether the user has just acted at all. Read in a world of
// its own, so that the page's scripts cannot answer in its place.
constexpr const char* focus_in_frame_script =
    "(function () { var e = document.activeElement;"
    " var framed = !!e && /^(IFRAME|FRAME|OBJECT|EMBED)$/.test(e.tagName);"
    " var active = !navigator.userActivation || navigator.userActivation.isActive;"
    " return framed ? 'frame' : active ? 'main' : 'idle'; })()";
constexpr const char* focus_world = "brindlewick-clipboard";

struct ClipboardAsk {
    GObjectPtr<WebKitPermissionRequest> request;
    ClipboardReadPolicy policy;
    std::string page_url;
};

void answer_clipboard(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ClipboardAsk> ask(static_cast<ClipboardAsk*>(data));
    GError* raw = nullptr;
    auto value = GObjectPtr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
    GErrorPtr error(raw);
    ClipboardReadRequest request;
    request.page_url = ask->page_url;
    GCharPtr where(value && jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get())
                                                             : nullptr);
    const std::string answer = where ? where.get() : "";
    request.main_frame = answer == "main" || answer == "idle";
    request.user_gesture = answer == "main";
    if (ask->policy && ask->policy(request)) {
        webkit_permission_request_allow(ask->request.get());
    } else {
        webkit_permission_request_deny(ask->request.get());
    }
}

struct OpenLink {
    std::function<void(const std::string&)> open;
    std::string uri;
};

void on_open_link(GSimpleAction*, GVariant*, gpointer data) {
    auto* link = static_cast<OpenLink*>(data);
    // The handler may outlive nothing of the menu; it works on its own copy.
    auto open = link->open;
    if (open)
        open(link->uri);
}

}  // namespace

ContextMenuAction menu_action(WebKitContextMenuItem* item) {
    using A = ContextMenuAction;
    if (webkit_context_menu_item_is_separator(item))
        return A::separator;
    switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
            return A::open_link;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            return A::open_link_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            return A::download_link;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
            return A::copy_link;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            return A::open_image_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            return A::download_image;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
            return A::copy_image;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
            return A::copy_image_address;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            return A::open_frame_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            return A::go_back;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            return A::go_forward;
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            return A::stop;
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            return A::reload;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            return A::copy;
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            return A::cut;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            return A::paste;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            return A::paste_as_plain_text;
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            return A::delete_selection;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return A::select_all;
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
            return A::input_methods;
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
            return A::unicode;
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            return A::insert_emoji;
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            return A::spelling_guess;
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            return A::no_guesses_found;
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            return A::ignore_spelling;
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            return A::learn_spelling;
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return A::ignore_grammar;
        case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
        case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
        case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
        case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
            return A::font_menu;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return A::inspect_element;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            return A::open_media_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
        case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
            return A::media_item;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return A::download_media;
        default:
            return A::other;
    }
}

PageMenu::PageMenu(WebKitWebView* view) : m_view(view) {
    m_signals.push_back(g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this));
    m_signals.push_back(
        g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this));
}

PageMenu::~PageMenu() {
    for (gulong id : m_signals)
        g_signal_handler_disconnect(m_view, id);
}

gboolean PageMenu::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                   WebKitHitTestResult* hit, gpointer data) {
    auto* self = static_cast<PageMenu*>(data);
    if (!self->m_filter)
        return FALSE;
    std::vector<WebKitContextMenuItem*> items;
    for (GList* each = webkit_context_menu_get_items(menu); each; each = each->next) {
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(each->data));
    }
    std::vector<ContextMenuAction> actions;
    for (WebKitContextMenuItem* item : items)
        actions.push_back(menu_action(item));
    const std::vector<ContextMenuFate> fates = self->m_filter(actions);
    const char* link = hit ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    // From the end, so that the places of the items still to come hold.
    for (std::size_t i = items.size(); i-- > 0;) {
        const ContextMenuFate fate = i < fates.size() ? fates[i] : ContextMenuFate::drop;
        if (fate == ContextMenuFate::keep)
            continue;
        if (fate == ContextMenuFate::open_link_here && link) {
            GSimpleAction* action = g_simple_action_new("brindlewick-open-link", nullptr);
            auto* target = new OpenLink{self->m_open_link, link};
            g_signal_connect_data(
                action, "activate", G_CALLBACK(on_open_link), target,
                [](gpointer state, GClosure*) { delete static_cast<OpenLink*>(state); },
                GConnectFlags{});
            WebKitContextMenuItem* replacement =
                webkit_context_menu_item_new_from_gaction(G_ACTION(action), "Open Link", nullptr);
            g_object_unref(action);
            webkit_context_menu_insert(menu, replacement, static_cast<gint>(i));
        }
        webkit_context_menu_remove(menu, items[i]);
    }
    // A menu with nothing left is not shown at all.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean PageMenu::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                         gpointer data) {
    // Every other kind of request is left to the handlers after this one.
    if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return FALSE;
    auto* self = static_cast<PageMenu*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    auto* ask = new ClipboardAsk{GObjectPtr<WebKitPermissionRequest>::retain(request),
                                 self->m_clipboard, uri ? uri : ""};
    webkit_web_view_evaluate_javascript(view, focus_in_frame_script, -1, focus_world, nullptr,
                                        nullptr, answer_clipboard, ask);
    return TRUE;
}

}  // namespace bw::platform::gtk
