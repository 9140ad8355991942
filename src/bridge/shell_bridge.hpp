#pragma once

// Joins pages to the shell: the asset scheme serving the embedded pages, the
// ipc scheme and script message handler, the injected scripts, and the
// routing of commands to the bridge's own plugins, the core command families,
// the services and the application's command handler.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/channel.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/events.hpp"
#include "bridge/resources.hpp"
#include "shell/app.hpp"

namespace bw::bridge {

// A family of core commands served under one plugin name.
struct CorePlugin {
    std::string name;
    std::function<bool(shell::App&, shell::Invocation&)> handle;
};

// What services use of the bridge: events to emit, channels to bind, the
// resource tables.
struct BridgeParts {
    Events& events;
    const Channels& channels;
    ResourceTables& resources;
};

// The parts of the bridge the application runs with; nothing when it runs
// without this bridge.
std::optional<BridgeParts> bridge_parts(shell::App& app);

std::unique_ptr<shell::PageBridge> make_shell_bridge(shell::App& app,
                                                     std::vector<CorePlugin> core_plugins);

}  // namespace bw::bridge
