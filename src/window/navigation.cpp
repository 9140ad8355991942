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

bool same_origin_text(const std::string& a, const std::string& b) {
    auto left = url::parse(a);
    auto right = url::parse(b);
    return left && right && url::same_origin(*left, *right);
}

// The main frame's document is about to be replaced: it stays on the hosted
// origin, or follows its own document's navigation (a sign-in through an
// identity provider), never one that a frame of another origin started.
NavigationAction decide_main_frame(const platform::FrameFacts& facts, const url::Url& target,
                                   const NavigationRules& rules) {
    if (url::same_origin(target, rules.hosted) || listed(rules.own_schemes, target.scheme) ||
        engine_scheme(target.scheme)) {
        return NavigationAction::stay;
    }
    if (!facts.initiator.empty() && same_origin_text(facts.initiator, facts.main_document))
        return NavigationAction::stay;
    return NavigationAction::refuse;
}

}  // namespace

bool from_home(const std::string& initiator, const NavigationRules& rules) {
    auto origin = url::parse(initiator);
    return origin &&
           (url::same_origin(*origin, rules.hosted) || listed(rules.own_schemes, origin->scheme));
}

NavigationAction decide_navigation(const platform::NavigationRequest& request,
                                   const platform::FrameFacts& facts,
                                   const NavigationRules& rules) {
    auto target = url::parse(request.url);
    if (!target)
        return NavigationAction::refuse;
    if (facts.main_frame)
        return decide_main_frame(facts, *target, rules);
    // Local files stay out of reach of a page: a link to one would open it in
    // whatever program the desktop picks.
    if (target->scheme == "file")
        return NavigationAction::refuse;
    const bool home = from_home(facts.initiator, rules);
    // Nothing leaves the window, and no window opens, unless the user asked:
    // a page that could would flood the desktop with programs.
    if (listed(rules.deep_link_schemes, target->scheme)) {
        return request.user_started && home ? NavigationAction::deep_link
                                            : NavigationAction::refuse;
    }
    const bool at_home =
        url::same_origin(*target, rules.hosted) || listed(rules.own_schemes, target->scheme);
    const bool web = web_scheme(target->scheme);
    if (request.new_window) {
        if (!request.user_started)
            return NavigationAction::refuse;
        if (!home)
            return web && facts.link ? NavigationAction::open_outside : NavigationAction::refuse;
        if (url::same_origin(*target, rules.hosted))
            return NavigationAction::pop_out;
        if (at_home)
            return NavigationAction::load_here;
        if (web || listed(rules.external_schemes, target->scheme))
            return NavigationAction::open_outside;
        return engine_scheme(target->scheme) ? NavigationAction::refuse
                                             : NavigationAction::refuse_scheme;
    }
    if (at_home || engine_scheme(target->scheme))
        return NavigationAction::stay;
    if (request.user_started) {
        if (web)
            return NavigationAction::open_outside;
        return home && listed(rules.external_schemes, target->scheme)
                   ? NavigationAction::open_outside
                   : NavigationAction::refuse_scheme;
    }
    return web ? NavigationAction::stay : NavigationAction::refuse;
}

}  // namespace bw::window
