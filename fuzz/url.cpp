// URLs: page origins, frame URLs and update package addresses. A URL that
// parses is normalised once and for all: its text parses to the same URL. Its
// scheme and host are in lower case, a default port is never kept, and the
// origin question is reflexive for URLs with a host and symmetric.

#include "support/url.hpp"
#include "check.hpp"

namespace url = bw::url;

namespace {

bool has_upper(std::string_view text) {
    for (const char c : text) {
        if (c >= 'A' && c <= 'Z')
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = bw::fuzz::text_of(data, size);
    const std::string_view first_text = bw::fuzz::take_line(rest);
    const auto first = url::parse(first_text);
    if (!first) {
        FUZZ_CHECK(!first.error().message.empty());
        return 0;
    }
    const url::Url& u = *first;
    const auto again = url::parse(u.text);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == u);
    FUZZ_CHECK(!has_upper(u.scheme) && !has_upper(u.host));
    if (u.scheme == "http" || u.scheme == "https" || u.scheme == "ws" || u.scheme == "wss") {
        FUZZ_CHECK(!u.host.empty());
        FUZZ_CHECK(!u.path.empty() && u.path.front() == '/');
        FUZZ_CHECK(u.port != (u.scheme == "http" || u.scheme == "ws" ? 80 : 443));
    }
    FUZZ_CHECK(url::same_origin(u, u) == !u.host.empty());

    const auto second = url::parse(bw::fuzz::take_line(rest));
    if (second) {
        FUZZ_CHECK(url::same_origin(u, *second) == url::same_origin(*second, u));
    }
    return 0;
}
