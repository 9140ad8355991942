#include "window/navigation.hpp"

#include <algorithm>

namespace bw::window {
namespace {

bool listed(const std::vector<std::string>& schemes, const std::string& scheme) {
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

bool web_scheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https";
}

// Documents the engine makes without a server: blank pages, frames' sources.
bool engine_scheme(const std::string& scheme) {
    return scheme == "about" || scheme == "data" || scheme == "blob";
}

}  // namespace

NavigationAction decide_navigation(const platform::NavigationRequest& request,
                                   const NavigationRules& rules) {
    auto target = url::parse(request.url);
    if (!target)
        return NavigationAction::refuse;
    // Local files stay out of reach of a page: a link to one would open it in
    // whatever program the desktop picks.
    if (target->scheme == "file")
        return NavigationAction::refuse;
    // Nothing leaves the window, and no window opens, unless the user asked:
    // a page that could would flood the desktop with programs.
    if (listed(rules.deep_link_schemes, target->scheme)) {
        return request.user_started ? NavigationAction::deep_link : NavigationAction::refuse;
    }
    const bool at_home =
        url::same_origin(*target, rules.hosted) || listed(rules.own_schemes, target->scheme);
    if (request.new_window) {
        if (!request.user_started)
            return NavigationAction::refuse;
        if (url::same_origin(*target, rules.hosted))
            return NavigationAction::pop_out;
        if (at_home)
            return NavigationAction::load_here;
        return engine_scheme(target->scheme) ? NavigationAction::refuse
                                             : NavigationAction::open_outside;
    }
    if (at_home || engine_scheme(target->scheme))
        return NavigationAction::stay;
    if (request.user_started)
        return NavigationAction::open_outside;
    return web_scheme(target->scheme) ? NavigationAction::stay : NavigationAction::refuse;
}

}  // namespace bw::window
