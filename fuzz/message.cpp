// Texts posted to the message transport. Input: the posting frame's URL on
// the first line, the posted text after it. A text that reads gives the same
// request when its fields are sent in the other form (array for object,
// object for array), and the request's origin is a normalised URL.

#include "bridge/names.hpp"
#include "bridge/request.hpp"
#include "check.hpp"
#include "support/json.hpp"

using bw::bridge::InvokeRequest;
using bw::shell::Json;

namespace {

bool same(const InvokeRequest& a, const InvokeRequest& b) {
    return a.cmd == b.cmd && a.callback == b.callback && a.error == b.error &&
           a.origin == b.origin && a.body == b.body && a.headers == b.headers &&
           a.invoke_key == b.invoke_key &&
           a.custom_protocol_ipc_blocked == b.custom_protocol_ipc_blocked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = bw::fuzz::text_of(data, size);
    const std::string_view frame_url = bw::fuzz::take_line(text);
    const auto request = bw::bridge::parse_message(text, frame_url);
    if (!request) {
        FUZZ_CHECK(!request.error().message.empty());
        return 0;
    }
    FUZZ_CHECK(std::holds_alternative<Json>(request->body));
    const auto reparsed_origin = bw::url::parse(request->origin.text);
    FUZZ_CHECK(reparsed_origin.ok() && *reparsed_origin == request->origin);

    const Json message = bw::json::parse(text).value();
    const std::string key_field(bw::bridge::names::invoke_key_field);
    const char* names[6] = {"cmd", "callback", "error", "payload", "options", key_field.c_str()};
    Json other;
    if (message.is_array()) {
        other = Json::object();
        for (std::size_t i = 0; i < 6; ++i)
            other[names[i]] = message[i];
    } else {
        other = Json::array();
        for (const char* name : names)
            other.push_back(message.contains(name) ? message.at(name) : Json());
    }
    const auto again = bw::bridge::parse_message(other.dump(), frame_url);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(same(*again, *request));
    return 0;
}
