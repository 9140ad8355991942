/*
 * Picks the links with a configured scheme out of a launch's arguments and posts them to the
 * application as one opened run event.
 */
#include "shell/open_urls.hpp"

#include <algorithm>
#include <cctype>

#include "shell/app.hpp"
#include "support/url.hpp"
#include "support/utf8.hpp"

namespace bw::shell {
namespace {

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::vector<std::string> desktop_schemes(const AppConfig& config) {
    std::vector<std::string> schemes;
    const auto settings = config.plugins.find("deep-link");
    if (settings == config.plugins.end())
        return schemes;
    const Json::json_pointer pointer("/desktop/schemes");
    // The contains test must come first, since at throws when the path does not exist.
    if (!settings->second.contains(pointer) || !settings->second.at(pointer).is_array()) {
        return schemes;
    }
    for (const Json& scheme : settings->second.at(pointer)) {
        if (scheme.is_string())
            schemes.push_back(lower(scheme.get<std::string>()));
    }
    return schemes;
}

std::vector<std::string> url_batch(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& schemes) {
    std::vector<std::string> batch;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // A URL's text travels on as JSON, which holds UTF-8 only.
        auto parsed = url::parse(utf8::make_valid(arguments[i]));
        if (!parsed)
            continue;
        // The comparison is exact and relies on lower-case entries, as desktop_schemes gives them;
        // an empty list lets nothing through.
        if (std::find(schemes.begin(), schemes.end(), parsed->scheme) == schemes.end())
            continue;
        batch.push_back(parsed->text);
    }
    return batch;
}

void open_urls(App& app, const std::vector<std::string>& arguments) {
    auto batch = url_batch(arguments, desktop_schemes(app.config()));
    if (batch.empty())
        return;
    // The task holds `app` by reference, so the application must outlive it; mutable lets the
    // batch be moved on into the event.
    app.post([&app, batch = std::move(batch)]() mutable {
        app.emit_run_event({RunEvent::Kind::opened, {}, 0, std::move(batch)});
    });
}

}  // namespace bw::shell
