#pragma once

// Native objects that a page names by id in later commands. Each web view has
// its own table; closing an id releases the table's hold on its object, and
// the table goes when its web view does. Thread-safe.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "support/result.hpp"

namespace bw::bridge {

// Base of every object kept in a resource table.
class Resource {
public:
    virtual ~Resource() = default;
};

// "The resource id 7 is invalid."
std::string invalid_resource_message(std::uint32_t rid);

class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<Resource> resource);
    // Nothing when the id is not held.
    std::shared_ptr<Resource> get(std::uint32_t rid) const;
    // The object as a T; an id that is not held, or holds another type, is
    // invalid.
    template <class T>
    Result<std::shared_ptr<T>> get_as(std::uint32_t rid) const {
        auto typed = std::dynamic_pointer_cast<T>(get(rid));
        if (!typed) {
            return make_error(invalid_resource_message(rid));
        }
        return typed;
    }
    // Removes the id; fails when it is not held.
    Result<void> close(std::uint32_t rid);
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::uint32_t, std::shared_ptr<Resource>> m_resources;
    std::uint32_t m_next_id = 1;
};

class ResourceTables {
public:
    // The web view's table, made on first use.
    std::shared_ptr<ResourceTable> for_webview(std::string_view webview_label);
    // Drops the web view's table and the objects only it held.
    void drop_webview(std::string_view webview_label);

    // The "resources" plugin: close {rid} in the calling web view's table. The
    // handler refers to this object, which must outlive it.
    CommandHandler plugin_handler();

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> m_tables;
};

}  // namespace bw::bridge
