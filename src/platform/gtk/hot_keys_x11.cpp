#include "platform/gtk/hot_keys_x11.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bw::platform::gtk {
namespace {

constexpr unsigned int combination_mask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The key a W3C code value stands for, as the X keysym of the US layout.
KeySym keysym_for(std::string_view code) {
    if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
        return XK_a + static_cast<KeySym>(code[3] - 'A');
    }
    if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9') {
        return XK_0 + static_cast<KeySym>(code[5] - '0');
    }
    if (code.size() == 7 && code.substr(0, 6) == "Numpad" && code[6] >= '0' && code[6] <= '9') {
        return XK_KP_0 + static_cast<KeySym>(code[6] - '0');
    }
    if (code.size() >= 2 && code[0] == 'F' &&
        code.find_first_not_of("0123456789", 1) == std::string_view::npos) {
        int number = 0;
        for (char c : code.substr(1))
            number = number * 10 + (c - '0');
        if (number >= 1 && number <= 24)
            return XK_F1 + static_cast<KeySym>(number - 1);
        return NoSymbol;
    }
    static const std::map<std::string_view, KeySym> named = {
        {"Backquote", XK_grave},
        {"Backslash", XK_backslash},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Comma", XK_comma},
        {"Equal", XK_equal},
        {"Minus", XK_minus},
        {"Period", XK_period},
        {"Quote", XK_apostrophe},
        {"Semicolon", XK_semicolon},
        {"Slash", XK_slash},
        {"Backspace", XK_BackSpace},
        {"CapsLock", XK_Caps_Lock},
        {"Enter", XK_Return},
        {"Space", XK_space},
        {"Tab", XK_Tab},
        {"Delete", XK_Delete},
        {"End", XK_End},
        {"Home", XK_Home},
        {"Insert", XK_Insert},
        {"PageDown", XK_Page_Down},
        {"PageUp", XK_Page_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"ArrowUp", XK_Up},
        {"NumLock", XK_Num_Lock},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadDecimal", XK_KP_Decimal},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadEnter", XK_KP_Enter},
        {"NumpadEqual", XK_KP_Equal},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadSubtract", XK_KP_Subtract},
        {"Escape", XK_Escape},
        {"PrintScreen", XK_Print},
        {"ScrollLock", XK_Scroll_Lock},
        {"Pause", XK_Pause},
        {"MediaPlayPause", XF86XK_AudioPlay},
        {"MediaStop", XF86XK_AudioStop},
        {"MediaTrackNext", XF86XK_AudioNext},
        {"MediaTrackPrevious", XF86XK_AudioPrev},
        {"AudioVolumeDown", XF86XK_AudioLowerVolume},
        {"AudioVolumeMute", XF86XK_AudioMute},
        {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
        {"MediaPause", XF86XK_AudioPause},
        {"MediaPlay", XF86XK_AudioPlay},
    };
    auto it = named.find(code);
    return it == named.end() ? NoSymbol : it->second;
}

unsigned int modifiers_of(const HotKey& key) {
    unsigned int mask = 0;
    if (key.shift)
        mask |= ShiftMask;
    if (key.control)
        mask |= ControlMask;
    if (key.alt)
        mask |= Mod1Mask;
    if (key.super)
        mask |= Mod4Mask;
    return mask;
}

class X11HotKeysImpl final : public X11HotKeys {
public:
    explicit X11HotKeysImpl(GdkDisplay* display)
        : m_gdk_display(display),
          m_display(gdk_x11_display_get_xdisplay(display)),
          m_gdk_root(gdk_screen_get_root_window(gdk_display_get_default_screen(display))),
          m_root(GDK_WINDOW_XID(m_gdk_root)) {
        // Without detectable auto-repeat a held key arrives as a stream of
        // release-press pairs; GDK asks for it already, and so do we.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(m_display, True, &supported);
        gdk_window_add_filter(m_gdk_root, &X11HotKeysImpl::filter, this);
    }

    ~X11HotKeysImpl() override {
        gdk_window_remove_filter(m_gdk_root, &X11HotKeysImpl::filter, this);
        gdk_x11_display_error_trap_push(m_gdk_display);
        for (const auto& [combination, grab] : m_grabs) {
            ungrab(combination.first, combination.second);
        }
        gdk_x11_display_error_trap_pop_ignored(m_gdk_display);
    }

    std::optional<HotKeyRefusal> add(const HotKey& key, HotKeyCallback on_event) override {
        const KeySym symbol = keysym_for(key.code);
        const KeyCode keycode = symbol == NoSymbol ? 0 : XKeysymToKeycode(m_display, symbol);
        if (keycode == 0) {
            return HotKeyRefusal{false,
                                 "the key " + key.code + " has no key code on this keyboard"};
        }
        const Combination combination{keycode, modifiers_of(key)};
        if (auto existing = m_grabs.find(combination); existing != m_grabs.end()) {
            existing->second.on_event = std::move(on_event);
            return std::nullopt;
        }
        gdk_x11_display_error_trap_push(m_gdk_display);
        for (unsigned int locks : lock_states()) {
            XGrabKey(m_display, keycode, combination.second | locks, m_root, False, GrabModeAsync,
                     GrabModeAsync);
        }
        const int failure = gdk_x11_display_error_trap_pop(m_gdk_display);
        if (failure != 0) {
            // Release whatever part of the set was granted before the refusal.
            gdk_x11_display_error_trap_push(m_gdk_display);
            ungrab(combination.first, combination.second);
            gdk_x11_display_error_trap_pop_ignored(m_gdk_display);
            if (failure == BadAccess)
                return HotKeyRefusal{true, "another program holds it"};
            return HotKeyRefusal{false, "the X server refused the key grab (X error " +
                                            std::to_string(failure) + ")"};
        }
        m_grabs.emplace(combination, Grab{std::move(on_event), false});
        return std::nullopt;
    }

