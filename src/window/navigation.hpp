#pragma once

// Where a navigation of the main window's page goes: the hosted origin stays
// in the window, other sites go to the desktop's handler for them, and a frame
// of another origin acts for nobody.

#include <string>
#include <vector>

#include "platform/frames.hpp"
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
    // Dropped: a link to a scheme whose handler no page may start. Worth one
    // line on standard error.
    refuse_scheme,
};

struct NavigationRules {
    url::Url hosted;
    // Schemes of the shell's own local pages.
    std::vector<std::string> own_schemes;
    // The deep-link service's schemes, in lower case.
    std::vector<std::string> deep_link_schemes;
    // Schemes other than http and https whose desktop handler a user's link
    // of the hosted page may start, in lower case.
    std::vector<std::string> external_schemes = default_external_schemes();

    static std::vector<std::string> default_external_schemes() { return {"mailto", "tel"}; }
};

// True when `initiator` (an origin's text) is the hosted origin or one of the
// shell's own pages: the documents that may act for the user.
bool from_home(const std::string& initiator, const NavigationRules& rules);

// A new window, or a link the user activated, to another origin leaves the
// window; redirects, scripts and forms that the user did not start by a link
// stay on web addresses (a sign-in through an identity provider and back).
// Addresses of other kinds, and new windows, only when the user asked, and
// only from the hosted page's own documents: what a frame of another origin
// starts opens in the browser only when it is a user's click on a web link.
// A new window of the hosted origin opens beside the app; one of the shell's
// own pages loads in place. The main frame leaves the hosted origin only on a
// navigation that its own document started.
// Without facts (a backend that cannot tell frames apart) nothing is known
// to come from the hosted page.
NavigationAction decide_navigation(const platform::NavigationRequest& request,
                                   const platform::FrameFacts& facts, const NavigationRules& rules);

}  // namespace bw::window
