#pragma once

// A service for the test variant of the shell only: it reports run events
// and window state to a log file and takes commands from a FIFO, so that
// end-to-end tests can watch and drive the real executable.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "acl/tables.hpp"
#include "bridge/dispatch.hpp"
#include "shell/app.hpp"

namespace bw::testing {

class ProbeService final : public shell::Service {
public:
    explicit ProbeService(std::filesystem::path directory);
    ~ProbeService() override;

    std::string_view name() const override { return "probe"; }
    Result<void> init(shell::App& app) override;
    void on_run_event(shell::App& app, const shell::RunEvent& event) override;

private:
    void write(const nlohmann::json& line);
    void listen(shell::App& app);
    void execute(shell::App& app, const std::string& command);
    void invoke(shell::App& app, const std::string& command, const std::string& args);

    std::filesystem::path m_directory;
    std::mutex m_mutex;
    std::ofstream m_log;
    std::atomic<bool> m_stop{false};
    std::thread m_listener;
    // Service commands that tests reach through the dispatcher with their own
    // grants, as no page holds them.
    acl::Tables m_test_grants;
    bridge::PluginStore m_plugins;
    std::unique_ptr<bridge::Dispatcher> m_dispatcher;
    // Set by "hold-exit": the exit run event then waits, so that a test can
    // signal a shell that is ending.
    std::atomic<bool> m_hold_exit{false};
};

}  // namespace bw::testing
