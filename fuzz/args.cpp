// Argument binding: a command's JSON body read by key into typed values. For
// every type, a required value that binds binds the same as an optional one;
// every refusal has the page's "invalid args `KEY` for command `CMD`: " form;
// integers bind only when the number is whole and in range, and the narrower
// integer types agree with the wider ones.

#include <cmath>
#include <limits>
#include <optional>

#include "check.hpp"
#include "shell/invoke.hpp"
#include "support/json.hpp"

using bw::shell::Args;
using bw::shell::Json;

namespace {

template <class T>
std::optional<T> bind_value(const Args& args, std::string_view key, const std::string& prefix,
                            const Json* value) {
    const auto required = args.required<T>(key);
    const auto optional = args.optional<T>(key);
    if (!required) {
        FUZZ_CHECK(required.error().message.rfind(prefix, 0) == 0);
    }
    if (!optional) {
        FUZZ_CHECK(optional.error().message.rfind(prefix, 0) == 0);
        FUZZ_CHECK(!required.ok());
    }
    // Absent and null read as nothing for the optional form and as missing
    // for the required one.
    if (value == nullptr || value->is_null()) {
        FUZZ_CHECK(optional.ok() && !optional->has_value());
        if (value == nullptr)
            FUZZ_CHECK(!required.ok());
        return std::nullopt;
    }
    FUZZ_CHECK(optional.ok() == required.ok());
    if (!required)
        return std::nullopt;
    FUZZ_CHECK(optional->has_value() && **optional == *required);
    return *required;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = bw::fuzz::text_of(data, size);
    // Keys come from the handlers, never from the page: none is empty.
    std::string key(bw::fuzz::take_line(rest));
    if (key.empty())
        key = "value";
    const std::string command(bw::fuzz::take_line(rest));

    bw::shell::InvokeBody body;
    if (auto parsed = bw::json::parse(rest))
        body = std::move(parsed).value();
    else
        body = bw::shell::Bytes(rest.begin(), rest.end());

    const Args args(command, body);
    const std::string prefix = "invalid args `" + key + "` for command `" + command + "`: ";
    FUZZ_CHECK(args.invalid(key, "x").message == prefix + "x");

    const Json* value = nullptr;
    if (const Json* json = std::get_if<Json>(&body); json && json->is_object()) {
        const auto it = json->find(key);
        if (it != json->end())
            value = &*it;
    }
    const bool bytes = std::holds_alternative<bw::shell::Bytes>(body);
    if (bytes)
        FUZZ_CHECK(!args.required<Json>(key).ok());
    FUZZ_CHECK(!args.required<Json>("").ok());

    bind_value<bool>(args, key, prefix, value);
    bind_value<std::string>(args, key, prefix, value);
    bind_value<Json>(args, key, prefix, value);
    const auto real = bind_value<double>(args, key, prefix, value);
    const auto i64 = bind_value<std::int64_t>(args, key, prefix, value);
    const auto u64 = bind_value<std::uint64_t>(args, key, prefix, value);
    const auto u32 = bind_value<std::uint32_t>(args, key, prefix, value);

    if (value != nullptr && !value->is_null()) {
        const bool integer = value->is_number_integer();
        FUZZ_CHECK(!i64 || integer);
        FUZZ_CHECK(!u64 || integer);
        FUZZ_CHECK(real.has_value() == value->is_number());
        if (integer && value->is_number_unsigned()) {
            const auto n = value->get<std::uint64_t>();
            FUZZ_CHECK(u64 == n);
            FUZZ_CHECK(u32.has_value() == (n <= std::numeric_limits<std::uint32_t>::max()));
            FUZZ_CHECK(i64.has_value() ==
                       (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
        } else if (integer) {
            const auto n = value->get<std::int64_t>();
            FUZZ_CHECK(i64 == n);
            FUZZ_CHECK(u64.has_value() == (n >= 0));
            FUZZ_CHECK(u32.has_value() ==
                       (n >= 0 && n <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}));
        }
        if (u32)
            FUZZ_CHECK(u64 == std::uint64_t{*u32});
    }
    return 0;
}
