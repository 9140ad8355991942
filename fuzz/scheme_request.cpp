// Requests to the ipc scheme. Input laid out like HTTP: the URL on the first
// line, then "Name: value" header lines up to an empty line, then the body.
// The command is always the URL's decoded path as valid UTF-8; a request that
// reads keeps the headers, key and ids it was sent, a normalised origin, and
// a body that is the bytes sent or JSON that writes and reads back the same.

#include "bridge/names.hpp"
#include "bridge/request.hpp"
#include "check.hpp"
#include "support/decimal.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

using bw::shell::Json;

namespace {

std::optional<std::uint32_t> id_of(const bw::shell::Headers& headers, std::string_view name) {
    const auto it = headers.find(std::string(name));
    if (it == headers.end())
        return std::nullopt;
    std::string_view text = it->second;
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    return bw::decimal::parse_u32(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = bw::fuzz::text_of(data, size);
    const std::string_view uri = bw::fuzz::take_line(rest);
    bw::shell::Headers headers;
    while (!rest.empty()) {
        const std::string_view line = bw::fuzz::take_line(rest);
        if (line.empty())
            break;
        const std::size_t colon = line.find(':');
        std::string_view value =
            colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        headers.insert_or_assign(std::string(line.substr(0, colon)), std::string(value));
    }
    const bw::shell::Bytes body(rest.begin(), rest.end());

    const std::string command = bw::bridge::command_from_uri(uri);
    FUZZ_CHECK(bw::utf8::is_valid(command));

    const auto request = bw::bridge::parse_scheme_request(uri, headers, body);
    if (!request) {
        FUZZ_CHECK(!request.error().message.empty());
        return 0;
    }
    FUZZ_CHECK(request->cmd == command);
    FUZZ_CHECK(request->headers == headers);
    FUZZ_CHECK(request->invoke_key ==
               headers.at(std::string(bw::bridge::names::invoke_key_header)));
    FUZZ_CHECK(id_of(headers, bw::bridge::names::callback_header) == request->callback);
    FUZZ_CHECK(id_of(headers, bw::bridge::names::error_header) == request->error);
    const auto origin = bw::url::parse(request->origin.text);
    FUZZ_CHECK(origin.ok() && *origin == request->origin);

    if (const auto* bytes = std::get_if<bw::shell::Bytes>(&request->body)) {
        FUZZ_CHECK(*bytes == body);
    } else {
        const Json& value = std::get<Json>(request->body);
        const auto written = value.dump();
        const auto read = bw::json::parse(written);
        FUZZ_CHECK(read.ok() && *read == value);
    }
    return 0;
}
