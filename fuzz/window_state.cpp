// The window-state file, read at start-up from the user's folder. A file that
// loads writes back to a file that loads to the same table, labels in the
// same order, and writing that table again gives the same bytes.

#include "check.hpp"
#include "services/window_state/state_file.hpp"

namespace ws = bw::window_state;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto table = ws::parse_state_file(bw::fuzz::text_of(data, size));
    if (!table) {
        FUZZ_CHECK(!table.error().message.empty());
        return 0;
    }
    const auto written = ws::write_state_file(*table);
    FUZZ_CHECK(written.ok());
    const auto reloaded = ws::parse_state_file(*written);
    FUZZ_CHECK(reloaded.ok());
    FUZZ_CHECK(reloaded->entries() == table->entries());
    const auto rewritten = ws::write_state_file(*reloaded);
    FUZZ_CHECK(rewritten.ok() && *rewritten == *written);

    // Every record gives a plan whatever the monitors, and a position only
    // when one of its corners lies on a monitor.
    const ws::PhysicalRect monitor{0, 0, 1920, 1080};
    for (const auto& [label, record] : table->entries()) {
        const auto plan = ws::restore_plan(record, {&monitor, 1}, ws::all_flags);
        FUZZ_CHECK(plan.size && plan.size->first == record.width);
        const auto nowhere = ws::restore_plan(record, {}, ws::all_flags);
        FUZZ_CHECK(!nowhere.position);
    }
    return 0;
}
