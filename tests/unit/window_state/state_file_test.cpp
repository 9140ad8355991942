/*
 * Checks the window state file and what is made of its records. Text goes through parse_state_file
 * into a table of labels and records, and write_state_file turns a table back into text.
 * to_logical converts older records, while restore_plan and fitted_size work out what to apply to
 * a window on the monitors at hand. The helpers at the top build JSON from one sample record, so
 * each case shows only what differs from it.
 */
#include "services/window_state/state_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace bw::window_state {
namespace {

// The closing brace is left off so that record() can add members before it.
const std::string record_text =
    R"({"width": 800, "height": 600, "x": 10, "y": 20, "prev_x": 1, "prev_y": 2,)"
    R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false)";
// The same values as in the text above, in the order that the array form of a record uses too.
const WindowRecord record_value{800, 600, 10, 20, 1, 2, false, true, true, false};

// A record object with `extra` appended before its closing brace.
std::string record(const std::string& extra = "") {
    return record_text + extra + "}";
}

// `record_text` with one member's value replaced.
std::string record_with(const std::string& name, const std::string& value) {
    std::string text = record();
    // The four extra characters are the two quotes, the colon and the space. For width the search
    // text is nine characters long, and `at` lands on the 8 of 800.
    const auto at = text.find("\"" + name + "\": ") + name.size() + 4;
    // The value ends at a comma, or at the brace when the member is the last one.
    const auto end = text.find_first_of(",}", at);
    return text.replace(at, end - at, value);
}

// Opens and closes the given number of arrays within each other: a depth of 2 gives [[]].
std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// Both forms of a record, object and array, lead to the same value. Unknown members are skipped
// whatever they hold, and names are matched by case, so "Width" is not the width.
TEST(StateFile, reads_every_accepted_form) {
    // The lowest 32-bit value is written as -2147483647 - 1, because 2147483648 alone does not fit
    // an int before the minus is applied.
    const struct {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, WindowRecord>> expected;
    } cases[] = {
        {"empty table", "{}", {}},
        {"object record", R"({"main": )" + record() + "}", {{"main", record_value}}},
        {"array record",
         R"({"main": [800, 600, 10, 20, 1, 2, false, true, true, false]})",
         {{"main", record_value}}},
        {"unknown members ignored",
         R"({"main": )" + record(R"(, "extra": {"deep": [1, "x", null]}, "Width": "no")") + "}",
         {{"main", record_value}}},
        {"later duplicate label wins",
         R"({"main": )" + record_with("width", "1") + R"(, "main": )" + record() + "}",
         {{"main", record_value}}},
        {"labels keep file order",
         R"({"zeta": )" + record() + R"(, "alpha": )" + record() + "}",
         {{"zeta", record_value}, {"alpha", record_value}}},
        {"white space around the object",
         " \n\t{\"main\": " + record() + "}\r\n ",
         {{"main", record_value}}},
        {"numbers at the edges of their types",
         R"({"main": [4294967295, 0, -2147483648, 2147483647, -0, 0, true, false, false, true]})",
         {{"main", {4294967295u, 0, -2147483647 - 1, 2147483647, 0, 0, true, false, false, true}}}},
        // The table and the record are two of the 128 levels.
        {"nesting of 128 levels",
         R"({"main": )" + record(R"(, "extra": )" + nested_arrays(126)) + "}",
         {{"main", record_value}}},
    };
    for (const auto& c : cases) {
        auto table = parse_state_file(c.text);
        // Stops here when parsing failed, since the next line reaches into the table.
        ASSERT_TRUE(table) << c.name << ": " << table.error().message;
        EXPECT_EQ(table->entries(), c.expected) << c.name;
    }
}

