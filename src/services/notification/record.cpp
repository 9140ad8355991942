/*
 * Checks the JSON a page hands over, reads it into plain structs, and translates between those
 * structs and the desktop's notifications and events. Small checks are combined into larger ones:
 * object and array checks pass a longer path to their inner checks, so an error can name a spot
 * such as `schedule.at.date`. Reading takes two passes, first checking the whole value and then
 * copying fields out, and the copying code relies on the first pass. The key table returned when
 * buttons are added has to stay with the notification, because it later turns a key reported by
 * the desktop into the page's action id.
 */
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
        // Signed and unsigned integers are separate types in the library, and both end up here.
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

// Builds a check for whole numbers from `low` to `high`, both included. A value such as 3.0 is
// refused, because the library stores it as floating-point. Only a view of `name` is kept, so it
// must outlive the check; the callers pass literals.
Check is_integer(std::int64_t low, std::int64_t high, std::string_view name) {
    return [low, high, name](const Json& value, const std::string& where) -> Result<void> {
        if (!value.is_number_integer())
            return wrong_type(value, where, name);
        // Unsigned values are compared as unsigned, since a huge one read as signed could turn
        // negative and seem to fit. That branch does not look at `low`, so `low` must not be above
        // zero, nor `high` below it. For 0 to 255, an unsigned 300 fails against `high`, and -1 is
        // stored as signed and fails against `low`.
        const bool fits =
            value.is_number_unsigned()
                ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                : value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
        if (!fits)
            return make_error("`" + where + "` is out of range for " + std::string(name));
        return success();
    };
}

// Built during static initialisation. The field tables copy it when they are first used, so they
// must not be asked for before that.
const Check is_i32 =
    is_integer(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
               "a signed 32-bit integer");
const Check is_u8 = is_integer(0, 255, "an unsigned 8-bit integer");

// One field of an object: its key, its check, and whether it may be left out.
// A field that may be left out reads null as absent, as command arguments do.
struct Field {
    // Not owned: the tables pass string literals.
    const char* key;
    Check check;
    bool required = false;
};

// Walks the table and not the value, so keys the table does not list are ignored. The first
// failing field in table order decides the error.
Result<void> check_object(const Json& value, const std::string& where,
                          const std::vector<Field>& fields) {
    if (!value.is_object())
        return wrong_type(value, where, "an object");
    for (const Field& field : fields) {
        // The top level has an empty path, which gives `title` and not `.title`; deeper fields
        // become `schedule.at` and so on.
        const std::string inner = where.empty() ? field.key : where + "." + field.key;
        const auto it = value.find(field.key);
        // A required field holding null is not reported as missing. It goes on to its own check,
        // which names the wrong type, as in "expected a string, found null".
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

// The table is moved into the returned check, which therefore owns its fields and can be nested in
// other tables.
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
            // The index becomes part of the path, so a bad third line is reported as
            // `inboxLines[2]`.
            if (auto checked = element(value[i], where + "[" + std::to_string(i) + "]"); !checked) {
                return checked;
            }
        }
        return success();
    };
}

bool digits(std::string_view text, std::size_t at, std::size_t count) {
    // A range that runs past the end counts as no match, so callers may ask without testing the
    // length first.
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
    // The length test stands before the first direct index, so positions 4 to 13 are there to be
    // read. This tests the shape only: the digits are not compared with the ranges of months, days
    // or hours.
    if (!digits(text, 0, 4) || text.size() < 16 || text[4] != '-' || !digits(text, 5, 2) ||
        text[7] != '-' || !digits(text, 8, 2) || (text[10] != 'T' && text[10] != 't') ||
        !digits(text, 11, 2) || text[13] != ':' || !digits(text, 14, 2)) {
        return false;
    }
    // The fixed part, up to the minutes, takes 16 characters. Seconds add a colon and two digits,
    // which moves the position to 19.
    std::size_t at = 16;
    if (at < text.size() && text[at] == ':') {
        if (!digits(text, at + 1, 2))
            return false;
        at += 3;
        if (at < text.size() && text[at] == '.') {
            // Marks the first place after the dot. If the position has not moved from it, no digit
            // followed and the fraction is refused.
            const std::size_t start = ++at;
            while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
                ++at;
            if (at == start)
                return false;
        }
    }
    // The whole rest must be the offset. A time without an offset leaves an empty rest and is
    // refused, and so is text after the offset.
    const std::string_view offset = text.substr(at);
    if (offset == "Z" || offset == "z")
        return true;
    return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && digits(offset, 1, 2) &&
           offset[3] == ':' && digits(offset, 4, 2);
}

Result<void> is_date_time(const Json& value, const std::string& where) {
    // The string check has to come first, because taking a string reference from another type
    // throws.
    if (auto checked = is_string(value, where); !checked)
        return checked;
    if (!iso_date_time(value.get_ref<const std::string&>())) {
        return make_error("`" + where + "` is not an ISO 8601 date-time");
    }
    return success();
}

