/*
 * Builds the page bridge by wrapping each core plugin name in a handler that forwards its calls to
 * shell::handle_core_command.
 */
#include "lib/page_bridge.hpp"

#include "bridge/shell_bridge.hpp"
#include "shell/core_commands.hpp"

namespace bw::lib {

std::unique_ptr<shell::PageBridge> make_page_bridge(shell::App& app) {
    std::vector<bridge::CorePlugin> core;
    for (std::string_view name : shell::core_plugin_names()) {
        // The handler keeps a view of the name, not a copy, so the name's characters must outlive
        // the bridge.
        core.push_back({std::string(name), [name](shell::App& a, shell::Invocation& call) {
                            return shell::handle_core_command(a, name, call);
                        }});
    }
    return bridge::make_shell_bridge(app, std::move(core));
}

}  // namespace bw::lib
