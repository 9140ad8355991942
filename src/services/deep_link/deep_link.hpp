#pragma once

// The `deep-link` service: links of the application's own scheme reach the
// page as the "deep-link://new-url" event, and the latest batch stays for a
// page that was not listening yet. The scheme is declared to the system by
// the desktop entry; the shell does not register schemes while it runs.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace bw::deep_link {

inline constexpr const char* new_url_event = "deep-link://new-url";
inline constexpr const char* unsupported_platform = "unsupported platform";

class DeepLinkService final : public shell::Service {
public:
    std::string_view name() const override { return "deep-link"; }
    // `get_current`, and `is_registered`, `register` and `unregister`, which
    // answer "unsupported platform" once `protocol` is bound.
    bool handle_command(shell::App& app, shell::Invocation& call) override;
    // An opened run event: the event to every listener, then the batch
    // becomes the current one, in the same main-loop turn.
    void on_run_event(shell::App& app, const shell::RunEvent& event) override;

    // Thread-safe: the latest batch, or nothing before the first.
    std::optional<std::vector<std::string>> current() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::vector<std::string>> m_current;
};

}  // namespace bw::deep_link
