/*
 * Puts a web view's context menu through a filter and answers its clipboard requests through a
 * policy. A PageMenu hooks four signals of its view and works inside their callbacks. Each click
 * or key press stamps the time in a shared Input and starts a script that tells which frame it
 * went to; the answer arrives later, and a clipboard request reads whatever Input holds by then.
 * When a menu opens, its items become actions, the filter returns a fate for each place, and the
 * menu is edited before the engine shows it.
 */
#include "platform/gtk/page_menu.hpp"

#include <memory>

#include "platform/gtk/gobject_ptr.hpp"

namespace bw::platform::gtk {
namespace {

// Where the user's last click or key press went: into the main frame's
// document or into an embedded frame. The engine does not say which frame
// asks for the clipboard, and while it asks the page cannot run a script, so
// this is read as the user acts, in a world of its own that the page's
// scripts cannot answer for.
constexpr const char* input_world = "brindlewick-input";
// The tail of a script whose head the caller writes: the head opens a function and sets `e`, this
// closes the function, and the caller adds the argument list that calls it. With no element under
// the point, `e` is null and the answer is 'main'.
constexpr const char* frame_test =
    " return !!e && /^(IFRAME|FRAME|OBJECT|EMBED)$/.test(e.tagName) ? 'frame' : 'main'; })";
// How long after the user's click or key press a read counts as asked for.
constexpr gint64 gesture_lifetime_us = 5 * G_USEC_PER_SEC;

// Travels with one script call. Sharing ownership of the Input lets the answer arrive after the
// PageMenu is gone; the serial tells which press it belongs to.
struct InputAnswer {
    std::shared_ptr<PageMenu::Input> input;
    std::uint64_t serial;
};

void take_input_answer(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the object that note_input released to the engine, so that each return below
    // frees it.
    std::unique_ptr<InputAnswer> answer(static_cast<InputAnswer*>(data));
    GError* raw = nullptr;
    auto value = GObjectPtr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
    GErrorPtr error(raw);
    // Answers can come late. If press 2 happens before the script of press 1 has answered, serial
    // 1 no longer matches 2, and the old answer is dropped instead of describing the new press.
    if (answer->serial != answer->input->serial)
        return;
    GCharPtr where(value && jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get())
                                                             : nullptr);
    // A script that failed or gave no string leaves `where` null, which counts as not being in the
    // main frame.
    answer->input->in_main_frame = where && std::string(where.get()) == "main";
}

// What one replaced menu item needs when it is chosen. It holds copies, since the filter's handler
// may be set anew and the hit test's string is only borrowed.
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

// Separators are tested first because they have no stock action of their own and would otherwise
// come out as `other`.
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
        // The font submenu and the styles in it are one thing to the filter.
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
        // Custom items and actions not listed above still yield an entry, so the filter's list
        // keeps one place for each menu item.
        default:
            return A::other;
    }
}

// The view is held without a reference and the handlers get a bare `this`, so the view must
// outlive this object and the object must not move.
PageMenu::PageMenu(WebKitWebView* view) : m_view(view) {
    m_signals.push_back(g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this));
    m_signals.push_back(
        g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this));
    // Handlers connected this way run before the widget's own, so a press is noted before the view
    // acts on it.
    m_signals.push_back(
        g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this));
    m_signals.push_back(g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), this));
}

PageMenu::~PageMenu() {
    for (gulong id : m_signals)
        g_signal_handler_disconnect(m_view, id);
}

