#include "services/notification/record.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>

namespace bw::notification {
namespace {

using Json = nlohmann::json;
using Check = std::function<Result<void>(const Json& value, const std::string& where)>;

std::string kind_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::number_float:
            return "a floating-point number";
        default:
            return "an integer";
    }
}

Error wrong_type(const Json& value, const std::string& where, std::string_view expected) {
    return make_error("invalid type for `" + where + "`: expected " + std::string(expected) +
                      ", found " + kind_of(value));
}

Result<void> is_string(const Json& value, const std::string& where) {
    if (!value.is_string())
        return wrong_type(value, where, "a string");
    return success();
}

Result<void> is_bool(const Json& value, const std::string& where) {
    if (!value.is_boolean())
        return wrong_type(value, where, "a boolean");
    return success();
}

Check is_integer(std::int64_t low, std::int64_t high, std::string_view name) {
    return [low, high, name](const Json& value, const std::string& where) -> Result<void> {
        if (!value.is_number_integer())
            return wrong_type(value, where, name);
        const bool fits =
            value.is_number_unsigned()
                ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                : value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
        if (!fits)
            return make_error("`" + where + "` is out of range for " + std::string(name));
        return success();
    };
}

const Check is_i32 =
    is_integer(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
               "a signed 32-bit integer");
const Check is_u8 = is_integer(0, 255, "an unsigned 8-bit integer");

// One field of an object: its key, its check, and whether it may be left out.
// A field that may be left out reads null as absent, as command arguments do.
struct Field {
    const char* key;
    Check check;
    bool required = false;
};

Result<void> check_object(const Json& value, const std::string& where,
                          const std::vector<Field>& fields) {
    if (!value.is_object())
        return wrong_type(value, where, "an object");
    for (const Field& field : fields) {
        const std::string inner = where.empty() ? field.key : where + "." + field.key;
        const auto it = value.find(field.key);
        if (it == value.end() || (!field.required && it->is_null())) {
            if (field.required)
                return make_error("missing field `" + inner + "`");
            continue;
        }
        if (auto checked = field.check(*it, inner); !checked)
            return checked;
    }
    return success();
}

Check object_of(std::vector<Field> fields) {
    return [fields = std::move(fields)](const Json& value, const std::string& where) {
        return check_object(value, where, fields);
    };
}

Check array_of(Check element) {
    return [element = std::move(element)](const Json& value,
                                          const std::string& where) -> Result<void> {
        if (!value.is_array())
            return wrong_type(value, where, "an array");
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto checked = element(value[i], where + "[" + std::to_string(i) + "]"); !checked) {
                return checked;
            }
        }
        return success();
    };
}

bool digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size())
        return false;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// An ISO 8601 date-time: YYYY-MM-DDTHH:MM[:SS[.fraction]] and an offset (Z or
// +HH:MM / -HH:MM).
bool iso_date_time(std::string_view text) {
    if (!digits(text, 0, 4) || text.size() < 16 || text[4] != '-' || !digits(text, 5, 2) ||
        text[7] != '-' || !digits(text, 8, 2) || (text[10] != 'T' && text[10] != 't') ||
        !digits(text, 11, 2) || text[13] != ':' || !digits(text, 14, 2)) {
        return false;
    }
    std::size_t at = 16;
    if (at < text.size() && text[at] == ':') {
        if (!digits(text, at + 1, 2))
            return false;
        at += 3;
        if (at < text.size() && text[at] == '.') {
            const std::size_t start = ++at;
            while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
                ++at;
            if (at == start)
                return false;
        }
    }
    const std::string_view offset = text.substr(at);
    if (offset == "Z" || offset == "z")
        return true;
    return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && digits(offset, 1, 2) &&
           offset[3] == ':' && digits(offset, 4, 2);
}

Result<void> is_date_time(const Json& value, const std::string& where) {
    if (auto checked = is_string(value, where); !checked)
        return checked;
    if (!iso_date_time(value.get_ref<const std::string&>())) {
        return make_error("`" + where + "` is not an ISO 8601 date-time");
    }
    return success();
}

