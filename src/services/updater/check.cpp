/*
 * Runs an update check from the page's arguments to the answer sent back. The options are read and
 * validated first; the check then fills the placeholders in each endpoint's address, requests them
 * in order and stops at the first readable manifest. From that manifest it picks the package for
 * this platform and compares versions, and the outcome is an update, nothing, or an error. The key
 * helpers must agree with each other, since one chooses the package and another records which keys
 * that choice stands for.
 */
#include "services/updater/check.hpp"

#include <cstdio>

#include "support/url.hpp"

namespace bw::updater {
namespace {

// The search resumes after the inserted text, so a value that contains its own placeholder does
// not loop. The text searched for must not be empty, or the loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string key_list(const std::vector<std::string>& keys) {
    std::string text = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += "\"" + keys[i] + "\"";
    }
    return text + "]";
}

}  // namespace

Result<CheckOptions> read_check_options(const shell::Args& args) {
    CheckOptions options;

    auto headers = args.optional<shell::Json>("headers");
    if (!headers)
        return headers.error();
    // There are two layers here: the outer result fails on a bad argument, the inner optional is
    // empty when the argument was left out. The other options are read the same way.
    if (*headers) {
        const shell::Json& list = **headers;
        const auto not_pairs = [&] {
            return args.invalid("headers", "expected an array of [name, value] string pairs");
        };
        if (!list.is_array())
            return not_pairs();
        for (const shell::Json& pair : list) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string()) {
                return not_pairs();
            }
            auto name = pair[0].get<std::string>();
            auto value = pair[1].get<std::string>();
            if (!http::valid_header_name(name)) {
                return make_error(std::string(http::invalid_header_name));
            }
            if (!http::valid_header_value(value)) {
                return make_error(std::string(http::invalid_header_value));
            }
            options.headers.emplace_back(std::move(name), std::move(value));
        }
    }

    auto timeout = args.optional<std::uint64_t>("timeout");
    if (!timeout)
        return timeout.error();
    if (*timeout) {
        // A larger count would become negative in the signed type of the duration, so it is capped
        // at the longest one that can be held.
        const std::uint64_t limit = std::chrono::milliseconds::max().count();
        options.timeout = std::chrono::milliseconds(
            static_cast<std::chrono::milliseconds::rep>(std::min(**timeout, limit)));
    }

    auto proxy = args.optional<std::string>("proxy");
    if (!proxy)
        return proxy.error();
    if (*proxy) {
        auto parsed = url::parse(**proxy);
        if (!parsed)
            return parsed.error();
        options.proxy = parsed->text;
    }

    auto target = args.optional<std::string>("target");
    if (!target)
        return target.error();
    options.target = std::move(*target);

    auto downgrades = args.optional<bool>("allowDowngrades");
    if (!downgrades)
        return downgrades.error();
    options.allow_downgrades = downgrades->value_or(false);
    return options;
}

// Decided at compile time, so a 32-bit x86 build answers "x86" even on a 64-bit processor.
Result<std::string> build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return std::string("x86_64");
#elif defined(__i386__) || defined(_M_IX86)
    return std::string("x86");
#elif defined(__aarch64__) || defined(_M_ARM64)
    return std::string("aarch64");
#elif defined(__arm__) || defined(_M_ARM)
    return std::string("arm");
#else
    return make_error(
        "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or "
        "`aarch64`.");
#endif
}

// "1.2.0+5" becomes "1.2.0%2B5"; a bare "+" in a query is commonly read as a space. Bytes from
// 0x80 up pass through unchanged.
std::string encode_version(std::string_view version) {
    std::string encoded;
    for (const char c : version) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '+') {
            // Room for the percent sign, two hex digits and the terminating null.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            encoded += escape;
        } else {
            encoded += c;
        }
    }
    return encoded;
}

std::string fill_endpoint(std::string_view endpoint, const TemplateValues& values) {
    std::string text(endpoint);
    replace_all(text, "%7B%7Bcurrent_version%7D%7D", values.current_version);
    replace_all(text, "%7B%7Btarget%7D%7D", values.target);
    replace_all(text, "%7B%7Barch%7D%7D", values.arch);
    replace_all(text, "%7B%7Bbundle_type%7D%7D", values.bundle_type);
    replace_all(text, "{{current_version}}", values.current_version);
    replace_all(text, "{{target}}", values.target);
    replace_all(text, "{{arch}}", values.arch);
    replace_all(text, "{{bundle_type}}", values.bundle_type);
    return text;
}

// With downgrades allowed, a differing version is enough, so 1.0.0 is wanted over 1.2.0. Otherwise
// the offer must be strictly newer, and an equal version is not wanted either way.
bool update_wanted(const semver::Version& offered, const semver::Version& current,
                   bool allow_downgrades) {
    if (allow_downgrades)
        return !(offered == current);
    return semver::compare(offered, current) > 0;
}

std::vector<std::string> platform_keys(const std::string& target, const std::string& arch,
                                       const std::string& bundle_type, bool target_given) {
    if (target_given)
        return {target};
    // The more specific key comes first, as in "linux-x86_64-app" before "linux-x86_64", because
    // the lookups stop at the first match.
    return {target + "-" + arch + "-" + bundle_type, target + "-" + arch};
}

