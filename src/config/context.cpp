/*
 * Turns the values fixed at build time into the context the shell runs with. build_context checks
 * the hosted address, fills the configuration record through app_config, then adds the parsed
 * version, the icon's pixels and resolve_page as the source of assets, returning an error at the
 * first check that fails. build_context_on_thread runs such a factory on a separate thread with a
 * chosen stack size and blocks until it is done.
 */
#include "config/context.hpp"

#include <pthread.h>

#include <optional>

#include "config/build_settings.hpp"
#include "config/embedded_pages.hpp"
#include "support/url.hpp"

namespace bw::embedded {
extern const unsigned char default_window_icon_rgba[];
extern const std::size_t default_window_icon_rgba_size;
}  // namespace bw::embedded

namespace bw::config {

BuildSettings BuildSettings::from_build() {
    // The version is read from a default-constructed BuildSettings, so the member's initializer in
    // the header is the one place that sets it.
    return {build::hosted_url,
            {build::update_endpoints.begin(), build::update_endpoints.end()},
            build::update_pubkey,
            BuildSettings{}.version};
}

shell::WindowConfig main_window_config(const std::string& hosted_url) {
    shell::WindowConfig window;
    window.label = "main";
    window.url = hosted_url;
    window.title = "Brindlewick";
    window.width = 1200;
    window.height = 820;
    window.minWidth = 900;
    window.minHeight = 600;
    window.center = true;
    return window;
}

shell::AppConfig app_config(const BuildSettings& settings) {
    shell::AppConfig config;
    config.product_name = "Brindlewick";
    config.version = settings.version;
    config.identifier = "com.brindlewick.desktop";
    // The list must not be empty: build_context writes to windows.front() afterwards.
    config.windows = {main_window_config(settings.hosted_url)};
    config.freeze_prototype = false;
    config.with_global_api = false;
    config.pattern = "brownfield";
    config.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                              "icons/icon.icns", "icons/icon.ico"};
    config.packaging.minimum_system_version = "10.13";
    config.packaging.url_schemes = {"brindlewick"};
    // The same scheme stands in packaging.url_schemes above; change both together.
    config.plugins["deep-link"] = {{"desktop", {{"schemes", {"brindlewick"}}}}};
    config.plugins["updater"] = {{"endpoints", settings.update_endpoints},
                                 {"pubkey", settings.update_pubkey}};
    return config;
}

Result<shell::Context> build_context(const BuildSettings& settings) {
    auto hosted = url::parse(settings.hosted_url);
    if (!hosted)
        return make_error("the hosted page's address does not parse: " + hosted.error().message);
    if (hosted->path != "/")
        return make_error("the hosted page's address must have the path \"/\"");

    shell::Context context;
    context.config = app_config(settings);
    // Replaces the text app_config copied from the settings with the address as the parser wrote
    // it.
    context.config.windows.front().url = hosted->text;

    auto version = semver::Version::parse(context.config.version);
    if (!version)
        return make_error("the version does not parse: " + version.error().message);
    context.package = {context.config.product_name, std::move(*version), "Brindlewick",
                       "Brindlewick desktop", "brindlewick-desktop"};

    context.default_window_icon.width = 32;
    context.default_window_icon.height = 32;
    context.default_window_icon.rgba.assign(
        embedded::default_window_icon_rgba,
        embedded::default_window_icon_rgba + embedded::default_window_icon_rgba_size);
    // Four bytes a pixel make 32 * 32 * 4 = 4096 bytes; an embedded icon of another size fails the
    // whole context.
    if (context.default_window_icon.rgba.size() != 32 * 32 * 4) {
        return make_error("the default window icon must be 32 by 32 RGBA pixels");
    }
    context.assets = resolve_page;
    return context;
}

namespace {

// Shared between the two threads. The pointers borrow the caller's arguments, which stay valid
// because build_context_on_thread joins before it returns; result is empty until the factory has
// returned.
struct ContextJob {
    const ContextFactory* factory;
    const BuildSettings* settings;
    std::optional<Result<shell::Context>> result;
};

}  // namespace

// The outer Result tells whether the thread could be made, the inner one whether the factory
// succeeded, so a caller checks both before using the context.
Result<Result<shell::Context>> build_context_on_thread(const ContextFactory& factory,
                                                       const BuildSettings& settings,
                                                       std::size_t stack_size) {
    const Error no_thread{"unable to create thread with 8MiB stack"};
    ContextJob job{&factory, &settings, std::nullopt};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return no_thread;
    pthread_t thread;
    // A refused stack size skips pthread_create through the &&. The lambda captures nothing, as a
    // plain function pointer requires, and gets its work through &job.
    const bool created = pthread_attr_setstacksize(&attributes, stack_size) == 0 &&
                         pthread_create(
                             &thread, &attributes,
                             [](void* data) -> void* {
                                 auto* work = static_cast<ContextJob*>(data);
                                 work->result.emplace((*work->factory)(*work->settings));
                                 return nullptr;
                             },
                             &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!created)
        return no_thread;
    // The join has to come before job.result is read: it waits for the other thread's write and
    // makes it visible here.
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

}  // namespace bw::config
