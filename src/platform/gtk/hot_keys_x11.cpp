/*
 * Turns system-wide key combinations into pressed and released callbacks by grabbing keys on the X
 * root window. `add` translates a key to a key code and modifier mask, asks the server for the
 * grabs and, once they are granted, records the callback in `m_grabs`. GDK then hands raw X events
 * to `filter`, which looks them up in that map and calls back through `deliver`. Grabbing and
 * ungrabbing both walk `lock_states`, so that lock keys do not hide a combination.
 */
#include "platform/gtk/hot_keys_x11.hpp"

#include "platform/gtk/key_codes.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bw::platform::gtk {
namespace {

// The modifier bits that tell combinations apart. Lock bits stay outside, so `filter` can strip
// them from an event before its lookup.
constexpr unsigned int combination_mask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Sets only bits of `combination_mask`; a bit outside it would give a map key that no masked event
// state could equal. Control with Shift gives 4 | 1 = 5.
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
        // The filter holds a bare pointer to this object, so the destructor must remove it with
        // the same function and data pair.
        gdk_window_add_filter(m_gdk_root, &X11HotKeysImpl::filter, this);
    }

    ~X11HotKeysImpl() override {
        gdk_window_remove_filter(m_gdk_root, &X11HotKeysImpl::filter, this);
        // Ungrab errors no longer matter here, but outside a trap GDK's X error handler would end
        // the program.
        gdk_x11_display_error_trap_push(m_gdk_display);
        for (const auto& [combination, grab] : m_grabs) {
            ungrab(combination.first, combination.second);
        }
        gdk_x11_display_error_trap_pop_ignored(m_gdk_display);
    }

    std::optional<HotKeyRefusal> add(const HotKey& key, HotKeyCallback on_event) override {
        const KeySym symbol = static_cast<KeySym>(keyval_for(key.code));
        // XKeysymToKeycode yields 0 for a symbol the current keyboard lacks, so both kinds of
        // unknown key end in the refusal below.
        const KeyCode keycode = symbol == 0 ? 0 : XKeysymToKeycode(m_display, symbol);
        if (keycode == 0) {
            return HotKeyRefusal{false,
                                 "the key " + key.code + " has no key code on this keyboard"};
        }
        const Combination combination{keycode, modifiers_of(key)};
        if (auto existing = m_grabs.find(combination); existing != m_grabs.end()) {
            // The server's grabs stay as they are, and so does `pressed`: if the key is down now,
            // the new callback receives its release.
            existing->second.on_event = std::move(on_event);
            return std::nullopt;
        }
        // XGrabKey reports failure only through an asynchronous X error. Popping the trap waits
        // for the server to handle the requests, so the code it returns covers the whole loop.
        gdk_x11_display_error_trap_push(m_gdk_display);
        for (unsigned int locks : lock_states()) {
            // With owner_events False, the key is reported to the root window, where the filter
            // sits, even while a window of this program has the focus. The asynchronous modes keep
            // other input flowing during the grab.
            XGrabKey(m_display, keycode, combination.second | locks, m_root, False, GrabModeAsync,
                     GrabModeAsync);
        }
        const int failure = gdk_x11_display_error_trap_pop(m_gdk_display);
        if (failure != 0) {
            // Release whatever part of the set was granted before the refusal.
            gdk_x11_display_error_trap_push(m_gdk_display);
            ungrab(combination.first, combination.second);
            gdk_x11_display_error_trap_pop_ignored(m_gdk_display);
            // BadAccess is X's answer when another client already grabs the same key and
            // modifiers.
            if (failure == BadAccess)
                return HotKeyRefusal{true, "another program holds it"};
            return HotKeyRefusal{false, "the X server refused the key grab (X error " +
                                            std::to_string(failure) + ")"};
        }
        // Recorded only after every lock state was granted, so an entry in the map always stands
        // for a complete set of grabs.
        m_grabs.emplace(combination, Grab{std::move(on_event), false});
        return std::nullopt;
    }

    Result<void> remove(const HotKey& key) override {
        const KeySym symbol = static_cast<KeySym>(keyval_for(key.code));
        // A key without a key code gives 0 here, which `add` never stores, so it ends in the "does
        // not hold" error.
        const KeyCode keycode = symbol == 0 ? 0 : XKeysymToKeycode(m_display, symbol);
        const Combination combination{keycode, modifiers_of(key)};
        auto it = m_grabs.find(combination);
        if (it == m_grabs.end())
            return make_error("this process does not hold the combination");
        gdk_x11_display_error_trap_push(m_gdk_display);
        ungrab(combination.first, combination.second);
        const int failure = gdk_x11_display_error_trap_pop(m_gdk_display);
        // Erased even if the server reported an error, so the callback gets no further events
        // either way.
        m_grabs.erase(it);
        if (failure != 0) {
            return make_error("the X server refused to release the key grab (X error " +
                              std::to_string(failure) + ")");
        }
        return success();
    }

