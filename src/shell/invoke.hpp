#pragma once

// The command call as every command handler sees it, whichever transport
// carried it, and the answer it gives.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace bw::shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Header names are kept as the page sent them; lookups ignore case.
struct HeaderLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::map<std::string, std::string, HeaderLess>;

// A command's body: a JSON value or raw bytes.
using InvokeBody = std::variant<Json, Bytes>;

// A command's answer: JSON text, raw bytes, or an error value (as a rule a
// JSON string holding a message).
struct InvokeResponse {
    enum class Kind { ok_json, ok_bytes, error };
    Kind kind = Kind::ok_json;
    std::string json = "null";  // for ok_json and error
    Bytes bytes;                // for ok_bytes

    static InvokeResponse ok(const Json& value);
    static InvokeResponse ok_raw_json(std::string json_text);
    static InvokeResponse ok_raw(Bytes bytes);
    static InvokeResponse fail(const std::string& message);
    static InvokeResponse fail_value(const Json& value);
};

// Delivers the answer of one call. Callable from any thread, at most once;
// later calls do nothing.
using Respond = std::function<void(InvokeResponse)>;

struct Invocation {
    std::string command;       // the command's own name ("notify", "set_badge")
    std::string full_command;  // as the page sent it ("plugin:notification|notify")
    InvokeBody body;
    Headers headers;
    std::string window_label;
    std::string webview_label;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    Respond respond;
};

// Reads a command's arguments by key from its JSON body. Keys are given in
// lower camel case. Every error already has the page-facing form
// "invalid args `KEY` for command `CMD`: REASON". Supported value types: bool,
// std::int64_t, std::uint64_t, std::uint32_t, double, std::string and Json.
// The reader refers to the call's body, which must outlive it.
class Args {
public:
    explicit Args(const Invocation& call);
    Args(std::string command, const InvokeBody& body);

    template <class T>
    Result<T> required(std::string_view key) const;

    // A missing key, a null value or a raw-bytes body read as absent.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const;

    // The error for an argument whose value a handler found unusable.
    Error invalid(std::string_view key, std::string_view reason) const;

    const std::string& command() const { return m_command; }

private:
    std::string m_command;
    const InvokeBody* m_body;
};

extern template Result<bool> Args::required<bool>(std::string_view) const;
extern template Result<std::int64_t> Args::required<std::int64_t>(std::string_view) const;
extern template Result<std::uint64_t> Args::required<std::uint64_t>(std::string_view) const;
extern template Result<std::uint32_t> Args::required<std::uint32_t>(std::string_view) const;
extern template Result<double> Args::required<double>(std::string_view) const;
extern template Result<std::string> Args::required<std::string>(std::string_view) const;
extern template Result<Json> Args::required<Json>(std::string_view) const;
extern template Result<std::optional<bool>> Args::optional<bool>(std::string_view) const;
extern template Result<std::optional<std::int64_t>> Args::optional<std::int64_t>(
    std::string_view) const;
extern template Result<std::optional<std::uint64_t>> Args::optional<std::uint64_t>(
    std::string_view) const;
extern template Result<std::optional<std::uint32_t>> Args::optional<std::uint32_t>(
    std::string_view) const;
extern template Result<std::optional<double>> Args::optional<double>(std::string_view) const;
extern template Result<std::optional<std::string>> Args::optional<std::string>(
    std::string_view) const;
extern template Result<std::optional<Json>> Args::optional<Json>(std::string_view) const;

// "event_id" -> "eventId": the key under which a parameter is read.
std::string to_lower_camel(std::string_view snake);

}  // namespace bw::shell
