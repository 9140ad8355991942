/*
 * Turns saved window records into text and back, and works out from a record what to apply to a
 * window. Parsing has two stages: a callback watches for label order, repeated members and depth,
 * which the finished JSON value no longer shows, and then each record is read by type into a
 * StateTable. The functions after that are plain calculations on records, sizes and monitor
 * rectangles; nothing here touches a file or a window.
 */
#include "services/window_state/state_file.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace bw::window_state {
namespace {

using Json = nlohmann::json;

// The order is that of the array form and of the indexes in read_record, so moving a name here
// changes which field it fills.
constexpr std::array<const char*, 10> member_names = {
    "width",  "height",    "x",       "y",         "prev_x",
    "prev_y", "maximized", "visible", "decorated", "fullscreen"};

// The JSON library parses non-negative integers as unsigned and negative ones as signed, hence two
// branches. The first compares as unsigned, so 18446744073709551615 is refused instead of wrapping
// to -1; this needs `high` not to be negative. A number written with a fraction, even 800.0, is
// refused.
bool read_number(const Json& value, std::int64_t low, std::int64_t high, std::int64_t& out) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high))
            return false;
        out = static_cast<std::int64_t>(number);
        return out >= low;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < low || number > high)
            return false;
        out = number;
        return true;
    }
    return false;
}

bool read_u32(const Json& value, std::uint32_t& out) {
    std::int64_t number = 0;
    if (!read_number(value, 0, std::numeric_limits<std::uint32_t>::max(), number))
        return false;
    out = static_cast<std::uint32_t>(number);
    return true;
}

bool read_i32(const Json& value, std::int32_t& out) {
    std::int64_t number = 0;
    if (!read_number(value, std::numeric_limits<std::int32_t>::min(),
                     std::numeric_limits<std::int32_t>::max(), number)) {
        return false;
    }
    out = static_cast<std::int32_t>(number);
    return true;
}

bool read_bool(const Json& value, bool& out) {
    if (!value.is_boolean())
        return false;
    out = value.get<bool>();
    return true;
}

// The ten values in record order, from either record form.
Result<std::array<const Json*, 10>> record_values(const std::string& label, const Json& value) {
    // The pointers lead into `value`, so the parsed document has to outlive them.
    std::array<const Json*, 10> values{};
    if (value.is_array()) {
        if (value.size() != values.size()) {
            return make_error("the record of " + label + " does not hold ten values");
        }
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = &value[i];
        return values;
    }
    if (!value.is_object())
        return make_error("the record of " + label + " is not an object");
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto member = value.find(member_names[i]);
        if (member == value.end()) {
            return make_error("the record of " + label + " lacks " + member_names[i]);
        }
        values[i] = &*member;
    }
    return values;
}

Result<WindowRecord> read_record(const std::string& label, const Json& value) {
    auto values = record_values(label, value);
    if (!values)
        return values.error();
    const auto& v = *values;
    WindowRecord record;
    // The indexes follow member_names. One value of the wrong type or out of range, such as a
    // width of -1, refuses the whole record.
    const bool fits = read_u32(*v[0], record.width) && read_u32(*v[1], record.height) &&
                      read_i32(*v[2], record.x) && read_i32(*v[3], record.y) &&
                      read_i32(*v[4], record.prev_x) && read_i32(*v[5], record.prev_y) &&
                      read_bool(*v[6], record.maximized) && read_bool(*v[7], record.visible) &&
                      read_bool(*v[8], record.decorated) && read_bool(*v[9], record.fullscreen);
    if (!fits)
        return make_error("a value in the record of " + label + " does not fit its type");
    // Only a record that says so holds logical pixels; any other "unit" is
    // taken as the older files' physical pixels.
    if (value.is_object()) {
        auto unit = value.find("unit");
        record.logical = unit != value.end() && *unit == "logical";
    }
    return record;
}

}  // namespace

WindowRecord* StateTable::find(std::string_view label) {
    auto it = m_index.find(label);
    return it == m_index.end() ? nullptr : &m_entries[it->second].second;
}

WindowRecord& StateTable::at(std::string_view label) {
    if (WindowRecord* record = find(label))
        return *record;
    // The size before the append is the new entry's index: with two entries present, the third
    // gets 2. Appending first would leave the index one too far.
    m_index.emplace(std::string(label), m_entries.size());
    m_entries.emplace_back(std::string(label), WindowRecord{});
    return m_entries.back().second;
}

