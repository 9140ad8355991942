#pragma once

// The `single-instance` service: the first launch holds the hand-over socket;
// a later launch hands its working directory and arguments to it and ends
// with status 0 before the desktop layer starts.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/single_instance/handover.hpp"
#include "shell/app.hpp"

namespace bw::single_instance {

// Called once for each hand-over, on a worker thread, with the arguments in
// the sender's order, its working directory and the tokens its launcher gave
// it (empty from a sender that carries none).
using SecondInstanceCallback =
    std::function<void(shell::App&, std::vector<std::string> arguments,
                       std::string working_directory, platform::LaunchTokens launch)>;

class SingleInstanceService final : public shell::Service {
public:
    // `probed`: the outcome of a probe the launch already made, which set-up
    // then takes instead of probing.
    explicit SingleInstanceService(SecondInstanceCallback callback,
                                   std::optional<LaunchProbe> probed = std::nullopt);
    ~SingleInstanceService() override;

    std::string_view name() const override { return "single-instance"; }
    std::optional<int> before_desktop(const shell::Context& context,
                                      const std::vector<std::string>& arguments) override;
    void on_run_event(shell::App& app, const shell::RunEvent& event) override;

private:
    void release();

    SecondInstanceCallback m_callback;
    std::optional<LaunchProbe> m_probed;
    std::unique_ptr<Listener> m_listener;
    std::atomic<bool> m_stopping{false};
};

}  // namespace bw::single_instance
