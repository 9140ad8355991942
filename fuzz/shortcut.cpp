// Shortcut texts from pages. A text that parses has a canonical text that
// parses to the same shortcut (modifiers, key, code and id), in any letter
// case; the id packs the modifiers above the key.

#include "services/global_shortcut/shortcut.hpp"
#include "check.hpp"

namespace shortcut = bw::global_shortcut;

namespace {

bool same(const shortcut::Shortcut& a, const shortcut::Shortcut& b) {
    return a.modifiers == b.modifiers && a.key == b.key && a.code == b.code && a.id() == b.id();
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = shortcut::parse(bw::fuzz::text_of(data, size));
    if (!parsed) {
        FUZZ_CHECK(!parsed.error().message.empty());
        return 0;
    }
    const shortcut::Shortcut& s = *parsed;
    constexpr std::uint32_t all = shortcut::modifier_alt | shortcut::modifier_control |
                                  shortcut::modifier_shift | shortcut::modifier_super;
    FUZZ_CHECK((s.modifiers & ~all) == 0);
    FUZZ_CHECK(!s.code.empty());
    FUZZ_CHECK(s.id() >> 16 == s.modifiers && (s.id() & 0xffff) == s.key);

    const std::string text = s.text();
    const auto again = shortcut::parse(text);
    FUZZ_CHECK(again.ok() && same(*again, s) && again->text() == text);
    const auto shouted = shortcut::parse(upper(text));
    FUZZ_CHECK(shouted.ok() && same(*shouted, s));

    const auto hot_key = s.hot_key();
    FUZZ_CHECK(hot_key.code == s.code);
    FUZZ_CHECK(hot_key.shift == ((s.modifiers & shortcut::modifier_shift) != 0));
    FUZZ_CHECK(hot_key.super == ((s.modifiers & shortcut::modifier_super) != 0));
    return 0;
}
