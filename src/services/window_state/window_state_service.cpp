/*
 * Keeps a table of window records in step with the real windows and writes it to a file. init
 * loads the table; the window_created event restores a window and starts tracking it, and from
 * then on its move, resize and close events update its record. The exit event and the save command
 * both go through save_all, which takes fresh readings on the main thread before it writes. Save
 * and restore commands run on workers and hand their window work to the main thread. While restore
 * changes a window it holds the restore guard, which tells the move and resize handlers to ignore
 * the events it causes.
 */
#include "services/window_state/window_state_service.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "services/window_state/file_store.hpp"

namespace bw::window_state {
namespace {

// Records hold the toolkit's logical pixels, whole ones.
template <class T>
T to_pixels(double logical) {
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double value = std::round(logical);
    // The comparison is negated so that NaN, for which it is false, ends here too. With an
    // unsigned T, -3.2 rounds to -3 and becomes 0.
    if (!(value >= static_cast<double>(std::numeric_limits<T>::min()))) {
        return std::numeric_limits<T>::min();
    }
    // The largest 64-bit value rounds up to 2^63 as a double, so equality already counts as too
    // large; casting it would be undefined.
    if (value >= static_cast<double>(std::numeric_limits<T>::max())) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
}

PhysicalRect physical_rect(const platform::Rect& area) {
    return {to_pixels<std::int64_t>(area.position.x), to_pixels<std::int64_t>(area.position.y),
            to_pixels<std::int64_t>(area.size.width), to_pixels<std::int64_t>(area.size.height)};
}

// A scale of zero, a negative one or NaN becomes 1, so that to_logical gets a usable factor.
double scale_of(const platform::Window& window) {
    const double scale = window.scale_factor();
    return scale > 0 ? scale : 1;
}

// The work area of the monitor a restored window goes to: the one holding
// its restored position, else the one it is on, else the primary one.
std::optional<PhysicalRect> target_work_area(shell::App& app, const platform::Window& window,
                                             const std::optional<PhysicalPoint>& position) {
    const std::vector<platform::Monitor> monitors = app.platform().monitors();
    auto work_area_of = [](const platform::Monitor& monitor) {
        return physical_rect(monitor.work_area);
    };
    if (position) {
        // Filled in the order of `monitors`, so that an index into one fits the other. The search
        // uses the full geometry, since a position outside the work area can still be on the
        // monitor.
        std::vector<PhysicalRect> areas;
        for (const platform::Monitor& monitor : monitors) {
            areas.push_back(physical_rect(monitor.geometry));
        }
        if (const auto index = monitor_at(areas, *position))
            return work_area_of(monitors[*index]);
    }
    if (const auto current = window.current_monitor())
        return work_area_of(*current);
    for (const platform::Monitor& monitor : monitors) {
        if (monitor.primary)
            return work_area_of(monitor);
    }
    if (!monitors.empty())
        return work_area_of(monitors.front());
    // Without any monitor there is no work area, and fitted_size is left with its other limits.
    return std::nullopt;
}

// The configured minimum inner size of the window with this label.
std::pair<std::uint32_t, std::uint32_t> minimum_size(shell::App& app, const std::string& label) {
    // A label that is not in the configuration gets no minimum. A side without one counts as 0:
    // minWidth 400 alone gives {400, 0}.
    for (const shell::WindowConfig& config : app.config().windows) {
        if (config.label == label) {
            return {to_pixels<std::uint32_t>(config.minWidth.value_or(0)),
                    to_pixels<std::uint32_t>(config.minHeight.value_or(0))};
        }
    }
    return {0, 0};
}

std::vector<PhysicalRect> physical_monitors(platform::Platform& platform) {
    std::vector<PhysicalRect> result;
    for (const platform::Monitor& monitor : platform.monitors())
        result.push_back(physical_rect(monitor.geometry));
    return result;
}

// Takes a reading of the window into `record`.
Result<void> read_window(const platform::Window& window, WindowRecord& record, StateFlags flags) {
    // Size and position need the maximized and minimized states even when those are not being
    // saved, because the geometry of such a window must not replace its ordinary one.
    const bool geometry = has(flags, size) || has(flags, position);
    const bool is_maximized = (geometry || has(flags, maximized)) && window.is_maximized();
    const bool is_minimized = geometry && window.is_minimized();
    if (has(flags, maximized))
        record.maximized = is_maximized;
    if (has(flags, fullscreen))
        record.fullscreen = window.is_fullscreen();
    if (has(flags, decorations))
        record.decorated = window.is_decorated();
    if (has(flags, visible))
        record.visible = window.is_visible();
    // This comes before any new geometry is stored. The readings are logical pixels; put into a
    // record still marked physical, they would be scaled a second time later. It also converts the
    // old values that a maximized or minimized window keeps.
    to_logical(record, scale_of(window));
    if (has(flags, size) && !is_maximized && !is_minimized) {
        const platform::Size inner = window.inner_size();
        const auto width = to_pixels<std::uint32_t>(inner.width);
        const auto height = to_pixels<std::uint32_t>(inner.height);
        // An empty reading keeps the size saved before.
        if (width > 0 && height > 0) {
            record.width = width;
            record.height = height;
        }
    }
    if (has(flags, position) && !is_maximized && !is_minimized) {
        const platform::Position outer = window.outer_position();
        record.x = to_pixels<std::int32_t>(outer.x);
        record.y = to_pixels<std::int32_t>(outer.y);
    }
    return success();
}

// Measures a window that has no saved state.
WindowRecord measure(const platform::Window& window, StateFlags flags) {
    // Aspects outside `flags` keep their default values. With no flags at all the result still
    // counts as no saved state, because is_default ignores the unit.
    WindowRecord record;
    record.logical = true;
    if (has(flags, size)) {
        const platform::Size inner = window.inner_size();
        record.width = to_pixels<std::uint32_t>(inner.width);
        record.height = to_pixels<std::uint32_t>(inner.height);
    }
    if (has(flags, position)) {
        const platform::Position outer = window.outer_position();
        record.x = to_pixels<std::int32_t>(outer.x);
        record.y = to_pixels<std::int32_t>(outer.y);
    }
    if (has(flags, maximized))
        record.maximized = window.is_maximized();
    if (has(flags, visible))
        record.visible = window.is_visible();
    if (has(flags, decorations))
        record.decorated = window.is_decorated();
    if (has(flags, fullscreen))
        record.fullscreen = window.is_fullscreen();
    return record;
}

// A session that tells no window positions (Wayland) neither restores nor
// records them, so that the saved place survives for one that does.
StateFlags usable(const platform::Platform& platform, StateFlags flags) {
    // Clearing the position bit turns 63 into 61, and the handlers then leave the stored x and y
    // alone.
    if (platform.knows_window_positions())
        return flags;
    return flags & ~static_cast<StateFlags>(position);
}

Result<StateFlags> read_flags(const shell::Args& args, StateFlags configured) {
    auto flags = args.optional<std::uint32_t>("flags");
    if (!flags)
        return flags.error();
    // A call without flags uses the configured ones. 0 is valid and selects nothing, while 64 is
    // the first value refused.
    const StateFlags value = flags->value_or(configured);
    if (value > all_flags)
        return make_error("Invalid state flags bits: " + std::to_string(value));
    return value;
}

void answer(shell::Respond& respond, const Result<void>& outcome) {
    respond(outcome ? shell::InvokeResponse::ok(nullptr)
                    : shell::InvokeResponse::fail(outcome.error().message));
}

}  // namespace

// The guard keeps no note of its owner, so a thread that calls this while it already holds the
// guard waits forever.
void RestoreGuard::lock() {
    std::unique_lock lock(m_mutex);
    m_released.wait(lock, [this] { return !m_held; });
    m_held = true;
}

// The inner mutex is held only for a moment, even during a long restore, so this answers at once
// instead of waiting for the restore to end.
bool RestoreGuard::try_lock() {
    std::lock_guard lock(m_mutex);
    if (m_held)
        return false;
    m_held = true;
    return true;
}

void RestoreGuard::unlock() {
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
    }
    // Called after the mutex is released, so that the woken thread can take it straight away. One
    // wake-up is enough, since only one waiter can get the guard.
    m_released.notify_one();
}