// Nothing is salvaged: a good record next to a bad one is lost with it. A known member given twice
// is a fault, unlike a label given twice, where the later one wins.
TEST(StateFile, any_fault_fails_the_whole_file) {
    std::string missing_member = record();
    // 21 is the length of the text searched for, so the whole last member goes together with its
    // leading comma.
    missing_member.erase(missing_member.find(R"(, "fullscreen": false)"), 21);
    // Numbers must be whole and fit 32 bits, unsigned for the sizes and signed for the positions.
    // 800.0 is refused for its form, although its value is whole. In the nesting case, 127 arrays
    // inside the table and the record make 129 levels.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty text", ""},
        {"a member missing", R"({"main": )" + missing_member + "}"},
        {"negative width", R"({"main": )" + record_with("width", "-1") + "}"},
        {"width above 32 bits", R"({"main": )" + record_with("width", "4294967296") + "}"},
        {"x above 32 bits", R"({"main": )" + record_with("x", "2147483648") + "}"},
        {"prev_y below 32 bits", R"({"main": )" + record_with("prev_y", "-2147483649") + "}"},
        {"fractional height", R"({"main": )" + record_with("height", "600.5") + "}"},
        {"width written as a float", R"({"main": )" + record_with("width", "800.0") + "}"},
        {"width as a string", R"({"main": )" + record_with("width", "\"800\"") + "}"},
        {"flag as a number", R"({"main": )" + record_with("maximized", "0") + "}"},
        {"flag as null", R"({"main": )" + record_with("visible", "null") + "}"},
        {"member named twice", R"({"main": )" + record(R"(, "width": 800)") + "}"},
        {"array of nine", R"({"main": [800, 600, 10, 20, 1, 2, false, true, true]})"},
        {"array of eleven", R"({"main": [800, 600, 10, 20, 1, 2, false, true, true, false, 0]})"},
        {"record as null", R"({"main": null})"},
        {"table as an array", "[" + record() + "]"},
        {"trailing garbage", R"({"main": )" + record() + "} x"},
        {"a second object", "{}{}"},
        {"unterminated", R"({"main": )" + record()},
        {"nesting of 129 levels",
         R"({"main": )" + record(R"(, "extra": )" + nested_arrays(127)) + "}"},
        {"one good and one bad record",
         R"({"main": )" + record() + R"(, "other": )" + record_with("width", "-5") + "}"},
        {"invalid UTF-8 in a label", "{\"ma\xffin\": " + record() + "}"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_state_file(c.text)) << c.name;
    }
}

TEST(StateFile, writes_pretty_json_without_a_final_newline) {
    StateTable table;
    auto written = write_state_file(table);
    ASSERT_TRUE(written);
    // A table without entries is written as a bare pair of braces, without a line break inside.
    EXPECT_EQ(*written, "{}");

    table.set("main", record_value);
    // Members appear in a fixed order with two spaces for each level. No unit is written for this
    // record, as it does not hold logical pixels.
    const std::string main_record =
        "  \"main\": {\n"
        "    \"width\": 800,\n"
        "    \"height\": 600,\n"
        "    \"x\": 10,\n"
        "    \"y\": 20,\n"
        "    \"prev_x\": 1,\n"
        "    \"prev_y\": 2,\n"
        "    \"maximized\": false,\n"
        "    \"visible\": true,\n"
        "    \"decorated\": true,\n"
        "    \"fullscreen\": false\n"
        "  }";
    const std::string one = "{\n" + main_record + "\n}";
    written = write_state_file(table);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, one);

    // Set second and written second: labels keep the order in which they were set, not the
    // alphabetical one. The record also covers negative positions and the lowest 32-bit value.
    table.set("about", {300, 200, -40, 0, -2147483647 - 1, 7, true, false, false, true});
    const std::string two =
        "{\n" + main_record +
        ",\n"
        "  \"about\": {\n"
        "    \"width\": 300,\n"
        "    \"height\": 200,\n"
        "    \"x\": -40,\n"
        "    \"y\": 0,\n"
        "    \"prev_x\": -2147483648,\n"
        "    \"prev_y\": 7,\n"
        "    \"maximized\": true,\n"
        "    \"visible\": false,\n"
        "    \"decorated\": false,\n"
        "    \"fullscreen\": true\n"
        "  }\n"
        "}";
    written = write_state_file(table);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, two);

    // What is written reads back the same.
    auto read = parse_state_file(*written);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->entries(), table.entries());

    // The byte 0xFF cannot occur in UTF-8, so the label cannot be written as JSON. The writer
    // reports failure and gives no text.
    StateTable broken;
    broken.set("bad\xff", record_value);
    EXPECT_FALSE(write_state_file(broken));
}

