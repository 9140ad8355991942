/*
 * Answers the page's updater commands and keeps what passes between them. A check stores the
 * update it found in the web view's resource table and answers with its id; a download takes that
 * id and either installs the package at once or stores the bytes under a second id, which an
 * install takes along with the first. Arguments are read before work is spawned, and the spawned
 * tasks hold copies and shared pointers, not the service itself. The settings and the bundle path
 * come from init, so it has to run before the first command.
 */
#include "services/updater/updater_service.hpp"

#include "bridge/shell_bridge.hpp"
#include "services/updater/bundle_path.hpp"
#include "services/updater/check.hpp"
#include "services/updater/http_client.hpp"
#include "services/updater/update_download.hpp"
#include "shell/app.hpp"
#include "support/url.hpp"

namespace bw::updater {
namespace {

Error settings_error(const std::string& reason) {
    return make_error("failed to initialise the updater: invalid settings in plugins.updater: " +
                      reason);
}

}  // namespace

void InstalledVersion::set(semver::Version version) {
    const std::lock_guard lock(m_mutex);
    m_version = std::move(version);
}

// Gives a copy made under the lock, so the caller can go on using it while an install finishing
// elsewhere calls set. Empty until the first set.
std::optional<semver::Version> InstalledVersion::get() const {
    const std::lock_guard lock(m_mutex);
    return m_version;
}

// Stops at the first bad value, so one bad endpoint rejects the whole section. A missing or null
// `endpoints` leaves the list empty and is no error, while `pubkey` has to be present and a
// string.
Result<UpdaterSettings> UpdaterSettings::from_json(const nlohmann::json* section) {
    if (!section || !section->is_object())
        return settings_error("expected an object");
    UpdaterSettings settings;

    const auto endpoints = section->find("endpoints");
    if (endpoints != section->end() && !endpoints->is_null()) {
        if (!endpoints->is_array())
            return settings_error("`endpoints` must be a list of URLs");
        for (const nlohmann::json& endpoint : *endpoints) {
            if (!endpoint.is_string())
                return settings_error("`endpoints` must be a list of URLs");
            const auto text = endpoint.get<std::string>();
            auto parsed = url::parse(text);
            if (!parsed)
                return settings_error(parsed.error().message);
            if (parsed->scheme != "https") {
                return settings_error(
                    "The configured updater endpoint must use a secure protocol like `https`.");
            }
            // The text as configured: its placeholders are filled in at each check.
            settings.endpoints.push_back(text);
        }
    }

    const auto pubkey = section->find("pubkey");
    if (pubkey == section->end() || !pubkey->is_string()) {
        return settings_error("`pubkey` must be a string");
    }
    settings.pubkey = pubkey->get<std::string>();
    return settings;
}

// Fails only for bad settings. A bundle path that cannot be found is kept as an error and does not
// stop the start; it comes out later, through the callback that check builds.
Result<void> UpdaterService::init(shell::App& app) {
    auto settings = UpdaterSettings::from_json(app.config().plugin_settings(service_name));
    if (!settings)
        return settings.error();
    m_settings = std::move(*settings);
    m_bundle_path = running_bundle_path();
    return success();
}

// True means the command was taken, not that it worked: its failures go to the page through
// call.respond. False leaves the call unanswered.
bool UpdaterService::handle_command(shell::App& app, shell::Invocation& call) {
    if (call.command == "check") {
        check(app, call);
        return true;
    }
    if (call.command == "download" || call.command == "download_and_install") {
        download(app, call, call.command == "download_and_install");
        return true;
    }
    if (call.command == "install") {
        install(app, call);
        return true;
    }
    return false;
}

void UpdaterService::on_run_event(shell::App&, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::exit)
        m_ending->store(true);
}

void UpdaterService::check(shell::App& app, shell::Invocation& call) {
    auto options = read_check_options(shell::Args(call));
    if (!options)
        return call.respond(shell::InvokeResponse::fail(options.error().message));
    auto parts = bridge::bridge_parts(app);
    if (!parts) {
        return call.respond(shell::InvokeResponse::fail("the updater needs the page bridge"));
    }
    // The table is taken now: should the web view go while the check runs, the
    // handle goes with its table rather than into a new table nobody holds.
    std::shared_ptr<bridge::ResourceTable> table = parts->resources.for_webview(call.webview_label);

    CheckEnvironment environment;
    environment.endpoints = m_settings.endpoints;
    // After an install the feed is compared with what is installed now, so
    // that the same update is not offered again.
    environment.current_version = m_installed->get().value_or(app.package_info().version);
    // A callback and not a value, so that an unknown bundle path becomes an error only where the
    // path is asked for.
    environment.bundle_path = [bundle = m_bundle_path]() -> Result<std::filesystem::path> {
        if (!bundle)
            return make_error(std::string(bundle_path_error));
        return *bundle;
    };
    // A bare pointer: the task below also captures m_ending, though it never names it, to keep the
    // flag alive while the environment points at it.
    environment.cancelled = m_ending.get();

    app.runtime().spawn([environment = std::move(environment), options = std::move(*options),
                         table = std::move(table), ending = m_ending, respond = call.respond] {
        // Qualified, because plain `check` would find the member function here.
        auto found = updater::check(environment, options);
        if (!found)
            return respond(shell::InvokeResponse::fail(found.error().message));
        // No update is a success with null, so the page can tell it from a failed check.
        if (!*found)
            return respond(shell::InvokeResponse::ok(nullptr));
        // Built before the update is moved into its handle, since it must still be whole here. The
        // 0 only fills the id until the table gives the real one, and a failure at this point
        // leaves nothing in the table.
        auto answer = check_result(0, **found);
        if (!answer)
            return respond(shell::InvokeResponse::fail(answer.error().message));
        (*answer)["rid"] = table->add(std::make_shared<UpdateHandle>(std::move(**found)));
        // The replace handler turns invalid UTF-8 in the answer into U+FFFD; the default one would
        // throw inside the task.
        respond(shell::InvokeResponse::ok_raw_json(
            answer->dump(-1, ' ', false, RawJson::error_handler_t::replace)));
    });
}

