#pragma once

// Where a navigation of the main window's page goes: the hosted origin stays
// in the window, other sites go to the desktop's handler for them.

#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/url.hpp"

namespace bw::window {

enum class NavigationAction {
    // The web view goes on with it.
    stay,
    // Loaded in the window itself, in place of a new window.
    load_here,
    // Opened in a window of the shell's own beside the app, whose page and
    // its opener can reach each other.
    pop_out,
    // Handed to the desktop's handler for the address; the window stays.
    open_outside,
    // Delivered to the deep-link service as if the system had opened it.
    deep_link,
    // Dropped without a word.
    refuse,
};

struct NavigationRules {
    url::Url hosted;
    // Schemes of the shell's own local pages.
    std::vector<std::string> own_schemes;
    // The deep-link service's schemes, in lower case.
    std::vector<std::string> deep_link_schemes;
};

// A new window, or a link the user activated, to another origin leaves the
// window; redirects, scripts and forms that the user did not start by a link
// stay on web addresses (a sign-in through an identity provider and back).
// Addresses of other kinds, and new windows, only when the user asked. A new
// window of the hosted origin opens beside the app; one of the shell's own
// pages loads in place.
NavigationAction decide_navigation(const platform::NavigationRequest& request,
                                   const NavigationRules& rules);

}  // namespace bw::window