TEST(StateFile, a_record_says_when_it_holds_logical_pixels_and_older_records_read_as_before) {
    WindowRecord logical = record_value;
    logical.logical = true;
    // Only the exact text "logical" sets the flag. Another unit, or one that is not text, counts
    // as none and does not fail the file. The array form has no place for a unit.
    const struct {
        const char* name;
        std::string text;
        bool logical;
    } cases[] = {
        {"no unit", R"({"main": )" + record() + "}", false},
        {"logical", R"({"main": )" + record(R"(, "unit": "logical")") + "}", true},
        {"another unit", R"({"main": )" + record(R"(, "unit": "physical")") + "}", false},
        {"a unit that is no text", R"({"main": )" + record(R"(, "unit": 2)") + "}", false},
        {"array record", R"({"main": [800, 600, 10, 20, 1, 2, false, true, true, false]})", false},
    };
    for (const auto& c : cases) {
        auto table = parse_state_file(c.text);
        ASSERT_TRUE(table) << c.name;
        EXPECT_EQ(table->entries().front().second, c.logical ? logical : record_value) << c.name;
    }

    StateTable table;
    table.set("main", logical);
    auto written = write_state_file(table);
    ASSERT_TRUE(written);
    // The unit comes last, after fullscreen, and only in records that hold logical pixels.
    EXPECT_NE(written->find("    \"fullscreen\": false,\n    \"unit\": \"logical\"\n  }\n}"),
              std::string::npos)
        << *written;
    auto read = parse_state_file(*written);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->entries(), table.entries());

    // The flag alone does not make a record count as filled: one with nothing else set is still
    // the default.
    WindowRecord empty;
    empty.logical = true;
    EXPECT_TRUE(empty.is_default());
}

TEST(StateFile, an_older_record_comes_to_logical_pixels_at_its_windows_scale) {
    const WindowRecord saved{1001, 700, 101, -51, 240, 130, false, true, true, false};
    // Values are divided by the scale and rounded, with halves going away from zero. At scale 2,
    // 1001 gives 500.5 and becomes 501, and -51 gives -25.5 and becomes -26. At 1.5, 700 gives
    // 466.67 and becomes 467. At scale 1 only the flag changes.
    const struct {
        double scale;
        WindowRecord expected;
    } cases[] = {
        {1, {1001, 700, 101, -51, 240, 130, false, true, true, false, true}},
        {2, {501, 350, 51, -26, 120, 65, false, true, true, false, true}},
        {1.5, {667, 467, 67, -34, 160, 87, false, true, true, false, true}},
    };
    for (const auto& c : cases) {
        // A copy, because to_logical changes the record it is given and each case needs the saved
        // values.
        WindowRecord record = saved;
        to_logical(record, c.scale);
        EXPECT_EQ(record, c.expected) << c.scale;
        // A logical record stays as it is.
        to_logical(record, 2);
        EXPECT_EQ(record, c.expected) << c.scale;
    }
}