gboolean PageMenu::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                   WebKitHitTestResult* hit, gpointer data) {
    auto* self = static_cast<PageMenu*>(data);
    // Without a filter the engine's menu is shown unchanged.
    if (!self->m_filter)
        return FALSE;
    // The items are copied out first because the loop below changes the menu's own list.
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
        // Fates are matched by place. If the filter answers 3 fates for 5 items, the items at 3
        // and 4 are dropped.
        const ContextMenuFate fate = i < fates.size() ? fates[i] : ContextMenuFate::drop;
        if (fate == ContextMenuFate::keep)
            continue;
        // Without a link under the pointer there is nothing to open, so the item is only removed.
        if (fate == ContextMenuFate::open_link_here && link) {
            GSimpleAction* action = g_simple_action_new("brindlewick-open-link", nullptr);
            auto* target = new OpenLink{self->m_open_link, link};
            // The signal's closure owns `target` from here and deletes it when the handler goes
            // away with the action.
            g_signal_connect_data(
                action, "activate", G_CALLBACK(on_open_link), target,
                [](gpointer state, GClosure*) { delete static_cast<OpenLink*>(state); },
                GConnectFlags{});
            WebKitContextMenuItem* replacement =
                webkit_context_menu_item_new_from_gaction(G_ACTION(action), "Open Link", nullptr);
            // The menu item holds its own reference to the action, so the one from creation is
            // given up.
            g_object_unref(action);
            // The replacement takes place i and pushes the old item to i + 1. With i = 2 the old
            // item moves to 3 and is removed below, leaving the replacement at 2 and places 0 and
            // 1 untouched.
            webkit_context_menu_insert(menu, replacement, static_cast<gint>(i));
        }
        webkit_context_menu_remove(menu, items[i]);
    }
    // A menu with nothing left is not shown at all.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// Records a press at once and asks the page about it in the background. The frame is reset to "not
// main" first, so a clipboard request that comes before the answer does not inherit the frame of
// an earlier press.
void PageMenu::note_input(const std::string& script) {
    m_input->at = g_get_monotonic_time();
    m_input->in_main_frame = false;
    // Raising the serial makes answers still under way stale. take_input_answer frees this object.
    auto* answer = new InputAnswer{m_input, ++m_input->serial};
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, input_world, nullptr, nullptr,
                                        take_input_answer, answer);
}

gboolean PageMenu::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<PageMenu*>(data);
    // Event positions are in widget pixels while elementFromPoint wants the page's own, which zoom
    // enlarges: at zoom 2 a click at 300 is asked about as 150. A zoom that is not positive counts
    // as 1, which avoids dividing by zero.
    const double zoom = webkit_web_view_get_zoom_level(self->m_view);
    const double scale = zoom > 0 ? zoom : 1;
    self->note_input("(function (x, y) { var e = document.elementFromPoint(x, y);" +
                     std::string(frame_test) + "(" + std::to_string(event->x / scale) + ", " +
                     std::to_string(event->y / scale) + ")");
    // The press is only observed; FALSE lets it go on to the page.
    return FALSE;
}

// A key press has no position, so the focused element is asked about. When the focus is inside an
// embedded frame, the outer document reports the frame's element as active.
gboolean PageMenu::on_key_press(GtkWidget*, GdkEventKey*, gpointer data) {
    static_cast<PageMenu*>(data)->note_input("(function () { var e = document.activeElement;" +
                                             std::string(frame_test) + "()");
    return FALSE;
}

gboolean PageMenu::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                         gpointer data) {
    // Every other kind of request is left to the handlers after this one.
    if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return FALSE;
    auto* self = static_cast<PageMenu*>(data);
    // The view has no address before its first load; the policy then sees an empty string.
    const char* uri = webkit_web_view_get_uri(view);
    ClipboardReadRequest ask;
    ask.page_url = uri ? uri : "";
    ask.main_frame = self->m_input->in_main_frame;
    // A time of 0 means no press yet. Otherwise a press at 10 s covers a request at 14.9 s but not
    // one at 15 s, as the limit itself is excluded.
    ask.user_gesture =
        self->m_input->at != 0 && g_get_monotonic_time() - self->m_input->at < gesture_lifetime_us;
    // With no policy set the request is denied.
    if (self->m_clipboard && self->m_clipboard(ask)) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    // The request has been answered either way, so TRUE keeps later handlers from answering it
    // again.
    return TRUE;
}

}  // namespace bw::platform::gtk