WindowStateService::WindowStateService(Settings settings) : m_settings(std::move(settings)) {}

Result<void> WindowStateService::init(shell::App& app) {
    const std::filesystem::path config_home = app.platform().user_config_dir();
    const std::string& identifier = app.config().identifier;
    // The identifier becomes one directory name below the configuration home. A slash, "." or ".."
    // would lead elsewhere, so the path then stays unset: windows are still restored and tracked
    // in memory, but save_all reports an error.
    if (config_home.empty() || identifier.empty() || identifier.find('/') != std::string::npos ||
        identifier == "." || identifier == "..") {
        return success();
    }
    // Set before the file is read, so that a first run without a file still knows where to save.
    m_path = config_home / identifier / m_settings.filename;
    if (auto text = read_file(*m_path)) {
        if (auto table = parse_state_file(*text)) {
            std::lock_guard lock(m_table_mutex);
            m_table = std::move(*table);
        }
    }
    return success();
}

StateTable WindowStateService::table() const {
    // The returned copy is made while the lock is held, so the caller can read it freely
    // afterwards.
    std::lock_guard lock(m_table_mutex);
    return m_table;
}

// True means that the command belongs to this service, even when it was answered with an error;
// false leaves the call unanswered.
bool WindowStateService::handle_command(shell::App& app, shell::Invocation& call) {
    const shell::Args args(call);
    if (call.command == "filename") {
        call.respond(shell::InvokeResponse::ok(m_settings.filename));
        return true;
    }
    if (call.command == "save_window_state") {
        auto flags = read_flags(args, m_settings.flags);
        if (!flags) {
            call.respond(shell::InvokeResponse::fail(flags.error().message));
            return true;
        }
        // save_all waits for the main thread and writes to disk, so it runs on a worker. The flags
        // and the responder are copied because the task can outlast `call`; the App destructor
        // shuts the workers down before the services go.
        app.runtime().spawn([this, &app, flags = *flags, respond = call.respond]() mutable {
            answer(respond, save_all(app, flags));
        });
        return true;
    }
    if (call.command == "restore_state") {
        auto label = args.required<std::string>("label");
        if (!label) {
            call.respond(shell::InvokeResponse::fail(label.error().message));
            return true;
        }
        auto flags = read_flags(args, m_settings.flags);
        if (!flags) {
            call.respond(shell::InvokeResponse::fail(flags.error().message));
            return true;
        }
        app.runtime().spawn(
            [this, &app, label = *label, flags = *flags, respond = call.respond]() mutable {
                // The optional tells two outcomes apart: an empty one means that the main loop
                // ended before the task could run, while a filled one carries the result of
                // restore itself.
                auto restored =
                    app.run_on_main([this, &app, label, flags]() -> std::optional<Result<void>> {
                        // Looked up here and not before the task was started, since the window may
                        // have gone in the meantime and the table of windows belongs to the main
                        // thread.
                        platform::Window* window = app.window(label);
                        if (!window)
                            return make_error("Couldn't find window with label: " + label);
                        return restore(app, *window, flags);
                    });
                answer(respond, restored ? *restored : make_error("the shell is ending"));
            });
        return true;
    }
    return false;
}

