/*
 * Parses texts such as "Ctrl + Shift + K" into a modifier mask and a key, and writes shortcuts
 * back in one fixed form. The parser splits the text at plus signs and tries each token as a
 * modifier, then as a key. Letters, digits, numpad digits and function keys are computed, and
 * other keys come from a table. Both lookups ignore ASCII case, so several spellings end as the
 * same shortcut. The code name goes into the text and the platform's combination; the numeric
 * value stays in the shortcut.
 */
#include "services/global_shortcut/shortcut.hpp"

#include <array>
#include <optional>
#include <vector>

namespace bw::global_shortcut {
namespace {

struct KeyEntry {
    const char* code;
    std::uint8_t value;
    // Compared as they stand with an upper-cased token, so letters in an alias must be written in
    // upper case. The code is upper-cased for the comparison and keeps its own spelling for
    // output.
    std::vector<const char*> aliases;
};

// Keys with a code name of their own; letters, digits, numpad digits and
// function keys are made by rule in `find_key`.
const std::vector<KeyEntry>& named_keys() {
    // Values here must stay clear of the ranges computed in find_key: 5 to 14 for digits, 19 to 44
    // for letters, 84 to 93 for numpad digits and 160 to 183 for function keys.
    static const std::vector<KeyEntry> keys = {
        {"Backquote", 0, {"`"}},
        {"Backslash", 1, {"\\"}},
        {"BracketLeft", 2, {"["}},
        {"BracketRight", 3, {"]"}},
        {"Comma", 4, {","}},
        {"Equal", 15, {"="}},
        {"Minus", 45, {"-"}},
        {"Period", 46, {"."}},
        {"Quote", 47, {"'"}},
        {"Semicolon", 48, {";"}},
        {"Slash", 49, {"/"}},
        {"Backspace", 52, {}},
        {"CapsLock", 53, {}},
        {"Enter", 57, {}},
        {"Space", 62, {}},
        {"Tab", 63, {}},
        {"Delete", 72, {}},
        {"End", 73, {}},
        {"Home", 75, {}},
        {"Insert", 76, {}},
        {"PageDown", 77, {}},
        {"PageUp", 78, {}},
        {"ArrowDown", 79, {"DOWN"}},
        {"ArrowLeft", 80, {"LEFT"}},
        {"ArrowRight", 81, {"RIGHT"}},
        {"ArrowUp", 82, {"UP"}},
        {"NumLock", 83, {}},
        {"NumpadAdd", 94, {"NUMADD", "NUMPLUS", "NUMPADPLUS"}},
        {"NumpadDecimal", 99, {"NUMDECIMAL"}},
        {"NumpadDivide", 100, {"NUMDIVIDE"}},
        {"NumpadEnter", 101, {"NUMENTER"}},
        {"NumpadEqual", 102, {"NUMEQUAL"}},
        {"NumpadMultiply", 109, {"NUMMULTIPLY"}},
        {"NumpadSubtract", 113, {"NUMSUBTRACT"}},
        {"Escape", 114, {"ESC"}},
        {"PrintScreen", 117, {}},
        {"ScrollLock", 118, {}},
        {"Pause", 119, {"PAUSEBREAK"}},
        {"MediaPlayPause", 131, {}},
        {"MediaStop", 133, {}},
        {"MediaTrackNext", 134, {}},
        {"MediaTrackPrevious", 135, {"MEDIATRACKPREV"}},
        {"AudioVolumeDown", 138, {"VOLUMEDOWN"}},
        {"AudioVolumeMute", 139, {"VOLUMEMUTE"}},
        {"AudioVolumeUp", 140, {"VOLUMEUP"}},
        {"MediaPause", 206, {}},
        {"MediaPlay", 207, {}},
    };
    return keys;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only ASCII letters change, whatever the locale; other bytes pass through as they are.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// "12" -> 12; nothing for an empty text, other characters or more than two digits.
std::optional<int> small_number(std::string_view text) {
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

struct Key {
    std::string code;
    std::uint8_t value;
};

std::optional<Key> find_key(std::string_view token) {
    const std::string name = upper(token);
    // The sums below are int, and brace initialisation refuses to narrow them to a byte without a
    // cast.
    const auto byte = [](int value) { return static_cast<std::uint8_t>(value); };
    // "k" gives KeyK with 19 + 10 = 29. A lone "F" is taken here as the letter, before the
    // function key rule.
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') {
        return Key{"Key" + name, byte(19 + name[0] - 'A')};
    }
    if (name.size() == 4 && name.rfind("KEY", 0) == 0 && name[3] >= 'A' && name[3] <= 'Z') {
        return Key{"Key" + name.substr(3), byte(19 + name[3] - 'A')};
    }
    // "7" gives Digit7 with 5 + 7 = 12.
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
        return Key{"Digit" + name, byte(5 + name[0] - '0')};
    }
    if (name.size() == 6 && name.rfind("DIGIT", 0) == 0 && name[5] >= '0' && name[5] <= '9') {
        return Key{"Digit" + name.substr(5), byte(5 + name[5] - '0')};
    }
    // The exact length check keeps the two prefixes apart: "NUMPAD7" has seven characters and fits
    // only the longer one, "NUM7" only the shorter. Both give Numpad7 with 84 + 7 = 91.
    for (std::string_view prefix : {"NUMPAD", "NUM"}) {
        if (name.size() == prefix.size() + 1 && name.rfind(prefix, 0) == 0 && name.back() >= '0' &&
            name.back() <= '9') {
            return Key{"Numpad" + name.substr(prefix.size()), byte(84 + name.back() - '0')};
        }
    }
    if (name.size() >= 2 && name[0] == 'F') {
        // F5 gives 164 and F24 gives 183. The test on the second character refuses leading zeros
        // such as "F05", which small_number would read as 5.
        if (auto number = small_number(std::string_view(name).substr(1));
            number && *number >= 1 && *number <= 24 && name[1] != '0') {
            return Key{"F" + std::to_string(*number), byte(159 + *number)};
        }
    }
    for (const KeyEntry& entry : named_keys()) {
        if (name == upper(entry.code))
            return Key{entry.code, entry.value};
        for (const char* alias : entry.aliases) {
            if (name == alias)
                return Key{entry.code, entry.value};
        }
    }
    return std::nullopt;
}

// An empty result only means that the token is no modifier; the parser then tries it as a key.
std::optional<std::uint32_t> find_modifier(std::string_view token) {
    const std::string name = upper(token);
    if (name == "ALT" || name == "OPTION")
        return modifier_alt;
    if (name == "CTRL" || name == "CONTROL")
        return modifier_control;
    if (name == "SHIFT")
        return modifier_shift;
    static constexpr std::array<std::string_view, 7> super_names = {
        "SUPER",        "CMD",           "COMMAND",         "CMDORCTRL",
        "CMDORCONTROL", "COMMANDORCTRL", "COMMANDORCONTROL"};
    for (std::string_view super_name : super_names) {
        if (name == super_name)
            return modifier_super;
    }
    return std::nullopt;
}

Error format_error(std::string_view text) {
    return make_error("Invalid hotkey format: \"" + std::string(text) +
                      "\", an hotkey should have the modifiers first and only one main key, for "
                      "example: \"Shift + Alt + K\"");
}

Error unknown_key(std::string_view token) {
    return make_error("Couldn't recognize \"" + std::string(token) +
                      "\" as a valid key for hotkey");
}

}  // namespace

// The order is fixed whatever was typed: "Alt+Shift+k" comes back as "shift+alt+KeyK". The names
// written here are ones the parser accepts, so the text of a parsed shortcut parses again to the
// same modifiers and key.
std::string Shortcut::text() const {
    std::string out;
    if (modifiers & modifier_shift)
        out += "shift+";
    if (modifiers & modifier_control)
        out += "control+";
    if (modifiers & modifier_alt)
        out += "alt+";
    if (modifiers & modifier_super)
        out += "super+";
    return out + code;
}

platform::HotKey Shortcut::hot_key() const {
    platform::HotKey combination;
    combination.alt = (modifiers & modifier_alt) != 0;
    combination.control = (modifiers & modifier_control) != 0;
    combination.shift = (modifiers & modifier_shift) != 0;
    combination.super = (modifiers & modifier_super) != 0;
    combination.code = code;
    return combination;
}

Result<Shortcut> parse(std::string_view text) {
    std::vector<std::string_view> pieces;
    // Empty pieces are kept: "Shift++K" gives three, and the empty middle one is refused below. A
    // plus sign therefore cannot stand for a key; the numpad one has to be spelled out, as in
    // "NumpadAdd".
    for (std::size_t start = 0;;) {
        const std::size_t plus = text.find('+', start);
        pieces.push_back(
            text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    Shortcut shortcut;
    // A text without a plus sign is tried as a key only, so "Shift" alone, or an empty text, ends
    // in the unknown key error.
    if (pieces.size() == 1) {
        auto key = find_key(text);
        if (!key)
            return unknown_key(text);
        shortcut.code = key->code;
        shortcut.key = key->value;
        return shortcut;
    }
    bool have_key = false;
    for (std::string_view raw : pieces) {
        const std::string_view token = trim(raw);
        if (token.empty()) {
            return make_error("Found empty token while parsing hotkey: " + std::string(text));
        }
        // Tested before any lookup, so whatever non-empty token follows the main key is a format
        // error, be it a modifier as in "K+Shift" or a second key.
        if (have_key)
            return format_error(text);
        if (auto modifier = find_modifier(token)) {
            // Setting a bit twice changes nothing, so "Shift+Shift+K" equals "Shift+K".
            shortcut.modifiers |= *modifier;
            continue;
        }
        auto key = find_key(token);
        if (!key)
            return unknown_key(token);
        shortcut.code = key->code;
        shortcut.key = key->value;
        have_key = true;
    }
    // Reached without a key when all tokens were modifiers, as in "Shift+Alt".
    if (!have_key)
        return format_error(text);
    return shortcut;
}

}  // namespace bw::global_shortcut
