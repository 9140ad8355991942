#pragma once

// The updater service, registered as "updater": the page's `check` command.
// Its settings come from the configuration record's "updater" section.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/updater/install.hpp"
#include "shell/service.hpp"
#include "support/result.hpp"
#include "support/semver.hpp"

namespace bw::updater {

inline constexpr std::string_view service_name = "updater";

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // in order, each an https URL's text
    std::string pubkey;

    // Reads the "updater" section; fails for a value of the wrong shape and for
    // an endpoint that is not https, with a message naming the section.
    static Result<UpdaterSettings> from_json(const nlohmann::json* section);
};

// The version an install of this run put in place of the running one, if any.
// Thread-safe.
class InstalledVersion {
public:
    void set(semver::Version version);
    std::optional<semver::Version> get() const;

private:
    mutable std::mutex m_mutex;
    std::optional<semver::Version> m_version;
};

class UpdaterService final : public shell::Service {
public:
    std::string_view name() const override { return service_name; }
    Result<void> init(shell::App& app) override;
    bool handle_command(shell::App& app, shell::Invocation& call) override;
    void on_run_event(shell::App& app, const shell::RunEvent& event) override;

    const UpdaterSettings& settings() const { return m_settings; }

private:
    void check(shell::App& app, shell::Invocation& call);
    void download(shell::App& app, shell::Invocation& call, bool then_install);
    void install(shell::App& app, shell::Invocation& call);

    UpdaterSettings m_settings;
    // Found once at start-up: once an install has moved the running
    // executable away, it can no longer be found from the executable.
    std::optional<Result<std::filesystem::path>> m_bundle_path;
    std::shared_ptr<InstalledVersion> m_installed = std::make_shared<InstalledVersion>();
    std::shared_ptr<Installer> m_installer = std::make_shared<Installer>();
    // Set when the shell ends: requests still running stop early.
    std::shared_ptr<std::atomic<bool>> m_ending = std::make_shared<std::atomic<bool>>(false);
};

std::unique_ptr<shell::Service> make_updater_service();

}  // namespace bw::updater