void StateTable::set(std::string_view label, const WindowRecord& record) {
    at(label) = record;
}

// One bad record fails the whole file; no partial table is returned.
Result<StateTable> parse_state_file(std::string_view text) {
    bool too_deep = false;
    bool repeated_member = false;
    std::set<std::string> record_members;
    // The table keeps the file's order of labels; a label given again keeps
    // its first place.
    std::vector<std::string> labels;
    std::set<std::string> seen_labels;
    // Depth 0 is the table, 1 a record, 2 a record's members.
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, Json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        // The callback's result can only drop values, not stop the parse with an error, so faults
        // are noted in flags and reported afterwards.
        if ((event == Event::object_start || event == Event::array_start) && depth >= max_nesting) {
            too_deep = true;
        }
        // Names are tracked per record, so two records may both hold a width. Keys nested deeper
        // are not looked at.
        if (event == Event::object_start && depth == 1)
            record_members.clear();
        if (event == Event::key && depth == 1 && parsed.is_string()) {
            const auto& label = parsed.get_ref<const std::string&>();
            // A label given again is listed once, and the JSON object holds its last value: for a,
            // b, a the table has a first, with the second a's record.
            if (seen_labels.insert(label).second)
                labels.push_back(label);
        }
        if (event == Event::key && depth == 2 && parsed.is_string()) {
            const auto& name = parsed.get_ref<const std::string&>();
            // Only the ten known names may not repeat; a repeated `unit` or unknown member passes,
            // the last one winning.
            const bool known =
                std::find(member_names.begin(), member_names.end(), name) != member_names.end();
            if (known && !record_members.insert(name).second)
                repeated_member = true;
        }
        return true;
    };
    const Json document = Json::parse(text.begin(), text.end(), watch, false);
    if (document.is_discarded())
        return make_error("the file is not one JSON value");
    if (too_deep)
        return make_error("the file nests too deeply");
    if (repeated_member)
        return make_error("a record names a member twice");
    if (!document.is_object())
        return make_error("the file does not hold an object");

    StateTable table;
    for (const std::string& label : labels) {
        auto record = read_record(label, document.at(label));
        if (!record)
            return record.error();
        table.set(label, *record);
    }
    return table;
}

Result<std::string> write_state_file(const StateTable& table) {
    if (table.empty())
        return std::string("{}");
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    std::string out = "{";
    for (const auto& [label, r] : table.entries()) {
        std::string name;
        try {
            // Quotes and escapes the label. The library throws when it is not valid UTF-8, and
            // then no text is returned at all.
            name = Json(label).dump();
        } catch (const Json::exception& error) {
            return make_error(std::string("cannot serialise the window state: ") + error.what());
        }
        // A size of 1 means only the opening brace is there, so this is the first record and needs
        // no comma.
        out += out.size() == 1 ? "\n  " : ",\n  ";
        out += name + ": {\n";
        out += "    \"width\": " + std::to_string(r.width) + ",\n";
        out += "    \"height\": " + std::to_string(r.height) + ",\n";
        out += "    \"x\": " + std::to_string(r.x) + ",\n";
        out += "    \"y\": " + std::to_string(r.y) + ",\n";
        out += "    \"prev_x\": " + std::to_string(r.prev_x) + ",\n";
        out += "    \"prev_y\": " + std::to_string(r.prev_y) + ",\n";
        out += std::string("    \"maximized\": ") + flag(r.maximized) + ",\n";
        out += std::string("    \"visible\": ") + flag(r.visible) + ",\n";
        out += std::string("    \"decorated\": ") + flag(r.decorated) + ",\n";
        out += std::string("    \"fullscreen\": ") + flag(r.fullscreen);
        // A physical record gets no unit, and read_record takes its absence as physical pixels, so
        // both kinds survive a round trip.
        out += r.logical ? ",\n    \"unit\": \"logical\"\n  }" : "\n  }";
    }
    return out + "\n}";
}

