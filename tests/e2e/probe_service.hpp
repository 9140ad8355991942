#pragma once

// A service for the test variant of the shell only: it reports run events
// and window state to a log file and takes commands from a FIFO, so that
// end-to-end tests can watch and drive the real executable.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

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

    std::filesystem::path m_directory;
    std::mutex m_mutex;
    std::ofstream m_log;
    std::atomic<bool> m_stop{false};
    std::thread m_listener;
};

}  // namespace bw::testing