// Letter case does not matter: `twoWeeks` is lowered to `twoweeks` and found in the list. The
// error quotes the text as the page wrote it.
Result<void> is_every_kind(const Json& value, const std::string& where) {
    if (auto checked = is_string(value, where); !checked)
        return checked;
    const std::string& text = value.get_ref<const std::string&>();
    std::string lower;
    // The cast to unsigned char is needed because `std::tolower` is undefined for negative values,
    // which bytes outside ASCII can have as plain char.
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

// The single key of a schedule picks the check for what it holds. That inner check gets the longer
// path, so a missing date is reported as `schedule.at.date`.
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
    // Counting first refuses an object with both `at` and `every`, which would otherwise pass on
    // the first match. A single unknown key gets through here, matches nothing in the loop and
    // ends in the same error.
    if (value.size() != 1)
        return exactly_one;
    for (const auto& [key, check] : kinds) {
        if (auto it = value.find(key); it != value.end()) {
            return check(*it, where + "." + key);
        }
    }
    return exactly_one;
}

// The limit counts bytes, not characters: 64 bytes hold 64 ASCII letters, but only 32 letters that
// take two bytes each in UTF-8. A text of exactly the limit passes.
Check is_text_up_to(std::size_t limit) {
    return [limit](const Json& value, const std::string& where) -> Result<void> {
        if (auto checked = is_string(value, where); !checked)
            return checked;
        if (value.get_ref<const std::string&>().size() > limit) {
            return make_error("`" + where + "` is longer than " + std::to_string(limit) + " bytes");
        }
        return success();
    };
}

Check up_to(std::size_t limit, Check element) {
    return [limit, element = array_of(std::move(element))](
               const Json& value, const std::string& where) -> Result<void> {
        // The elements are checked before the count, so a list that is too long and also holds a
        // bad element is reported for the element.
        if (auto checked = element(value, where); !checked)
            return checked;
        if (value.size() > limit) {
            return make_error("`" + where + "` has more than " + std::to_string(limit) +
                              " entries");
        }
        return success();
    };
}

// Shared by a record's own actions and the registered types, so both keep the same limits. It is
// built on the first call and lives until the program ends.
const Check& is_action() {
    static const Check check =
        object_of({{"id", is_text_up_to(longest_action_id), true},
                   {"title", is_text_up_to(longest_action_text), true},
                   {"input", is_bool},
                   {"inputPlaceholder", is_text_up_to(longest_action_text)}});
    return check;
}

// Expects a value that has passed `is_action`, since `at` throws on a missing key. The two
// optional fields are tested again because the check lets null through as absent, and reading null
// as a bool or a string would throw.
Action action_of(const Json& value) {
    Action action;
    action.id = value.at("id").get<std::string>();
    action.title = value.at("title").get<std::string>();
    if (auto it = value.find("input"); it != value.end() && it->is_boolean())
        action.input = it->get<bool>();
    if (auto it = value.find("inputPlaceholder"); it != value.end() && it->is_string())
        action.placeholder = it->get<std::string>();
    return action;
}

// No field here is required, so an empty object is a valid record. Further down, `required`
// applies only once the object around the field is given.
const std::vector<Field>& record_fields() {
    static const std::vector<Field> fields = {
        {"id", is_i32},
        {"channelId", is_string},
        {"title", is_string},
        {"body", is_string},
        {"schedule", is_schedule},
        {"largeBody", is_string},
        {"summary", is_string},
        {"actionTypeId", is_text_up_to(longest_action_id)},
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
             // The value is kept while the notification lives.
             if (value.dump().size() > largest_extra) {
                 // The size is that of the compact text `dump` writes, so spacing in the page's
                 // own JSON does not count. Exactly 16384 bytes still pass.
                 return make_error("`" + where + "` is larger than " +
                                   std::to_string(largest_extra) + " bytes");
             }
             return success();
         }},
        {"tag", is_text_up_to(longest_tag)},
        {"actions", up_to(most_actions, is_action())},
        {"ongoing", is_bool},
        {"autoCancel", is_bool},
        {"silent", is_bool},
    };
    return fields;
}