// Serves both download commands: `then_install` decides whether the package is installed at once
// or kept for a later install call. The id, options and channel are resolved before the task
// starts, so a bad call is answered without a download.
void UpdaterService::download(shell::App& app, shell::Invocation& call, bool then_install) {
    shell::Args args(call);
    auto rid = args.required<std::uint32_t>("rid");
    if (!rid)
        return call.respond(shell::InvokeResponse::fail(rid.error().message));
    auto options = read_download_options(args);
    if (!options)
        return call.respond(shell::InvokeResponse::fail(options.error().message));
    auto parts = bridge::bridge_parts(app);
    if (!parts)
        return call.respond(shell::InvokeResponse::fail("the updater needs the page bridge"));
    auto channel = parts->channels.bind(call, "onEvent");
    if (!channel)
        return call.respond(shell::InvokeResponse::fail(channel.error().message));
    std::shared_ptr<bridge::ResourceTable> table = parts->resources.for_webview(call.webview_label);
    auto handle = table->get_as<UpdateHandle>(*rid);
    if (!handle)
        return call.respond(shell::InvokeResponse::fail(handle.error().message));

    // The update is copied out of its handle, so the page may close the id during the download
    // without affecting the task.
    app.runtime().spawn([update = (*handle)->update(), options = std::move(*options),
                         pubkey = m_settings.pubkey, channel = std::move(*channel),
                         table = std::move(table), installer = m_installer, ending = m_ending,
                         now_installed = m_installed, then_install, respond = call.respond] {
        auto send = [&channel](const nlohmann::json& event) { channel.send_json(event.dump()); };
        auto package = download_package(update, options, pubkey, send, ending.get());
        if (!package)
            return respond(shell::InvokeResponse::fail(package.error().message));
        if (then_install) {
            auto installed = installer->install(*package, update.bundle_path, origin_of(update));
            if (!installed)
                return respond(shell::InvokeResponse::fail(installed.error().message));
            now_installed->set(update.version);
            return respond(shell::InvokeResponse::ok(nullptr));
        }
        // The origin is stored with the bytes because the install call comes later, with ids the
        // page chose, and must pass on the offer this package came with.
        auto bytes_rid =
            table->add(std::make_shared<DownloadedBytes>(std::move(*package), origin_of(update)));
        respond(shell::InvokeResponse::ok(bytes_rid));
    });
}

void UpdaterService::install(shell::App& app, shell::Invocation& call) {
    shell::Args args(call);
    auto update_rid = args.required<std::uint32_t>("updateRid");
    if (!update_rid)
        return call.respond(shell::InvokeResponse::fail(update_rid.error().message));
    auto bytes_rid = args.required<std::uint32_t>("bytesRid");
    if (!bytes_rid)
        return call.respond(shell::InvokeResponse::fail(bytes_rid.error().message));
    auto parts = bridge::bridge_parts(app);
    if (!parts)
        return call.respond(shell::InvokeResponse::fail("the updater needs the page bridge"));
    std::shared_ptr<bridge::ResourceTable> table = parts->resources.for_webview(call.webview_label);
    auto handle = table->get_as<UpdateHandle>(*update_rid);
    if (!handle)
        return call.respond(shell::InvokeResponse::fail(handle.error().message));
    auto bytes = table->get_as<DownloadedBytes>(*bytes_rid);
    if (!bytes)
        return call.respond(shell::InvokeResponse::fail(bytes.error().message));

    // The task shares ownership of both resources, so they live until it ends even if the page
    // closes their ids first.
    app.runtime().spawn([handle = std::move(*handle), bytes = std::move(*bytes),
                         bytes_rid = *bytes_rid, table = std::move(table), installer = m_installer,
                         now_installed = m_installed, respond = call.respond] {
        // The package goes with the signature and offer it was verified
        // against, whichever update handle names the bundle.
        auto installed =
            installer->install(bytes->bytes(), handle->update().bundle_path, bytes->origin());
        // The bytes id is not closed on this path, so the page can try the install again without
        // another download.
        if (!installed)
            return respond(shell::InvokeResponse::fail(installed.error().message));
        now_installed->set(handle->update().version);
        // The page may have closed the id meanwhile; the install stands.
        static_cast<void>(table->close(bytes_rid));
        respond(shell::InvokeResponse::ok(nullptr));
    });
}

std::unique_ptr<shell::Service> make_updater_service() {
    return std::make_unique<UpdaterService>();
}

}  // namespace bw::updater
