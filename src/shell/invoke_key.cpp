// The invoke key apart from the builder, so that a launch can make it before
// the desktop layer is loaded.

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "shell/builder.hpp"
#include "support/z85.hpp"

namespace bw::shell {

Result<void> system_random(std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const std::size_t want = std::min<std::size_t>(256, buffer.size() - filled);
        const ssize_t got = getrandom(buffer.data() + filled, want, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return make_error(std::string("the system random source failed: ") +
                              std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return success();
}

Result<std::string> make_invoke_key(const RandomSource& random) {
    std::uint8_t bytes[16];
    auto filled = random(bytes);
    if (!filled)
        return filled.error();
    return z85::encode(bytes);
}

}  // namespace bw::shell
