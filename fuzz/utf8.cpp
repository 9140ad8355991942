// The UTF-8 checks that guard hand-over messages and command names. Both
// repairers (the shared one and the bridge's, which replaces each maximal
// ill-formed part of a command name) give valid text, leave valid text
// unchanged and change any other, and keep every NUL byte where it was.

#include <algorithm>

#include "bridge/request.hpp"
#include "check.hpp"
#include "support/utf8.hpp"

namespace {

std::size_t nuls(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = bw::fuzz::text_of(data, size);
    const bool valid = bw::utf8::is_valid(bytes);
    for (const std::string& repaired :
         {bw::utf8::make_valid(bytes), bw::bridge::to_valid_utf8(bytes)}) {
        FUZZ_CHECK(bw::utf8::is_valid(repaired));
        FUZZ_CHECK(valid == (repaired == bytes));
        FUZZ_CHECK(nuls(repaired) == nuls(bytes));
        FUZZ_CHECK(repaired.size() <= 3 * bytes.size());
    }
    return 0;
}