Result<PlatformEntry> select_platform(const Manifest& manifest,
                                      const std::vector<std::string>& keys, bool target_given) {
    // A manifest without a platforms map must carry its single entry, which is dereferenced here
    // unchecked.
    if (!manifest.platforms)
        return *manifest.entry;
    for (const std::string& key : keys) {
        const auto found = manifest.platforms->find(key);
        if (found != manifest.platforms->end())
            return found->second;
    }
    if (target_given) {
        // Needs at least one key, which platform_keys provides.
        return make_error("the platform `" + keys.front() +
                          "` was not found in the response `platforms` object");
    }
    return make_error("None of the fallback platforms `" + key_list(keys) +
                      "` were found in the response `platforms` object");
}

std::vector<std::string> offered_platform_keys(const Manifest& manifest,
                                               const std::vector<std::string>& keys) {
    if (!manifest.platforms)
        return keys;
    // Scans in the same order as select_platform, so the key returned belongs to the entry chosen
    // there. The empty list below is not reached from check, which has already failed by then if
    // no key matches.
    for (const std::string& key : keys) {
        if (manifest.platforms->contains(key))
            return {key};
    }
    return {};
}

Result<std::optional<Update>> check(const CheckEnvironment& environment,
                                    const CheckOptions& options) {
    if (environment.endpoints.empty())
        return make_error(std::string(no_endpoints));
    // The bundle and the architecture are settled before any request, so an installation that
    // cannot be updated fails without touching the network.
    auto bundle = environment.bundle_path();
    if (!bundle)
        return bundle.error();
    auto arch = environment.arch();
    if (!arch)
        return arch.error();

    // The default goes into a copy. The update keeps the caller's own headers, without the added
    // Accept.
    http::HeaderList headers = options.headers;
    if (!http::has_header(headers, "Accept"))
        headers.emplace_back("Accept", "application/json");

    const std::string target = options.target.value_or(environment.default_target);
    const TemplateValues values{encode_version(environment.current_version.to_string()), target,
                                *arch, environment.bundle_type};

    // Holds the latest request or manifest failure while further endpoints are tried. It is
    // returned only if none of them gives a manifest or answers 204.
    std::optional<Error> remembered;
    std::optional<Manifest> manifest;
    RawJson raw;
    for (const std::string& endpoint : environment.endpoints) {
        // An address that does not parse ends the whole check, even if later endpoints are fine.
        auto address = url::parse(fill_endpoint(endpoint, values));
        if (!address)
            return address.error();

        http::Request request;
        request.url = address->text;
        request.headers = headers;
        // Applies to each request separately, so several slow endpoints can take a multiple of it.
        request.timeout = options.timeout;
        request.proxy = options.proxy;
        // As for downloads: a feed that stops sending would otherwise hold a
        // worker thread for as long as the shell runs.
        request.stall_limit = std::chrono::seconds(30);
        http::Hooks hooks;
        hooks.cancelled = environment.cancelled;
        auto response = http::get(request, hooks);
        if (!response) {
            remembered = response.error();
            continue;
        }
        // "No content" is a definite answer that there is no update: later endpoints are not asked
        // and an earlier failure is dropped.
        if (response->status == 204)
            return std::optional<Update>();
        // Other statuses outside 200 to 299 move on without being remembered. If every endpoint
        // answers 500, the error is the general one about no valid release.
        if (response->status < 200 || response->status > 299)
            continue;

        // A body that is not JSON ends the check, whereas JSON that is not a usable manifest only
        // moves on to the next endpoint.
        auto json = parse_json(response->body);
        if (!json)
            return json.error();
        auto read = read_manifest(*json);
        if (!read) {
            remembered = read.error();
            continue;
        }
        // Without this, a failure from an earlier endpoint would be returned below despite this
        // success.
        remembered.reset();
        manifest = std::move(*read);
        raw = std::move(*json);
        break;
    }
    if (remembered)
        return *remembered;
    if (!manifest)
        return make_error(std::string(no_valid_release));

    const bool wanted =
        update_wanted(manifest->version, environment.current_version, options.allow_downgrades);
    const bool target_given = options.target.has_value();
    const std::vector<std::string> keys =
        platform_keys(target, *arch, environment.bundle_type, target_given);
    // Comes before the version decision takes effect, so a manifest that lacks this platform is an
    // error even when its version is not wanted.
    auto entry = select_platform(*manifest, keys, target_given);
    if (!entry)
        return entry.error();
    if (!wanted)
        return std::optional<Update>();

    Update update;
    update.version = manifest->version;
    update.current_version = environment.current_version;
    update.date = manifest->pub_date;
    update.notes = manifest->notes;
    update.raw_json = std::move(raw);
    update.download_url = std::move(entry->url);
    update.signature = std::move(entry->signature);
    update.platform_keys = offered_platform_keys(*manifest, keys);
    update.headers = options.headers;
    update.proxy = options.proxy;
    update.bundle_path = std::move(*bundle);
    return std::optional<Update>(std::move(update));
}

Result<RawJson> check_result(std::uint32_t rid, const Update& update) {
    RawJson date = nullptr;
    // A missing date stays null, but one that cannot be formatted fails the whole answer.
    if (update.date) {
        auto text = rfc3339::format(*update.date);
        if (!text)
            return make_error("Failed to format date");
        date = *text;
    }
    RawJson result = RawJson::object();
    result["rid"] = rid;
    result["currentVersion"] = update.current_version.to_string();
    result["version"] = update.version.to_string();
    result["date"] = std::move(date);
    // Missing notes are sent as null, so the page finds the key either way.
    result["body"] = update.notes ? RawJson(*update.notes) : RawJson(nullptr);
    result["rawJson"] = update.raw_json;
    return result;
}

}  // namespace bw::updater