private:
    using Combination = std::pair<unsigned int, unsigned int>;  // key code, modifiers
    // `pressed` is true from the delivered press until the delivered release; it swallows repeats
    // in between and tells `filter` which entry a release belongs to.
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
                // The map has eight rows of `max_keypermod` key codes, one row per modifier bit.
                // With 4 codes per row, a key found at index 17 is in row 4, giving the mask 1 <<
                // 4 = 16 (Mod2).
                if (map->modifiermap[modifier * map->max_keypermod + k] == keycode) {
                    mask = 1u << modifier;
                }
            }
        }
        XFreeModifiermap(map);
        return mask;
    }

    // X matches a grab against the exact modifier state, so each mixture of active locks needs a
    // grab of its own. With Caps Lock at 2, Num Lock at 16 and Scroll Lock unmapped at 0, the
    // eight subsets reduce to 0, 2, 16 and 18. Subset 0 always contributes the state without
    // locks.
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

    // Callers hold an error trap around this, since releasing a key can raise X errors too.
    void ungrab(unsigned int keycode, unsigned int modifiers) const {
        for (unsigned int locks : lock_states()) {
            XUngrabKey(m_display, static_cast<int>(keycode), modifiers | locks, m_root);
        }
    }

    // A release that the server sends with a press of the same key at the same
    // moment is auto-repeat on a server without detectable auto-repeat.
    bool repeat_follows(const XKeyEvent& release) const {
        // XPeekEvent blocks on an empty queue, so the queue is checked first; QueuedAfterReading
        // also takes in what has already arrived on the connection, without waiting.
        if (XEventsQueued(m_display, QueuedAfterReading) == 0)
            return false;
        XEvent next;
        // Peeking leaves the press in the queue, to reach `filter` in its turn.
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
            // With Num Lock on, Control+Shift arrives as 4 | 1 | 16 = 21; masking leaves 5, the
            // value `add` stored.
            const Combination combination{key.keycode, key.state & combination_mask};
            auto it = self->m_grabs.find(combination);
            if (it == self->m_grabs.end())
                return GDK_FILTER_CONTINUE;
            // A press while the entry is already down is auto-repeat: it is consumed without a
            // second callback.
            if (it->second.pressed)
                return GDK_FILTER_REMOVE;
            // Set before the callback runs, because the callback may remove this very entry;
            // nothing touches the iterator afterwards.
            it->second.pressed = true;
            self->deliver(it->second, HotKeyState::pressed);
            return GDK_FILTER_REMOVE;
        }
        // The release counts whatever modifiers are still down: they may have
        // come up before the key.
        for (auto& [combination, grab] : self->m_grabs) {
            // If Control comes up before K in Control+K, the release of K no longer carries
            // Control, so the key code and `pressed` decide instead of the modifiers.
            if (combination.first != key.keycode || !grab.pressed)
                continue;
            // `pressed` stays true here, so the press that follows is swallowed as a repeat and a
            // held key yields one press and one release.
            if (self->repeat_follows(key))
                return GDK_FILTER_REMOVE;
            grab.pressed = false;
            self->deliver(grab, HotKeyState::released);
            // Returning at once also keeps the loop from advancing an iterator that the callback
            // may have invalidated.
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }

    // Members are initialised in this order, and `m_root` is computed from `m_gdk_root`, so that
    // one must stay ahead of it.
    GdkDisplay* m_gdk_display;
    Display* m_display;
    GdkWindow* m_gdk_root;
    ::Window m_root;
    std::map<Combination, Grab> m_grabs;
};

}  // namespace

Result<std::unique_ptr<X11HotKeys>> X11HotKeys::create() {
    GdkDisplay* display = gdk_display_get_default();
    // The constructor's gdk_x11 calls are valid only on an X11 display, so the type is checked
    // before anything is built.
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
        return make_error(
            "system-wide shortcuts need an X11 display, and this session's display is not one");
    }
    return std::unique_ptr<X11HotKeys>(std::make_unique<X11HotKeysImpl>(display));
}

}  // namespace bw::platform::gtk