TEST(StateFile, restore_plan_places_the_window_only_over_a_monitor) {
    // Side by side: the first covers x from 0 to 1919, the second from 1920 to 3199. The second is
    // also less tall.
    const std::vector<PhysicalRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    // Some overlap is enough. At -700, -500 a window of 800 by 600 still reaches to 100, 100 on
    // the first monitor. At x 3199 one column is left; at 3200 none is, so no position is given. A
    // maximized record uses its previous position, here 240, 130.
    const struct {
        const char* name;
        WindowRecord record;
        std::optional<PhysicalPoint> position;
    } cases[] = {
        {"inside the first monitor",
         {800, 600, 100, 50, 0, 0, false, true, true, false},
         PhysicalPoint{100, 50}},
        {"only the bottom-right corner on a monitor",
         {800, 600, -700, -500, 0, 0, false, true, true, false},
         PhysicalPoint{-700, -500}},
        {"left edge on the second monitor's last column",
         {800, 600, 3199, 0, 0, 0, false, true, true, false},
         PhysicalPoint{3199, 0}},
        {"just right of every monitor",
         {800, 600, 3200, 0, 0, 0, false, true, true, false},
         std::nullopt},
        {"below every monitor", {800, 600, 0, 1080, 0, 0, false, true, true, false}, std::nullopt},
        {"saved maximized goes back to its earlier place",
         {800, 600, 0, 0, 240, 130, true, true, true, false},
         PhysicalPoint{240, 130}},
    };
    for (const auto& c : cases) {
        const RestorePlan plan = restore_plan(c.record, monitors, all_flags);
        // Asserted before the values are read, since one side without a position must not be
        // dereferenced.
        ASSERT_EQ(plan.position.has_value(), c.position.has_value()) << c.name;
        if (c.position) {
            EXPECT_EQ(plan.position->x, c.position->x) << c.name;
            EXPECT_EQ(plan.position->y, c.position->y) << c.name;
        }
        // The other aspects come back whether or not the position does.
        EXPECT_EQ(plan.size, std::pair(c.record.width, c.record.height)) << c.name;
        // The size was saved for a window that may now have no monitor under it, so these aspects
        // have to stand on their own.
        EXPECT_EQ(plan.decorated, std::optional(true)) << c.name;
        EXPECT_EQ(plan.maximize, c.record.maximized) << c.name;
        EXPECT_EQ(plan.fullscreen, std::optional(false)) << c.name;
        EXPECT_TRUE(plan.show_and_focus) << c.name;
    }
}

TEST(StateFile, a_fitted_size_stays_within_the_work_area_and_above_the_minimum) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    // The area is a little less tall than the monitors in the previous test, and that height
    // limits the fitted size.
    const PhysicalRect area{0, 0, 1920, 1040};
    const Size minimum{900, 600};
    // (saved, work area, fitted)
    const std::tuple<Size, std::optional<PhysicalRect>, Size> cases[] = {
        {{1200, 820}, area, {1200, 820}},
        {{30000, 30000}, area, {1920, 1040}},
        {{4294967295u, 4294967295u}, area, {1920, 1040}},
        {{100, 50}, area, {900, 600}},
        {{0, 0}, area, {900, 600}},
        // A work area smaller than the minimum: the minimum wins.
        {{3000, 3000}, PhysicalRect{0, 0, 800, 480}, {900, 600}},
        // No monitor known, or one reporting no work area: only the minimum.
        {{30000, 30000}, std::nullopt, {30000, 30000}},
        {{30000, 30000}, PhysicalRect{0, 0, 0, 0}, {30000, 30000}},
        // Never more than a window system can make.
        {{4294967295u, 40000}, std::nullopt, {32767, 32767}},
    };
    // The limit is applied before the minimum. 3000 by 3000 in an area of 800 by 480 is first cut
    // to 800 by 480 and then raised to 900 by 600, so the window may be larger than the area.
    for (const auto& [saved, work_area, fitted] : cases) {
        EXPECT_EQ(fitted_size(saved, work_area, minimum), fitted)
            << saved.first << "x" << saved.second;
    }
}

TEST(StateFile, restore_plan_takes_only_the_flagged_aspects) {
    const std::vector<PhysicalRect> monitors = {{0, 0, 1920, 1080}};
    // Maximized, hidden, undecorated and fullscreen, so an aspect that leaks through without its
    // flag would differ from an empty plan.
    const WindowRecord saved{800, 600, 10, 20, 0, 0, true, false, false, true};
    RestorePlan plan = restore_plan(saved, monitors, size | fullscreen);
    EXPECT_EQ(plan.size, std::pair(800u, 600u));
    EXPECT_EQ(plan.fullscreen, std::optional(true));
    // Without their flags these stay empty or false, even though the record is maximized. An empty
    // value means leave as it is, which differs from a stored false.
    EXPECT_FALSE(plan.position);
    EXPECT_FALSE(plan.decorated);
    EXPECT_FALSE(plan.maximize);
    EXPECT_FALSE(plan.show_and_focus);

    plan = restore_plan(saved, monitors, all_flags);
    // The same record with every flag: maximize now follows the record, and decorated holds a real
    // false.
    EXPECT_TRUE(plan.maximize);
    EXPECT_EQ(plan.decorated, std::optional(false));
    EXPECT_FALSE(plan.show_and_focus);  // saved hidden
}

}  // namespace
}  // namespace bw::window_state
