#pragma once

// The `window-state` service: remembers each window's size, position and
// display state in `.window-state.json` in the application's configuration
// directory, and brings windows back to it when they are made.

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "services/window_state/state_file.hpp"
#include "shell/app.hpp"

namespace bw::window_state {

struct Settings {
    std::string filename = ".window-state.json";
    StateFlags flags = all_flags;
};

// A lock that also answers a try-lock from the thread that holds it (with
// false), which a plain mutex leaves undefined.
class RestoreGuard {
public:
    void lock();
    bool try_lock();
    void unlock();

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
};

class WindowStateService final : public shell::Service {
public:
    explicit WindowStateService(Settings settings = {});

    std::string_view name() const override { return "window-state"; }
    // Loads the file; a missing or damaged file gives an empty table. Never fails.
    Result<void> init(shell::App& app) override;
    // `save_window_state`, `restore_state` and `filename`.
    bool handle_command(shell::App& app, shell::Invocation& call) override;
    void on_run_event(shell::App& app, const shell::RunEvent& event) override;
    void on_window_event(shell::App& app, platform::Window& window,
                         const platform::WindowEvent& event) override;

    // Reads every existing window into its record, then writes the whole
    // table to the file. From any thread; window queries run on the main thread.
    Result<void> save_all(shell::App& app, StateFlags flags);
    // Applies the saved record of the window, or measures it when there is
    // none. Main thread only.
    Result<void> restore(shell::App& app, platform::Window& window, StateFlags flags);

    // Nothing when the configuration directory could not be resolved.
    const std::optional<std::filesystem::path>& file_path() const { return m_path; }
    StateTable table() const;

private:
    Result<void> read_windows(shell::App& app, StateFlags flags);
    void on_moved(platform::Window& window, const platform::Position& position);
    void on_resized(platform::Window& window, const platform::Size& size);

    Settings m_settings;
    std::optional<std::filesystem::path> m_path;
    // Lock order: restore guard, then table.
    RestoreGuard m_restore_guard;
    mutable std::mutex m_table_mutex;
    StateTable m_table;
    // Keeps one writer of the file at a time, so that the last table read is
    // the last one written.
    std::mutex m_file_mutex;
    // Windows this service follows, with their flags; main thread only.
    std::map<std::string, StateFlags, std::less<>> m_tracked;
};

}  // namespace bw::window_state
