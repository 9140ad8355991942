#pragma once

// The shapes of the application's built-in configuration: the record the
// builder is given, its window entries and the package information. The
// values themselves live in src/config.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "support/result.hpp"
#include "support/semver.hpp"

namespace bw::shell {

// One window's settings. Field names are those of the JSON form.
struct WindowConfig {
    std::string label = "main";
    bool create = true;
    // An external address, or empty for the shell's own local pages.
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> minWidth, minHeight, maxWidth, maxHeight, x, y;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool visible = true, focus = true, focusable = true, decorations = true, shadow = true;
    bool dragDropEnabled = true, allowLinkPreview = true, generalAutofillEnabled = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool alwaysOnTop = false, alwaysOnBottom = false, visibleOnAllWorkspaces = false;
    bool contentProtected = false, skipTaskbar = false, hiddenTitle = false;
    bool acceptFirstMouse = false, incognito = false, zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false, useHttpsScheme = false, javascriptDisabled = false;
    bool disableInputAccessoryView = false;
    std::string titleBarStyle = "Visible";
    std::optional<std::string> theme, scrollBarStyle, userAgent, windowClassname,
        tabbingIdentifier, additionalBrowserArgs, parent, proxyUrl, dataDirectory,
        dataStoreIdentifier, activityName, createdByActivityName, requestedBySceneIdentifier;
    std::optional<nlohmann::json> devtools, backgroundColor, backgroundThrottling, windowEffects,
        preventOverflow, trafficLightPosition;

    bool operator==(const WindowConfig&) const = default;

    // Reads the JSON form; a field left out takes its default. A field of the
    // wrong type is an error naming the field.
    static Result<WindowConfig> from_json(const nlohmann::json& value);
    nlohmann::json to_json() const;
};

struct PackageInfo {
    std::string name;
    semver::Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct PackagingConfig {
    std::vector<std::string> icons;
    std::string minimum_system_version;
    std::vector<std::string> url_schemes;
};

// The read-only configuration record.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    bool freeze_prototype = false;
    bool with_global_api = false;
    std::string pattern = "brownfield";
    PackagingConfig packaging;
    // Service settings by service name.
    std::map<std::string, nlohmann::json, std::less<>> plugins;

    // A service's settings entry, or nothing when it has none.
    const nlohmann::json* plugin_settings(std::string_view service) const;
};

// Decompressed bytes of an embedded local page, or nothing for an unknown path.
using AssetLookup = std::function<std::optional<std::string>(std::string_view path)>;

// Everything built into the executable, assembled once at start-up.
struct Context {
    AppConfig config;
    PackageInfo package;
    platform::RgbaImage default_window_icon;
    AssetLookup assets;
};

}  // namespace bw::shell
