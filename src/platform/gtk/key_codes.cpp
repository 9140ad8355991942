/*
 * Translates key code names to GDK key values, and "&" mnemonics to GTK's underscore form.
 * Letters, digits, keypad digits and function keys are computed from their position in a
 * consecutive range of key values; the other names come from a table. The two functions are
 * independent and keep no state beyond that constant table.
 */
#include "platform/gtk/key_codes.hpp"

#include <gdk/gdkkeysyms.h>

#include <map>

namespace bw::platform::gtk {

guint keyval_for(std::string_view code) {
    // Yields the lower-case symbol, the one the key carries without Shift: "KeyC" is GDK_KEY_a +
    // 2, GDK_KEY_c.
    if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
        return GDK_KEY_a + static_cast<guint>(code[3] - 'A');
    }
    if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9') {
        return GDK_KEY_0 + static_cast<guint>(code[5] - '0');
    }
    // Keypad digits have symbols apart from the main row, so "Numpad5" and "Digit5" stay different
    // keys. The length test lets names such as "NumpadAdd" through to the table.
    if (code.size() == 7 && code.substr(0, 6) == "Numpad" && code[6] >= '0' && code[6] <= '9') {
        return GDK_KEY_KP_0 + static_cast<guint>(code[6] - '0');
    }
    // Needs at least one digit and nothing but digits after the F. "F12" is read as 1 * 10 + 2 =
    // 12 and becomes GDK_KEY_F1 + 11; "F0" and "F25" fall outside the range and give 0.
    if (code.size() >= 2 && code[0] == 'F' &&
        code.find_first_not_of("0123456789", 1) == std::string_view::npos) {
        int number = 0;
        for (char c : code.substr(1))
            number = number * 10 + (c - '0');
        if (number >= 1 && number <= 24)
            return GDK_KEY_F1 + static_cast<guint>(number - 1);
        return 0;
    }
    // Built on the first call that gets this far; the views point at string literals, which
    // outlive the map. "MediaPlay" and "MediaPlayPause" share one symbol, so callers cannot tell
    // them apart by the result.
    static const std::map<std::string_view, guint> named = {
        {"Backquote", GDK_KEY_grave},
        {"Backslash", GDK_KEY_backslash},
        {"BracketLeft", GDK_KEY_bracketleft},
        {"BracketRight", GDK_KEY_bracketright},
        {"Comma", GDK_KEY_comma},
        {"Equal", GDK_KEY_equal},
        {"Minus", GDK_KEY_minus},
        {"Period", GDK_KEY_period},
        {"Quote", GDK_KEY_apostrophe},
        {"Semicolon", GDK_KEY_semicolon},
        {"Slash", GDK_KEY_slash},
        {"Backspace", GDK_KEY_BackSpace},
        {"CapsLock", GDK_KEY_Caps_Lock},
        {"Enter", GDK_KEY_Return},
        {"Space", GDK_KEY_space},
        {"Tab", GDK_KEY_Tab},
        {"Delete", GDK_KEY_Delete},
        {"End", GDK_KEY_End},
        {"Home", GDK_KEY_Home},
        {"Insert", GDK_KEY_Insert},
        {"PageDown", GDK_KEY_Page_Down},
        {"PageUp", GDK_KEY_Page_Up},
        {"ArrowDown", GDK_KEY_Down},
        {"ArrowLeft", GDK_KEY_Left},
        {"ArrowRight", GDK_KEY_Right},
        {"ArrowUp", GDK_KEY_Up},
        {"NumLock", GDK_KEY_Num_Lock},
        {"NumpadAdd", GDK_KEY_KP_Add},
        {"NumpadDecimal", GDK_KEY_KP_Decimal},
        {"NumpadDivide", GDK_KEY_KP_Divide},
        {"NumpadEnter", GDK_KEY_KP_Enter},
        {"NumpadEqual", GDK_KEY_KP_Equal},
        {"NumpadMultiply", GDK_KEY_KP_Multiply},
        {"NumpadSubtract", GDK_KEY_KP_Subtract},
        {"Escape", GDK_KEY_Escape},
        {"PrintScreen", GDK_KEY_Print},
        {"ScrollLock", GDK_KEY_Scroll_Lock},
        {"Pause", GDK_KEY_Pause},
        {"MediaPlayPause", GDK_KEY_AudioPlay},
        {"MediaStop", GDK_KEY_AudioStop},
        {"MediaTrackNext", GDK_KEY_AudioNext},
        {"MediaTrackPrevious", GDK_KEY_AudioPrev},
        {"AudioVolumeDown", GDK_KEY_AudioLowerVolume},
        {"AudioVolumeMute", GDK_KEY_AudioMute},
        {"AudioVolumeUp", GDK_KEY_AudioRaiseVolume},
        {"MediaPause", GDK_KEY_AudioPause},
        {"MediaPlay", GDK_KEY_AudioPlay},
    };
    auto it = named.find(code);
    return it == named.end() ? 0 : it->second;
}

// Works left to right in one pass: "Save && E&xit_now" becomes "Save & E_xit__now".
std::string gtk_mnemonic(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out += '&';
                // Skips the second "&" of the pair so that it is not read as a marker: "&&&x"
                // gives "&_x".
                ++i;
            } else {
                out += '_';
            }
        } else if (text[i] == '_') {
            // GTK would take a single underscore for a mnemonic marker; a doubled one shows as a
            // literal underscore.
            out += "__";
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace bw::platform::gtk