Result<void> is_every_kind(const Json& value, const std::string& where) {
    if (auto checked = is_string(value, where); !checked)
        return checked;
    const std::string& text = value.get_ref<const std::string&>();
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::array<std::string_view, 8> kinds = {
        "year", "month", "twoweeks", "week", "day", "hour", "minute", "second"};
    for (std::string_view kind : kinds) {
        if (lower == kind)
            return success();
    }
    return make_error("unknown every kind '" + text + "'");
}

Result<void> is_schedule(const Json& value, const std::string& where) {
    static const std::vector<std::pair<const char*, Check>> kinds = {
        {"at",
         object_of(
             {{"date", is_date_time, true}, {"repeating", is_bool}, {"allowWhileIdle", is_bool}})},
        {"interval", object_of({{"interval",
                                 object_of({{"year", is_u8},
                                            {"month", is_u8},
                                            {"day", is_u8},
                                            {"weekday", is_u8},
                                            {"hour", is_u8},
                                            {"minute", is_u8},
                                            {"second", is_u8}}),
                                 true},
                                {"allowWhileIdle", is_bool}})},
        {"every", object_of({{"interval", is_every_kind, true},
                             {"count", is_u8, true},
                             {"allowWhileIdle", is_bool}})},
    };
    if (!value.is_object())
        return wrong_type(value, where, "an object");
    const auto exactly_one =
        make_error("`" + where + "` must hold exactly one of `at`, `interval`, `every`");
    if (value.size() != 1)
        return exactly_one;
    for (const auto& [key, check] : kinds) {
        if (auto it = value.find(key); it != value.end()) {
            return check(*it, where + "." + key);
        }
    }
    return exactly_one;
}

const std::vector<Field>& record_fields() {
    static const std::vector<Field> fields = {
        {"id", is_i32},
        {"channelId", is_string},
        {"title", is_string},
        {"body", is_string},
        {"schedule", is_schedule},
        {"largeBody", is_string},
        {"summary", is_string},
        {"actionTypeId", is_string},
        {"group", is_string},
        {"groupSummary", is_bool},
        {"sound", is_string},
        {"inboxLines", array_of(is_string)},
        {"icon", is_string},
        {"largeIcon", is_string},
        {"iconColor", is_string},
        {"attachments", array_of(object_of({{"id", is_string, true}, {"url", is_string, true}}))},
        {"extra",
         [](const Json& value, const std::string& where) -> Result<void> {
             if (!value.is_object())
                 return wrong_type(value, where, "an object");
             return success();
         }},
        {"ongoing", is_bool},
        {"autoCancel", is_bool},
        {"silent", is_bool},
    };
    return fields;
}

std::optional<std::string> text_field(const Json& options, const char* key) {
    const auto it = options.find(key);
    if (it == options.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

Result<Record> read_record(const nlohmann::json& options) {
    if (!options.is_object())
        return wrong_type(options, "options", "an object");
    if (auto checked = check_object(options, "", record_fields()); !checked) {
        return checked.error();
    }
    return Record{text_field(options, "title"), text_field(options, "body"),
                  text_field(options, "sound")};
}

platform::DesktopNotification to_freedesktop(const Record& record, const std::string& product_name,
                                             const std::string& identifier) {
    platform::DesktopNotification notification;
    notification.app_name = product_name;
    // The package installs the product's icon under the identifier's name.
    notification.app_icon = identifier;
    notification.summary = record.title.value_or(product_name);
    notification.body = record.body.value_or("");
    notification.hints.emplace_back("desktop-entry", identifier);
    if (!record.sound || record.sound->empty()) {
        notification.hints.emplace_back("suppress-sound", true);
    } else if (*record.sound == default_sound_name) {
        notification.hints.emplace_back("sound-name", std::string(desktop_default_sound));
    } else {
        notification.hints.emplace_back("sound-name", *record.sound);
    }
    return notification;
}

}  // namespace bw::notification
