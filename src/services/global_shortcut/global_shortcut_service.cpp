/*
 * Turns page commands into system hot key claims and routes key events back to the page's
 * channels. The registering and unregistering commands parse shortcut texts, reach the platform
 * through the main thread and update a mutex-guarded table. The platform's key callbacks hold only
 * an id and a weak reference to that table; on a press or release they look up the entry and send
 * to its channel. An entry is added only after the platform accepts the whole claim, and events
 * for an id without an entry are dropped.
 */
#include "services/global_shortcut/global_shortcut_service.hpp"

#include <utility>

#include "bridge/shell_bridge.hpp"
#include "shell/app.hpp"

namespace bw::global_shortcut {
namespace {

using shell::InvokeResponse;

// Reads every text of the array argument `key`; the first that cannot be read
// fails with its message.
Result<std::vector<Shortcut>> read_shortcuts(const shell::Args& args, std::string_view key) {
    auto texts = args.required<shell::Json>(key);
    if (!texts)
        return texts.error();
    if (!texts->is_array())
        return args.invalid(key, "expected an array of shortcut texts");
    std::vector<Shortcut> shortcuts;
    for (const shell::Json& text : *texts) {
        if (!text.is_string())
            return args.invalid(key, "expected an array of shortcut texts");
        // The first bad text ends the read, so callers get the whole list or none of it. An empty
        // array gives an empty list, not an error.
        auto shortcut = parse(text.get_ref<const std::string&>());
        if (!shortcut)
            return shortcut.error();
        shortcuts.push_back(std::move(*shortcut));
    }
    return shortcuts;
}

std::string unregister_failure(const Shortcut& shortcut) {
    return "Failed to unregister hotkey: " + shortcut.text();
}

}  // namespace

void ShortcutTable::insert(const Shortcut& shortcut, bridge::Channel channel) {
    const std::lock_guard lock(m_mutex);
    // Registering an id again replaces both the shortcut and the channel, so later events go to
    // the newest handler only.
    m_entries.insert_or_assign(shortcut.id(), Entry{shortcut, std::move(channel)});
}

bool ShortcutTable::erase(std::uint32_t id) {
    std::optional<Entry> gone;
    {
        const std::lock_guard lock(m_mutex);
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return false;
        gone.emplace(std::move(it->second));
        m_entries.erase(it);
    }
    // The channel's end marker goes out here, outside the lock.
    return true;
}

bool ShortcutTable::contains(std::uint32_t id) const {
    const std::lock_guard lock(m_mutex);
    return m_entries.count(id) != 0;
}

std::vector<Shortcut> ShortcutTable::take_all() {
    // Swapped out under the lock, so the entries and their channels are destroyed at return with
    // the mutex free. The result is in ascending id order.
    std::map<std::uint32_t, Entry> entries;
    {
        const std::lock_guard lock(m_mutex);
        entries.swap(m_entries);
    }
    std::vector<Shortcut> shortcuts;
    for (auto& [id, entry] : entries)
        shortcuts.push_back(entry.shortcut);
    return shortcuts;
}

void ShortcutTable::report(std::uint32_t id, platform::HotKeyState state) const {
    // Working on a copy lets the send happen with the mutex free, even if another thread erases
    // the entry meanwhile.
    std::optional<Entry> entry;
    {
        const std::lock_guard lock(m_mutex);
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return;
        entry.emplace(it->second);
    }
    entry->channel.send_json(event_json(entry->shortcut, state));
}

std::string event_json(const Shortcut& shortcut, platform::HotKeyState state) {
    // Assembled by hand to fix the key order, with the JSON library quoting the text. Any state
    // other than pressed reads "Released".
    return "{\"shortcut\":" + shell::Json(shortcut.text()).dump() +
           ",\"id\":" + std::to_string(shortcut.id()) + ",\"state\":\"" +
           (state == platform::HotKeyState::pressed ? "Pressed" : "Released") + "\"}";
}

// Returns true for a recognised command even when it fails, since the failure is itself the
// response.
bool GlobalShortcutService::handle_command(shell::App& app, shell::Invocation& call) {
    if (call.command == "register") {
        handle_register(app, call);
    } else if (call.command == "unregister") {
        handle_unregister(app, call);
    } else if (call.command == "unregister_all") {
        handle_unregister_all(app, call);
    } else if (call.command == "is_registered") {
        const shell::Args args(call);
        auto text = args.required<std::string>("shortcut");
        if (!text) {
            call.respond(InvokeResponse::fail(text.error().message));
            return true;
        }
        auto shortcut = parse(*text);
        if (!shortcut) {
            call.respond(InvokeResponse::fail(shortcut.error().message));
            return true;
        }
        // Answers from this service's own table without asking the platform, so a combination held
        // only by another program reads as false.
        call.respond(InvokeResponse::ok(m_table->contains(shortcut->id())));
    } else {
        return false;
    }
    return true;
}

void GlobalShortcutService::handle_register(shell::App& app, shell::Invocation& call) {
    const shell::Args args(call);
    auto shortcuts = read_shortcuts(args, "shortcuts");
    if (!shortcuts)
        return call.respond(InvokeResponse::fail(shortcuts.error().message));
    auto parts = bridge::bridge_parts(app);
    if (!parts)
        return call.respond(InvokeResponse::fail("the page bridge is not running"));
    // Bound before the claim, so a call with no usable handler fails without the desktop being
    // asked.
    auto channel = parts->channels.bind(call, "handler");
    if (!channel)
        return call.respond(InvokeResponse::fail(channel.error().message));

    // The desktop may ask the user before it grants the combinations, so the
    // answer comes from the platform's callback, on the main thread.
    std::weak_ptr<ShortcutTable> table = m_table;
    std::vector<platform::HotKeyClaim> claims;
    // Claims keep the order of the shortcuts, because a refusal names its claim by index. They
    // must be built before the shortcuts are moved into the lambda below.
    for (const Shortcut& shortcut : *shortcuts) {
        const std::uint32_t id = shortcut.id();
        claims.push_back({shortcut.hot_key(), shortcut.text(),
                          [table, id](platform::HotKeyState state) {
                              if (auto alive = table.lock())
                                  alive->report(id, state);
                          },
                          m_table->contains(id)});
    }
    // The claims are captured by reference, so this lambda must run before the function returns.
    // The shortcuts, channel and responder are owned by the lambda instead, because the platform
    // may answer after this call has ended.
    app.run_on_main([&app, &claims, table, shortcuts = std::move(*shortcuts),
                     channel = std::move(*channel), respond = call.respond]() mutable {
        app.platform().claim_hot_keys(
            std::move(claims),
            [table, shortcuts = std::move(shortcuts), channel = std::move(channel),
             respond = std::move(respond)](platform::HotKeyClaimRefusal refusal) mutable {
                // A refusal leaves the table unchanged, so a request is recorded whole or not at
                // all. If index 1 of two shortcuts is taken, the message names the second.
                if (refusal) {
                    const auto& [index, refused] = *refusal;
                    if (refused.taken) {
                        return respond(InvokeResponse::fail("HotKey already registered: " +
                                                            shortcuts[index].text()));
                    }
                    return respond(
                        InvokeResponse::fail("Unable to register hotkey: " + refused.reason));
                }
                // Each entry gets its own copy of the one channel. The response follows the
                // inserts, so a page that has its answer can already find the shortcuts with
                // is_registered.
                if (auto alive = table.lock()) {
                    for (const Shortcut& shortcut : shortcuts)
                        alive->insert(shortcut, channel);
                }
                respond(InvokeResponse::ok(nullptr));
            });
    });
}

void GlobalShortcutService::handle_unregister(shell::App& app, shell::Invocation& call) {
    const shell::Args args(call);
    auto shortcuts = read_shortcuts(args, "shortcuts");
    if (!shortcuts)
        return call.respond(InvokeResponse::fail(shortcuts.error().message));
    // Capturing by reference works because run_on_main hands back the lambda's result, so the
    // lambda has finished by then. The loop stops at the first failure: for A, B, C with B
    // failing, A is released and erased while B and C keep their entries.
    auto failure = app.run_on_main([&]() -> std::optional<std::string> {
        for (const Shortcut& shortcut : *shortcuts) {
            if (!app.platform().unregister_hot_key(shortcut.hot_key())) {
                return unregister_failure(shortcut);
            }
            m_table->erase(shortcut.id());
        }
        return std::nullopt;
    });
    if (failure)
        return call.respond(InvokeResponse::fail(*failure));
    call.respond(InvokeResponse::ok(nullptr));
}

void GlobalShortcutService::handle_unregister_all(shell::App& app, shell::Invocation& call) {
    // Emptied before the platform is asked, so key events arriving in between are dropped, and the
    // shortcuts no longer count as registered even if a release fails.
    const std::vector<Shortcut> shortcuts = m_table->take_all();
    auto failure = app.run_on_main([&]() -> std::optional<std::string> {
        std::optional<std::string> first;
        for (const Shortcut& shortcut : shortcuts) {
            // The platform call stands first in the condition so that it runs for each shortcut,
            // even after a failure; only the first failure is reported.
            if (!app.platform().unregister_hot_key(shortcut.hot_key()) && !first) {
                first = unregister_failure(shortcut);
            }
        }
        return first;
    });
    if (failure)
        return call.respond(InvokeResponse::fail(*failure));
    call.respond(InvokeResponse::ok(nullptr));
}

}  // namespace bw::global_shortcut
