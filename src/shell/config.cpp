/*
 * Converts a window's settings between JSON and the WindowConfig record, and looks up a service's
 * settings entry. Both directions walk the same field list, so a key is spelled once for reading
 * and writing. On reading, a FieldReader copies each key it finds over the record's default and
 * keeps the first type error, which from_json() turns into its result. On writing, optional fields
 * without a value are left out.
 */
#include "shell/config.hpp"

namespace bw::shell {
namespace {

using nlohmann::json;

// Reads a field of the JSON form into `target`, leaving the default in place
// when the field is absent.
class FieldReader {
public:
    explicit FieldReader(const json& object) : m_object(object) {}

    template <class T>
    void read(const char* name, T& target) {
        auto it = m_object.find(name);
        // After the first error the remaining fields are skipped, so the message names the first
        // bad field in visit_fields() order. Keys of the object that are not on that list are not
        // looked up and cause no error.
        if (it == m_object.end() || !m_error.empty()) return;
        read_value(name, *it, target);
    }

    const std::string& error() const { return m_error; }

private:
    void read_value(const char* name, const json& value, bool& target) {
        if (!value.is_boolean()) return fail(name, "a boolean");
        target = value.get<bool>();
    }
    void read_value(const char* name, const json& value, double& target) {
        // Integers pass too: 800 is stored as 800.0.
        if (!value.is_number()) return fail(name, "a number");
        target = value.get<double>();
    }
    void read_value(const char* name, const json& value, std::string& target) {
        if (!value.is_string()) return fail(name, "a string");
        target = value.get<std::string>();
    }
    void read_value(const char*, const json& value, json& target) { target = value; }
    template <class T>
    void read_value(const char* name, const json& value, std::optional<T>& target) {
        // An explicit null empties the optional, which for a fresh record is the same as leaving
        // the key out.
        if (value.is_null()) {
            target.reset();
            return;
        }
        // Read into a temporary through the overload for T, so a value of the wrong type leaves
        // the target as it was.
        T inner{};
        read_value(name, value, inner);
        if (m_error.empty()) target = std::move(inner);
    }
    void fail(const char* name, const char* expected) {
        m_error = std::string("window field `") + name + "` must be " + expected;
    }

    // Only a reference: the JSON object has to outlive the reader.
    const json& m_object;
    std::string m_error;
};

// Lists every field once, for reading and for writing.
template <class Visitor>
void visit_fields(WindowConfig& c, Visitor&& v) {
    // A member of WindowConfig missing from this list would be neither read nor written, though
    // operator== would still compare it. The visitor gets mutable references, because reading
    // assigns through them.
    v("label", c.label);
    v("create", c.create);
    v("url", c.url);
    v("title", c.title);
    v("width", c.width);
    v("height", c.height);
    v("minWidth", c.minWidth);
    v("minHeight", c.minHeight);
    v("maxWidth", c.maxWidth);
    v("maxHeight", c.maxHeight);
    v("x", c.x);
    v("y", c.y);
    v("center", c.center);
    v("resizable", c.resizable);
    v("maximizable", c.maximizable);
    v("minimizable", c.minimizable);
    v("closable", c.closable);
    v("visible", c.visible);
    v("focus", c.focus);
    v("focusable", c.focusable);
    v("decorations", c.decorations);
    v("shadow", c.shadow);
    v("dragDropEnabled", c.dragDropEnabled);
    v("allowLinkPreview", c.allowLinkPreview);
    v("generalAutofillEnabled", c.generalAutofillEnabled);
    v("fullscreen", c.fullscreen);
    v("maximized", c.maximized);
    v("transparent", c.transparent);
    v("alwaysOnTop", c.alwaysOnTop);
    v("alwaysOnBottom", c.alwaysOnBottom);
    v("visibleOnAllWorkspaces", c.visibleOnAllWorkspaces);
    v("contentProtected", c.contentProtected);
    v("skipTaskbar", c.skipTaskbar);
    v("hiddenTitle", c.hiddenTitle);
    v("acceptFirstMouse", c.acceptFirstMouse);
    v("incognito", c.incognito);
    v("zoomHotkeysEnabled", c.zoomHotkeysEnabled);
    v("browserExtensionsEnabled", c.browserExtensionsEnabled);
    v("useHttpsScheme", c.useHttpsScheme);
    v("javascriptDisabled", c.javascriptDisabled);
    v("disableInputAccessoryView", c.disableInputAccessoryView);
    v("titleBarStyle", c.titleBarStyle);
    v("theme", c.theme);
    v("scrollBarStyle", c.scrollBarStyle);
    v("userAgent", c.userAgent);
    v("windowClassname", c.windowClassname);
    v("tabbingIdentifier", c.tabbingIdentifier);
    v("additionalBrowserArgs", c.additionalBrowserArgs);
    v("parent", c.parent);
    v("proxyUrl", c.proxyUrl);
    v("dataDirectory", c.dataDirectory);
    v("dataStoreIdentifier", c.dataStoreIdentifier);
    v("activityName", c.activityName);
    v("createdByActivityName", c.createdByActivityName);
    v("requestedBySceneIdentifier", c.requestedBySceneIdentifier);
    v("devtools", c.devtools);
    v("backgroundColor", c.backgroundColor);
    v("backgroundThrottling", c.backgroundThrottling);
    v("windowEffects", c.windowEffects);
    v("preventOverflow", c.preventOverflow);
    v("trafficLightPosition", c.trafficLightPosition);
}

template <class T>
json to_json_value(const T& value) {
    return json(value);
}
template <class T>
json to_json_value(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

Result<WindowConfig> WindowConfig::from_json(const json& value) {
    if (!value.is_object()) return make_error("a window configuration must be a JSON object");
    WindowConfig config;
    FieldReader reader(value);
    // For {"width": 1024, "theme": null} width becomes 1024.0, theme stays empty and height keeps
    // its default of 600.
    visit_fields(config, [&](const char* name, auto& field) { reader.read(name, field); });
    if (!reader.error().empty()) return make_error(reader.error());
    return config;
}

json WindowConfig::to_json() const {
    json out = json::object();
    // visit_fields() needs a mutable record, and this method is const.
    WindowConfig copy = *this;
    visit_fields(copy, [&](const char* name, auto& field) {
        json value = to_json_value(field);
        // No key is written for an empty optional; from_json() reads the missing key back as
        // empty.
        if (!value.is_null()) out[name] = std::move(value);
    });
    return out;
}

const nlohmann::json* AppConfig::plugin_settings(std::string_view service) const {
    // The map's transparent std::less<> lets a string_view be looked up without building a string.
    // The pointer returned leads into the map, so it holds only while that entry exists.
    auto it = plugins.find(service);
    return it == plugins.end() ? nullptr : &it->second;
}

}  // namespace bw::shell