void WindowStateService::on_run_event(shell::App& app, const shell::RunEvent& event) {
    switch (event.kind) {
        case shell::RunEvent::Kind::window_created: {
            platform::Window* window = app.window(event.window_label);
            if (!window)
                return;
            (void)restore(app, *window, m_settings.flags);
            {
                // Taken only after restore has returned, because restore locks the same mutex,
                // which cannot be locked twice by one thread.
                std::lock_guard lock(m_table_mutex);
                (void)m_table.at(event.window_label);
            }
            // Tracking starts after the restore, so events that the first restore raises find no
            // entry. A label used again gets its flags replaced.
            m_tracked.insert_or_assign(event.window_label, m_settings.flags);
            break;
        }
        case shell::RunEvent::Kind::exit:
            (void)save_all(app, m_settings.flags);
            break;
        default:
            break;
    }
}

void WindowStateService::on_window_event(shell::App& app, platform::Window& window,
                                         const platform::WindowEvent& event) {
    // Windows opened by a page raise no window_created event, so they do not get an entry here
    // from their creation.
    auto tracked = m_tracked.find(window.label());
    if (tracked == m_tracked.end())
        return;
    const StateFlags flags = usable(app.platform(), tracked->second);
    switch (event.kind) {
        case platform::WindowEventKind::moved:
            if (has(flags, position))
                on_moved(window, event.position);
            break;
        case platform::WindowEventKind::resized:
            if (has(flags, size))
                on_resized(window, event.size);
            break;
        // This is the last sure chance to read the window: once it is destroyed, read_windows no
        // longer finds it and the record is saved as it stands. If the close is cancelled, later
        // events simply update the record again.
        case platform::WindowEventKind::close_requested: {
            std::lock_guard lock(m_table_mutex);
            (void)read_window(window, m_table.at(window.label()), flags);
            break;
        }
        default:
            break;
    }
}