    Result<void> remove(const HotKey& key) override {
        const KeySym symbol = keysym_for(key.code);
        const KeyCode keycode = symbol == NoSymbol ? 0 : XKeysymToKeycode(m_display, symbol);
        const Combination combination{keycode, modifiers_of(key)};
        auto it = m_grabs.find(combination);
        if (it == m_grabs.end())
            return make_error("this process does not hold the combination");
        gdk_x11_display_error_trap_push(m_gdk_display);
        ungrab(combination.first, combination.second);
        const int failure = gdk_x11_display_error_trap_pop(m_gdk_display);
        m_grabs.erase(it);
        if (failure != 0) {
            return make_error("the X server refused to release the key grab (X error " +
                              std::to_string(failure) + ")");
        }
        return success();
    }

private:
    using Combination = std::pair<unsigned int, unsigned int>;  // key code, modifiers
    struct Grab {
        HotKeyCallback on_event;
        bool pressed;
    };

    // The modifier bits of Num Lock and Scroll Lock follow the keyboard's
    // modifier map; Caps Lock is always the Lock bit.
    unsigned int modifier_of(KeySym symbol) const {
        const KeyCode keycode = XKeysymToKeycode(m_display, symbol);
        if (keycode == 0)
            return 0;
        XModifierKeymap* map = XGetModifierMapping(m_display);
        if (!map)
            return 0;
        unsigned int mask = 0;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[modifier * map->max_keypermod + k] == keycode) {
                    mask = 1u << modifier;
                }
            }
        }
        XFreeModifiermap(map);
        return mask;
    }

    std::vector<unsigned int> lock_states() const {
        const std::array<unsigned int, 3> locks = {static_cast<unsigned int>(LockMask),
                                                   modifier_of(XK_Num_Lock),
                                                   modifier_of(XK_Scroll_Lock)};
        std::vector<unsigned int> states;
        for (unsigned int subset = 0; subset < 8; ++subset) {
            unsigned int mask = 0;
            for (unsigned int i = 0; i < 3; ++i) {
                if (subset & (1u << i))
                    mask |= locks[i];
            }
            // A lock that the modifier map does not carry, or one that shares a
            // bit with a combination modifier, adds no state of its own.
            mask &= ~combination_mask;
            if (std::find(states.begin(), states.end(), mask) == states.end()) {
                states.push_back(mask);
            }
        }
        return states;
    }

    void ungrab(unsigned int keycode, unsigned int modifiers) const {
        for (unsigned int locks : lock_states()) {
            XUngrabKey(m_display, static_cast<int>(keycode), modifiers | locks, m_root);
        }
    }

    // A release that the server sends with a press of the same key at the same
    // moment is auto-repeat on a server without detectable auto-repeat.
    bool repeat_follows(const XKeyEvent& release) const {
        if (XEventsQueued(m_display, QueuedAfterReading) == 0)
            return false;
        XEvent next;
        XPeekEvent(m_display, &next);
        return next.type == KeyPress && next.xkey.keycode == release.keycode &&
               next.xkey.time == release.time;
    }

    void deliver(Grab& grab, HotKeyState state) {
        // The callback may change the grabs; it runs on its own copy.
        HotKeyCallback callback = grab.on_event;
        if (callback)
            callback(state);
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<X11HotKeysImpl*>(data);
        auto* event = static_cast<XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease)
            return GDK_FILTER_CONTINUE;
        const XKeyEvent& key = event->xkey;
        if (event->type == KeyPress) {
            const Combination combination{key.keycode, key.state & combination_mask};
            auto it = self->m_grabs.find(combination);
            if (it == self->m_grabs.end())
                return GDK_FILTER_CONTINUE;
            if (it->second.pressed)
                return GDK_FILTER_REMOVE;
            it->second.pressed = true;
            self->deliver(it->second, HotKeyState::pressed);
            return GDK_FILTER_REMOVE;
        }
        // The release counts whatever modifiers are still down: they may have
        // come up before the key.
        for (auto& [combination, grab] : self->m_grabs) {
            if (combination.first != key.keycode || !grab.pressed)
                continue;
            if (self->repeat_follows(key))
                return GDK_FILTER_REMOVE;
            grab.pressed = false;
            self->deliver(grab, HotKeyState::released);
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }

    GdkDisplay* m_gdk_display;
    Display* m_display;
    GdkWindow* m_gdk_root;
    ::Window m_root;
    std::map<Combination, Grab> m_grabs;
};

}  // namespace

Result<std::unique_ptr<X11HotKeys>> X11HotKeys::create() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
        return make_error(
            "system-wide shortcuts need an X11 display, and this session's display is not one");
    }
    return std::unique_ptr<X11HotKeys>(std::make_unique<X11HotKeysImpl>(display));
}

}  // namespace bw::platform::gtk
