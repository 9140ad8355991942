/*
 * Hands out numeric ids for shared native objects, with one table per web view, and lets a page
 * close an id by command. ResourceTables finds or makes the table for a label, and the table maps
 * ids to objects. Each class has its own lock, and both return shared pointers, so what a caller
 * already holds outlives a close or a drop.
 */
#include "bridge/resources.hpp"

#include <utility>

namespace bw::bridge {

std::string invalid_resource_message(std::uint32_t rid) {
    return "The resource id " + std::to_string(rid) + " is invalid.";
}

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
    const std::lock_guard lock(m_mutex);
    // Ids are not reused while the table lives, so a page never reaches a
    // newer object through an id it closed.
    const std::uint32_t rid = m_next_id++;
    m_resources.emplace(rid, std::move(resource));
    return rid;
}

// The caller gets its own reference, so a close from another thread does not destroy the object
// while it is in use.
std::shared_ptr<Resource> ResourceTable::get(std::uint32_t rid) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_resources.find(rid);
    return it == m_resources.end() ? nullptr : it->second;
}

Result<void> ResourceTable::close(std::uint32_t rid) {
    std::shared_ptr<Resource> released;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_resources.find(rid);
        if (it == m_resources.end()) {
            return make_error(invalid_resource_message(rid));
        }
        released = std::move(it->second);
        m_resources.erase(it);
    }
    // `released` goes here, outside the lock, in case its destructor uses the table.
    return success();
}

std::size_t ResourceTable::size() const {
    const std::lock_guard lock(m_mutex);
    return m_resources.size();
}

std::shared_ptr<ResourceTable> ResourceTables::for_webview(std::string_view webview_label) {
    const std::lock_guard lock(m_mutex);
    auto it = m_tables.find(webview_label);
    if (it == m_tables.end()) {
        // The key string is built only when the label has no table yet.
        it = m_tables.emplace(std::string(webview_label), std::make_shared<ResourceTable>()).first;
    }
    return it->second;
}

void ResourceTables::drop_webview(std::string_view webview_label) {
    // Declared before the lock so that it is destroyed after the unlock: destructors of the
    // table's objects may then use this registry.
    std::shared_ptr<ResourceTable> dropped;
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_tables.find(webview_label); it != m_tables.end()) {
        dropped = std::move(it->second);
        m_tables.erase(it);
    }
}

CommandHandler ResourceTables::plugin_handler() {
    return [this](shell::Invocation& call) {
        // Any other command returns false without a response; from here on, each path responds
        // once and returns true.
        if (call.command != "close") {
            return false;
        }
        const shell::Args args(call);
        auto rid = args.required<std::uint32_t>("rid");
        if (!rid) {
            call.respond(shell::InvokeResponse::fail(rid.error().message));
            return true;
        }
        // The table is chosen by the calling web view's label, so an id from another web view's
        // table is not looked up there.
        auto closed = for_webview(call.webview_label)->close(*rid);
        if (!closed) {
            call.respond(shell::InvokeResponse::fail(closed.error().message));
            return true;
        }
        call.respond(shell::InvokeResponse::ok(nullptr));
        return true;
    };
}

}  // namespace bw::bridge