// Keeps the place before the move as well as the new one. If maximizing moves a window from 100,80
// to 0,0, the record holds 0,0 with 100,80 as the previous place, which is where a window saved
// maximized goes back to.
void WindowStateService::on_moved(platform::Window& window, const platform::Position& moved_to) {
    // A move that a restore causes is not the user's.
    if (!m_restore_guard.try_lock())
        return;
    // The guard is only probed, not kept. During a restore this thread already holds the table
    // mutex, so returning early also avoids locking it twice.
    m_restore_guard.unlock();
    if (window.is_minimized())
        return;
    const double scale = scale_of(window);
    std::lock_guard lock(m_table_mutex);
    WindowRecord& record = m_table.at(window.label());
    // Converted before the old position is copied, so that the previous and the new place are in
    // the same unit.
    to_logical(record, scale);
    record.prev_x = record.x;
    record.prev_y = record.y;
    record.x = to_pixels<std::int32_t>(moved_to.x);
    record.y = to_pixels<std::int32_t>(moved_to.y);
}

void WindowStateService::on_resized(platform::Window& window, const platform::Size& resized_to) {
    if (!m_restore_guard.try_lock())
        return;
    m_restore_guard.unlock();
    // The maximized state counts only for a window that is both decorated and resizable; any other
    // window has its new size recorded.
    const bool is_maximized =
        window.is_decorated() && window.is_resizable() && window.is_maximized();
    if (window.is_minimized() || is_maximized)
        return;
    const double scale = scale_of(window);
    std::lock_guard lock(m_table_mutex);
    WindowRecord& record = m_table.at(window.label());
    to_logical(record, scale);
    record.width = to_pixels<std::uint32_t>(resized_to.width);
    record.height = to_pixels<std::uint32_t>(resized_to.height);
}

