#pragma once

// The window-state table and its file: what is remembered of each window, how
// the file is read and written, and where a saved record puts a window. Pure
// logic, no desktop calls.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace bw::window_state {

// Which aspects of a window are saved and restored; a mask of these bits.
enum StateFlag : std::uint32_t {
    size = 1,
    position = 2,
    maximized = 4,
    visible = 8,
    decorations = 16,
    fullscreen = 32,
};
using StateFlags = std::uint32_t;
inline constexpr StateFlags all_flags = 63;

inline bool has(StateFlags flags, StateFlag flag) {
    return (flags & flag) != 0;
}

// One window's remembered state. Sizes and positions are in the toolkit's
// logical pixels, so that a window comes back the same size at another scale;
// records of older files are in physical pixels until their window brings
// them to logical ones (to_logical). The default record counts as no saved
// state, in either unit.
struct WindowRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    // Written as the member "unit": "logical", which older readers ignore; a
    // record without it holds physical pixels.
    bool logical = false;

    bool operator==(const WindowRecord&) const = default;
    bool is_default() const {
        WindowRecord plain = *this;
        plain.logical = false;
        return plain == WindowRecord{};
    }
};

// Brings a record of physical pixels to logical ones at the window's `scale`;
// a logical record stays as it is.
void to_logical(WindowRecord& record, double scale);

// Records by window label, in the order labels were first added.
class StateTable {
public:
    WindowRecord* find(std::string_view label);
    // The record for `label`, added as the default record when missing.
    WindowRecord& at(std::string_view label);
    void set(std::string_view label, const WindowRecord& record);

    const std::vector<std::pair<std::string, WindowRecord>>& entries() const { return m_entries; }
    // Calls `visit(label, record)` for every entry, in order.
    template <class F>
    void for_each(F&& visit) {
        for (auto& [label, record] : m_entries)
            visit(std::as_const(label), record);
    }
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }

private:
    std::vector<std::pair<std::string, WindowRecord>> m_entries;
    std::map<std::string, std::size_t, std::less<>> m_index;
};

// Nesting deeper than this makes a state file invalid.
inline constexpr int max_nesting = 128;

// Reads a state file: one JSON object from labels to records, each record an
// object with all ten members (others ignored but "unit") or an array of the
// ten values in order, numbers within their types, nothing but white space after the
// object. A label given twice keeps its later record. Any fault fails the
// whole file.
Result<StateTable> parse_state_file(std::string_view text);

// The file's bytes: two-space pretty printing, members in record order and
// "unit" last for a logical record, no newline after the closing brace, "{}"
// for an empty table.
Result<std::string> write_state_file(const StateTable& table);

// A rectangle in the pixels of the records it is compared with (logical ones
// for every window this run shows).
struct PhysicalRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct PhysicalPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// The steps that bring a window back to a saved record, in the order they are
// applied; a step left empty is skipped.
struct RestorePlan {
    std::optional<bool> decorated;
    std::optional<PhysicalPoint> position;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    bool maximize = false;
    std::optional<bool> fullscreen;
    bool show_and_focus = false;
};

// The position is restored only when a corner of the saved rectangle lies on
// one of `monitors`; a window saved maximized goes back to where it was before
// the maximize.
RestorePlan restore_plan(const WindowRecord& record, std::span<const PhysicalRect> monitors,
                         StateFlags flags);

// A restored inner size made to fit: no larger than `work_area` (the work
// area of the monitor the window goes to, when one is known) and never
// smaller than `minimum`, which wins where the two disagree; never larger
// than the largest window a window system can make either. All in the same
// pixels; a saved size from a larger display or a damaged file must not ask
// the window system for an enormous window.
std::pair<std::uint32_t, std::uint32_t> fitted_size(
    std::pair<std::uint32_t, std::uint32_t> size, const std::optional<PhysicalRect>& work_area,
    std::pair<std::uint32_t, std::uint32_t> minimum);

// The index of the monitor that holds `point`, if one does.
std::optional<std::size_t> monitor_at(std::span<const PhysicalRect> monitors, PhysicalPoint point);

}  // namespace bw::window_state