// Absent and null both give no value, while an empty string is kept as one. `to_freedesktop`
// depends on the difference: a missing title becomes the product name, an empty title stays empty.
std::optional<std::string> text_field(const Json& options, const char* key) {
    const auto it = options.find(key);
    if (it == options.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

Result<Record> read_record(const nlohmann::json& options) {
    // Tested here under the name `options`, because the check below starts with an empty path and
    // its error would name nothing.
    if (!options.is_object())
        return wrong_type(options, "options", "an object");
    if (auto checked = check_object(options, "", record_fields()); !checked) {
        return checked.error();
    }
    Record record;
    record.title = text_field(options, "title");
    record.body = text_field(options, "body");
    record.sound = text_field(options, "sound");
    // The value has passed `is_i32`, so the conversion loses nothing. The type test is there to
    // skip null.
    if (auto it = options.find("id"); it != options.end() && it->is_number_integer())
        record.id = it->get<std::int32_t>();
    record.tag = text_field(options, "tag");
    if (auto it = options.find("extra"); it != options.end() && it->is_object())
        record.extra = *it;
    record.action_type_id = text_field(options, "actionTypeId");
    if (auto it = options.find("actions"); it != options.end() && it->is_array()) {
        // The actions were checked with the rest of the record, which `action_of` relies on.
        for (const Json& action : *it)
            record.actions.push_back(action_of(action));
    }
    return record;
}

// A list with any fault is refused whole, so the caller does not get part of it.
Result<ActionTypes> read_action_types(const nlohmann::json& types) {
    static const Check check =
        up_to(most_action_types, object_of({{"id", is_text_up_to(longest_action_id), true},
                                            {"actions", up_to(most_actions, is_action()), true}}));
    if (auto checked = check(types, "types"); !checked)
        return checked.error();
    ActionTypes read;
    for (const Json& type : types) {
        std::vector<Action> actions;
        for (const Json& action : type.at("actions"))
            actions.push_back(action_of(action));
        // An id listed twice keeps the actions of its last entry, so the map can be smaller than
        // the array.
        read[type.at("id").get<std::string>()] = std::move(actions);
    }
    return read;
}

std::vector<Action> actions_of(const Record& record, const ActionTypes& types) {
    // An empty list counts as no list: `actions: []` together with an `actionTypeId` still gets
    // the registered buttons. An id that is not registered gives no buttons and no error.
    if (!record.actions.empty())
        return record.actions;
    if (record.action_type_id) {
        if (auto it = types.find(*record.action_type_id); it != types.end())
            return it->second;
    }
    return {};
}

// Fills the notification and the key table side by side, so each key offered has its meaning
// recorded. For a list of reply (input), archive and mute, reply becomes the reply field, and the
// others get `action-1` and `action-2`. The number is the position in the list, so gaps do no
// harm.
Sent add_actions(platform::DesktopNotification& notification, std::int32_t id, const Record& record,
                 const std::vector<Action>& actions) {
    Sent sent{id, record.tag, record.extra, {{"default", ""}}};
    notification.actions.push_back({"default", default_action_label});
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const Action& action = actions[i];
        // A key of our own, so that no page-given id can pose as "default".
        if (action.input && notification.reply_label.empty()) {
            // An empty label means that the reply field is still free. Once it is taken, a further
            // input action fails the test and becomes an ordinary button.
            notification.reply_label = action.title;
            notification.reply_placeholder = action.placeholder;
            sent.action_by_key[reply_key] = action.id;
            continue;
        }
        const std::string key = "action-" + std::to_string(i);
        notification.actions.push_back({key, action.title});
        sent.action_by_key[key] = action.id;
    }
    return sent;
}

std::optional<nlohmann::json> page_event(const Sent& sent,
                                         const platform::NotificationEvent& event) {
    using Kind = platform::NotificationEvent::Kind;
    Json out = Json::object();
    out["id"] = sent.id;
    // A missing tag is sent as null and a missing `extra` as an empty object, so both keys are
    // present in each event.
    out["tag"] = sent.tag ? Json(*sent.tag) : Json();
    out["extra"] = sent.extra.is_null() ? Json::object() : sent.extra;
    switch (event.kind) {
        case Kind::shown:
            out["type"] = "show";
            break;
        case Kind::failed:
            out["type"] = "error";
            break;
        case Kind::closed:
            out["type"] = "close";
            out["reason"] = event.reason;
            break;
        case Kind::action:
        case Kind::replied: {
            // A typed reply is looked up under the key `add_actions` recorded for the reply field,
            // without reading `event.action`. The conditional makes a temporary string, which the
            // const reference keeps alive to the end of the block.
            const std::string& key =
                event.kind == Kind::replied ? std::string(reply_key) : event.action;
            auto it = sent.action_by_key.find(key);
            // This also catches a reply to a notification that offered no reply field. The caller
            // drops the event when it gets nothing back.
            if (it == sent.action_by_key.end())
                return std::nullopt;
            out["type"] = "click";
            out["action"] = it->second;
            if (event.kind == Kind::replied)
                out["reply"] = event.text;
            break;
        }
    }
    return out;
}

// Sets the names, texts and hints only. The buttons are added by `add_actions`, and the event
// callback is left to the caller.
platform::DesktopNotification to_freedesktop(const Record& record, const std::string& product_name,
                                             const std::string& identifier) {
    platform::DesktopNotification notification;
    notification.app_name = product_name;
    // The package installs the product's icon under the identifier's name.
    notification.app_icon = identifier;
    notification.summary = record.title.value_or(product_name);
    notification.body = record.body.value_or("");
    notification.hints.emplace_back("desktop-entry", identifier);
    // A missing sound and an empty one both mean silence. The system default name is translated to
    // the desktop's own, and another name goes through unchanged: `bell` is sent as `sound-name`
    // `bell`.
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