// Divides sizes and positions by `scale`, once: the flag turns later calls into no-ops. It is also
// set when the scale is 1, zero, negative or NaN, in which case the numbers stay as they are.
void to_logical(WindowRecord& record, double scale) {
    if (record.logical)
        return;
    record.logical = true;
    if (!(scale > 0) || scale == 1)
        return;
    const auto convert = [scale](auto value) {
        using T = decltype(value);
        // At scale 2 an x of -101 gives -50.5, which round takes to -51. Results outside the type
        // are clamped before the cast, which would be undefined for them: a width of 3000000000 at
        // 0.5 gives 6000000000 and becomes 4294967295.
        const double converted = std::round(static_cast<double>(value) / scale);
        if (converted >= static_cast<double>(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        if (converted <= static_cast<double>(std::numeric_limits<T>::min()))
            return std::numeric_limits<T>::min();
        return static_cast<T>(converted);
    };
    record.width = convert(record.width);
    record.height = convert(record.height);
    record.x = convert(record.x);
    record.y = convert(record.y);
    record.prev_x = convert(record.prev_x);
    record.prev_y = convert(record.prev_y);
}

// Fills in only what the flags ask for; the rest keeps the plan's defaults, and without their
// flags maximize and show_and_focus are false.
RestorePlan restore_plan(const WindowRecord& record, std::span<const PhysicalRect> monitors,
                         StateFlags flags) {
    RestorePlan plan;
    if (has(flags, decorations))
        plan.decorated = record.decorated;
    if (has(flags, position)) {
        // 64 bits keep the sums from overflowing when x or y is near the 32-bit limit.
        const std::int64_t left = record.x;
        const std::int64_t top = record.y;
        const std::int64_t right = left + record.width;
        const std::int64_t bottom = top + record.height;
        const PhysicalPoint corners[] = {
            {left, top}, {right, top}, {left, bottom}, {right, bottom}};
        // One corner on a monitor is enough. A window at x -100 that is 800 wide has its right
        // edge at 700, within a monitor spanning 0 to 1920, provided y fits as well. With no
        // monitors the position is not set.
        const bool on_a_monitor =
            std::any_of(monitors.begin(), monitors.end(), [&corners](const PhysicalRect& monitor) {
                return std::any_of(std::begin(corners), std::end(corners),
                                   [&monitor](const PhysicalPoint& corner) {
                                       return monitor.x <= corner.x &&
                                              corner.x < monitor.x + monitor.width &&
                                              monitor.y <= corner.y &&
                                              corner.y < monitor.y + monitor.height;
                                   });
            });
        if (on_a_monitor) {
            // The test above goes by x and y for both kinds of record; only the position handed
            // out differs for a maximized one.
            plan.position = record.maximized ? PhysicalPoint{record.prev_x, record.prev_y}
                                             : PhysicalPoint{record.x, record.y};
        }
    }
    if (has(flags, size))
        plan.size = std::pair{record.width, record.height};
    plan.maximize = has(flags, maximized) && record.maximized;
    if (has(flags, fullscreen))
        plan.fullscreen = record.fullscreen;
    plan.show_and_focus = has(flags, visible) && record.visible;
    return plan;
}

// The minimum is applied last so that it wins: 5000 in a work area 1920 wide becomes 1920, but
// 2000 if the minimum is 2000. Without a work area, or where its extent is not positive, only the
// X11 limit holds a value down.
std::pair<std::uint32_t, std::uint32_t> fitted_size(
    std::pair<std::uint32_t, std::uint32_t> size, const std::optional<PhysicalRect>& work_area,
    std::pair<std::uint32_t, std::uint32_t> minimum) {
    // The largest window X11 can make.
    static constexpr std::int64_t largest = 32767;
    auto fit = [](std::uint32_t value, std::optional<std::int64_t> limit, std::uint32_t least) {
        std::int64_t fitted = std::min<std::int64_t>(value, largest);
        if (limit && *limit > 0)
            fitted = std::min(fitted, *limit);
        return static_cast<std::uint32_t>(std::max<std::int64_t>(fitted, least));
    };
    const auto width_limit = work_area ? std::optional(work_area->width) : std::nullopt;
    const auto height_limit = work_area ? std::optional(work_area->height) : std::nullopt;
    return {fit(size.first, width_limit, minimum.first),
            fit(size.second, height_limit, minimum.second)};
}

// Right and bottom edges are exclusive, so of two monitors side by side, each 1920 wide from x 0,
// x 1920 belongs to the second. Where monitors overlap, the first in the list is taken.
std::optional<std::size_t> monitor_at(std::span<const PhysicalRect> monitors, PhysicalPoint point) {
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const PhysicalRect& monitor = monitors[i];
        if (monitor.x <= point.x && point.x < monitor.x + monitor.width && monitor.y <= point.y &&
            point.y < monitor.y + monitor.height) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace bw::window_state
