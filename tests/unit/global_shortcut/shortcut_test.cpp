/*
 * Covers the way of a shortcut from its text to an event in the page. parse turns the text into a
 * Shortcut with a numeric id, a canonical spelling and a platform HotKey, or into an error with an
 * exact message. ShortcutTable then maps the id to the channel that was inserted with it, and
 * report sends a pressed or released event there. The table is changed and reported to from
 * different threads, so the last test does both at once.
 */
#include "services/global_shortcut/shortcut.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "services/global_shortcut/global_shortcut_service.hpp"

namespace bw::global_shortcut {
namespace {

// The modifier bits sit above bit 15 and the key number below, so the sum never mixes the two
// while the key number is under 65536. Without modifiers the id is the key number alone: K gives
// (0 << 16) + 29 = 29.
constexpr std::uint32_t id_of(std::uint32_t modifiers, std::uint32_t key) {
    return (modifiers << 16) + key;
}

TEST(ShortcutText, reads_modifiers_and_keys_with_their_aliases) {
    struct Case {
        const char* text;
        std::uint32_t id;
        const char* canonical;
    };
    const std::uint32_t shift_super = modifier_shift | modifier_super;
    // Names match in any letter case, and spaces, tabs and newlines around a token next to a plus
    // are ignored. A repeated modifier or an alias of one already given adds nothing, so
    // Shift+Shift+k has the id of Shift+k. The canonical text has a fixed modifier order whatever
    // the input order was: alt+option+ctrl+control+a becomes control+alt+KeyA.
    const Case cases[] = {
        {"CommandOrControl+Shift+K", id_of(shift_super, 29), "shift+super+KeyK"},
        {"k", 29, "KeyK"},
        {"KeyK", 29, "KeyK"},
        {"cmd + k", id_of(modifier_super, 29), "super+KeyK"},
        {"Shift+Shift+k", id_of(modifier_shift, 29), "shift+KeyK"},
        {"alt+option+ctrl+control+a", id_of(modifier_alt | modifier_control, 19),
         "control+alt+KeyA"},
        {"super+CMDORCTRL+CmdOrControl+command+COMMANDORCTRL+z", id_of(modifier_super, 44),
         "super+KeyZ"},
        {"\tShift\n+ 1 ", id_of(modifier_shift, 6), "shift+Digit1"},
        {"0", 5, "Digit0"},
        {"Digit9", 14, "Digit9"},
        {"`", 0, "Backquote"},
        {"\\", 1, "Backslash"},
        {"[", 2, "BracketLeft"},
        {"]", 3, "BracketRight"},
        {",", 4, "Comma"},
        {"=", 15, "Equal"},
        {"-", 45, "Minus"},
        {".", 46, "Period"},
        {"'", 47, "Quote"},
        {";", 48, "Semicolon"},
        {"/", 49, "Slash"},
        {"Backspace", 52, "Backspace"},
        {"capslock", 53, "CapsLock"},
        {"Enter", 57, "Enter"},
        {"Space", 62, "Space"},
        {"Tab", 63, "Tab"},
        {"Delete", 72, "Delete"},
        {"End", 73, "End"},
        {"Home", 75, "Home"},
        {"Insert", 76, "Insert"},
        {"PageDown", 77, "PageDown"},
        {"PageUp", 78, "PageUp"},
        {"Down", 79, "ArrowDown"},
        {"LEFT", 80, "ArrowLeft"},
        {"ArrowRight", 81, "ArrowRight"},
        {"up", 82, "ArrowUp"},
        {"NumLock", 83, "NumLock"},
        {"Numpad0", 84, "Numpad0"},
        {"num9", 93, "Numpad9"},
        {"NumPlus", 94, "NumpadAdd"},
        {"NUMADD", 94, "NumpadAdd"},
        {"NumpadPlus", 94, "NumpadAdd"},
        {"NumDecimal", 99, "NumpadDecimal"},
        {"NumpadDivide", 100, "NumpadDivide"},
        {"NumEnter", 101, "NumpadEnter"},
        {"NumEqual", 102, "NumpadEqual"},
        {"NumMultiply", 109, "NumpadMultiply"},
        {"NumSubtract", 113, "NumpadSubtract"},
        {"Esc", 114, "Escape"},
        {"PrintScreen", 117, "PrintScreen"},
        {"ScrollLock", 118, "ScrollLock"},
        {"PauseBreak", 119, "Pause"},
        {"MediaPlayPause", 131, "MediaPlayPause"},
        {"MediaStop", 133, "MediaStop"},
        {"MediaTrackNext", 134, "MediaTrackNext"},
        {"MediaTrackPrev", 135, "MediaTrackPrevious"},
        {"VolumeDown", 138, "AudioVolumeDown"},
        {"AudioVolumeMute", 139, "AudioVolumeMute"},
        {"volumeup", 140, "AudioVolumeUp"},
        {"F1", 160, "F1"},
        {"f24", 183, "F24"},
        {"MediaPause", 206, "MediaPause"},
        {"MediaPlay", 207, "MediaPlay"},
    };
    for (const Case& c : cases) {
        auto shortcut = parse(c.text);
        ASSERT_TRUE(shortcut) << c.text << ": " << shortcut.error().message;
        // Aliases must lead to the same id, since the table finds its entries by id: NumPlus,
        // NUMADD and NumpadPlus all give 94.
        EXPECT_EQ(shortcut->id(), c.id) << c.text;
        EXPECT_EQ(shortcut->text(), c.canonical) << c.text;
    }
}

TEST(ShortcutText, refuses_what_it_cannot_read_with_the_exact_message) {
    // The message quotes the whole text, while the one for an unknown key quotes only the token
    // that failed.
    const auto format = [](const std::string& text) {
        return "Invalid hotkey format: \"" + text +
               "\", an hotkey should have the modifiers first and only one main key, for "
               "example: \"Shift + Alt + K\"";
    };
    const auto unknown = [](const std::string& token) {
        return "Couldn't recognize \"" + token + "\" as a valid key for hotkey";
    };
    struct Case {
        std::string text;
        std::string message;
    };
    // With a plus in the text, an empty or blank token is reported as such, and a token after the
    // main key, or modifiers without a key, is a format error. Text without a plus is taken as the
    // key exactly as it stands: Shift alone is an unknown key, the blank in " k" is not trimmed,
    // and empty text is an unknown key instead of an empty token. A leading word that is no
    // modifier, such as Hyper, is tried as the key and reported as unknown. Function keys start at
    // F1 and end at F24, without leading zeros.
    const Case cases[] = {
        {"Shift+", "Found empty token while parsing hotkey: Shift+"},
        {"+K", "Found empty token while parsing hotkey: +K"},
        {"Shift+ +K", "Found empty token while parsing hotkey: Shift+ +K"},
        {"K+", "Found empty token while parsing hotkey: K+"},
        {"K+Shift", format("K+Shift")},
        {"Shift+A+B", format("Shift+A+B")},
        {"Shift+Alt", format("Shift+Alt")},
        {"Shift", unknown("Shift")},
        {" k", unknown(" k")},
        {"", unknown("")},
        {"Shift+F25", unknown("F25")},
        {"F0", unknown("F0")},
        {"F01", unknown("F01")},
        {"ShiftLeft", unknown("ShiftLeft")},
        {"Ctrl+BrowserBack", unknown("BrowserBack")},
        {"Hyper+K", unknown("Hyper")},
    };
    for (const Case& c : cases) {
        auto shortcut = parse(c.text);
        ASSERT_FALSE(shortcut) << c.text;
        EXPECT_EQ(shortcut.error().message, c.message) << c.text;
    }
}

TEST(ShortcutText, hot_key_carries_the_modifiers_and_the_code) {
    auto shortcut = parse("Ctrl+Alt+Super+Shift+F5");
    ASSERT_TRUE(shortcut);
    const platform::HotKey key = shortcut->hot_key();
    // The order in the text does not matter here: the four modifiers become separate flags, and
    // code holds only the key.
    EXPECT_TRUE(key.alt && key.control && key.shift && key.super);
    EXPECT_EQ(key.code, "F5");
    const platform::HotKey plain = parse("Space")->hot_key();
    EXPECT_FALSE(plain.alt || plain.control || plain.shift || plain.super);
}

TEST(ShortcutTable, reports_to_the_entry_channel_with_keys_in_order_until_erased) {
    // The channel hands its scripts to this function, so the vector shows what the page would have
    // been sent, in order.
    std::vector<std::string> scripts;
    bridge::Channel channel(
        7, [&scripts](std::string script) { scripts.push_back(script); },
        std::make_shared<bridge::ChannelQueue>());
    ShortcutTable table;
    const Shortcut shortcut = *parse("CommandOrControl+Shift+K");
    EXPECT_FALSE(table.contains(shortcut.id()));
    table.insert(shortcut, channel);
    EXPECT_TRUE(table.contains(shortcut.id()));

    table.report(shortcut.id(), platform::HotKeyState::pressed);
    // No entry has this id, so the report is dropped: the three reports make two scripts.
    table.report(shortcut.id() + 1, platform::HotKeyState::pressed);
    table.report(shortcut.id(), platform::HotKeyState::released);
    // The modifiers of Shift and Super together are 0x2200, so the id is 0x22000000 + 29 =
    // 570425344 + 29 = 570425373. The text is compared literally, which also fixes the order of
    // the keys.
    const std::string pressed =
        R"({"shortcut":"shift+super+KeyK","id":570425373,"state":"Pressed"})";
    EXPECT_EQ(event_json(shortcut, platform::HotKeyState::pressed), pressed);
    ASSERT_EQ(scripts.size(), 2u);
    // Searched for and not compared, because the script holds more than the event JSON.
    EXPECT_NE(scripts[0].find(pressed), std::string::npos) << scripts[0];
    EXPECT_NE(scripts[1].find(R"("state":"Released")"), std::string::npos) << scripts[1];

    EXPECT_TRUE(table.erase(shortcut.id()));
    // The result tells whether there was an entry to remove, so a second erase of the same id
    // returns false.
    EXPECT_FALSE(table.erase(shortcut.id()));
    table.report(shortcut.id(), platform::HotKeyState::pressed);
    EXPECT_EQ(scripts.size(), 2u);
    EXPECT_TRUE(table.take_all().empty());
}

TEST(ShortcutTable, takes_changes_and_reports_from_several_threads_at_once) {
    std::atomic<int> delivered{0};
    bridge::Channel channel(
        1, [&delivered](std::string) { ++delivered; }, std::make_shared<bridge::ChannelQueue>());
    ShortcutTable table;
    const Shortcut first = *parse("F1");
    const Shortcut second = *parse("F2");
    table.insert(first, channel);
    // Each round ends with erase, so the second shortcut is certain to be absent once this thread
    // has been joined.
    std::thread changer([&] {
        for (int i = 0; i < 2000; ++i) {
            table.insert(second, channel);
            table.erase(second.id());
        }
    });
    for (int i = 0; i < 2000; ++i) {
        table.report(first.id(), platform::HotKeyState::pressed);
        table.report(second.id(), platform::HotKeyState::released);
    }
    changer.join();
    // The first shortcut stays registered throughout, so its 2000 reports must all arrive. Reports
    // for the second one count only if they meet a moment when it is registered, so the total lies
    // between 2000 and 4000 and has no exact value.
    EXPECT_GE(delivered.load(), 2000);
    EXPECT_TRUE(table.contains(first.id()));
    EXPECT_FALSE(table.contains(second.id()));
}

}  // namespace
}  // namespace bw::global_shortcut