Result<void> WindowStateService::restore(shell::App& app, platform::Window& window,
                                         StateFlags flags) {
    flags = usable(app.platform(), flags);
    // Both locks are held through all the window calls below. An event raised from inside one of
    // them fails the try-lock and returns before it reaches the table mutex.
    std::lock_guard guard(m_restore_guard);
    std::lock_guard lock(m_table_mutex);
    // Points into the table, so it may be used only while the table lock is held.
    WindowRecord* saved = m_table.find(window.label());
    if (!saved || saved->is_default()) {
        // With nothing saved, the window stays as it was made and its present state becomes the
        // record.
        WindowRecord measured = measure(window, flags);
        m_table.set(window.label(), measured);
        if (!has(flags, visible))
            return success();
        auto shown = window.show();
        if (!shown)
            return shown;
        return window.focus();
    }

    // A record of an older file is read as it always was: in the pixels of
    // the scale its window has now.
    to_logical(*saved, scale_of(window));
    const std::vector<PhysicalRect> monitors = physical_monitors(app.platform());
    // The steps run in the order of the plan and stop at the first failure, leaving those already
    // done in place.
    const RestorePlan plan = restore_plan(*saved, monitors, flags);
    if (plan.decorated) {
        auto done = window.set_decorations(*plan.decorated);
        if (!done)
            return done;
    }
    if (plan.position) {
        auto done = window.set_outer_position(
            {static_cast<double>(plan.position->x), static_cast<double>(plan.position->y)});
        if (!done)
            return done;
    }
    // The size is fitted to the monitor of the restored position. A saved 3000x2000 on a work area
    // of 1920x1040 becomes 1920x1040, unless the configured minimum is larger.
    if (plan.size) {
        const auto size = fitted_size(*plan.size, target_work_area(app, window, plan.position),
                                      minimum_size(app, window.label()));
        auto done = window.set_inner_size(
            {static_cast<double>(size.first), static_cast<double>(size.second)});
        if (!done)
            return done;
    }
    // Comes after position and size, so that the ordinary geometry is set first. A plan without it
    // does not undo a maximized state.
    if (plan.maximize) {
        auto done = window.set_maximized(true);
        if (!done)
            return done;
    }
    if (plan.fullscreen) {
        auto done = window.set_fullscreen(*plan.fullscreen);
        if (!done)
            return done;
    }
    if (plan.show_and_focus) {
        auto shown = window.show();
        if (!shown)
            return shown;
        return window.focus();
    }
    return success();
}

Result<void> WindowStateService::read_windows(shell::App& app, StateFlags flags) {
    flags = usable(app.platform(), flags);
    std::lock_guard lock(m_table_mutex);
    Result<void> outcome = success();
    // Records whose window does not exist now are kept unchanged. The walk cannot be broken off,
    // so after a failure the remaining windows are skipped by the test on `outcome`.
    m_table.for_each([&](const std::string& label, WindowRecord& record) {
        platform::Window* window = app.window(label);
        if (window && outcome)
            outcome = read_window(*window, record, flags);
    });
    return outcome;
}

Result<void> WindowStateService::save_all(shell::App& app, StateFlags flags) {
    if (!m_path)
        return make_error("cannot resolve the application configuration directory");
    // Once the main loop has ended the readings cannot run; the table is then
    // saved as it stands.
    auto read = app.run_on_main(
        [this, &app, flags]() -> std::optional<Result<void>> { return read_windows(app, flags); });
    // A failed reading ends the save before the file is touched; an empty result means that the
    // loop has ended, and the save goes on.
    if (read && !*read)
        return *read;

    // Taken only after the wait for the main thread. A worker that held it during that wait could
    // block a save on the main thread, and each would wait for the other.
    std::lock_guard writing(m_file_mutex);
    auto directory = create_private_directories(m_path->parent_path());
    if (!directory)
        return directory;
    // The table is locked only while it is turned into text, so window events need not wait for
    // the disk.
    Result<std::string> bytes = [this] {
        std::lock_guard lock(m_table_mutex);
        return write_state_file(m_table);
    }();
    if (!bytes)
        return bytes.error();
    return replace_file(*m_path, *bytes);
}

}  // namespace bw::window_state
