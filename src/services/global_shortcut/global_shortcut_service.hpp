#pragma once

// The `global-shortcut` service: the hosted page claims system-wide key
// combinations and hears each press and release on a channel of its own.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/channel.hpp"
#include "services/global_shortcut/shortcut.hpp"
#include "shell/service.hpp"

namespace bw::global_shortcut {

// The registered shortcuts by id, each with the channel its events go to.
// Thread-safe; each call holds the lock only for its look-up or change.
class ShortcutTable {
public:
    void insert(const Shortcut& shortcut, bridge::Channel channel);
    // Removes the entry; returns whether there was one.
    bool erase(std::uint32_t id);
    bool contains(std::uint32_t id) const;
    // Empties the table and returns what it held.
    std::vector<Shortcut> take_all();
    // Sends the shortcut event {shortcut, id, state}, keys in this order, to
    // the entry's channel; does nothing when `id` has no entry.
    void report(std::uint32_t id, platform::HotKeyState state) const;

private:
    struct Entry {
        Shortcut shortcut;
        bridge::Channel channel;
    };
    mutable std::mutex m_mutex;
    std::map<std::uint32_t, Entry> m_entries;
};

// The event text sent for a press or release of `shortcut`.
std::string event_json(const Shortcut& shortcut, platform::HotKeyState state);

class GlobalShortcutService final : public shell::Service {
public:
    std::string_view name() const override { return "global-shortcut"; }
    // `register`, `unregister`, `unregister_all`, `is_registered`. The system
    // is asked on the main thread; `register` answers once the desktop has.
    bool handle_command(shell::App& app, shell::Invocation& call) override;

private:
    void handle_register(shell::App& app, shell::Invocation& call);
    void handle_unregister(shell::App& app, shell::Invocation& call);
    void handle_unregister_all(shell::App& app, shell::Invocation& call);

    // Shared with the key callbacks the platform holds, which may outlive
    // this service.
    std::shared_ptr<ShortcutTable> m_table = std::make_shared<ShortcutTable>();
};

}  // namespace bw::global_shortcut
