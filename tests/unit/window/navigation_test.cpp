#include "window/navigation.hpp"

#include <gtest/gtest.h>

namespace bw::window {
namespace {

NavigationRules rules() {
    NavigationRules r;
    r.hosted = *url::parse("https://app.brindlewick.test/");
    r.own_schemes = {"brindlewick-asset"};
    r.deep_link_schemes = {"brindlewick"};
    return r;
}

struct Case {
    const char* url;
    bool user_started;
    bool new_window;
    NavigationAction expected;
};

TEST(Navigation, decisions_by_origin_scheme_and_who_started_it) {
    using A = NavigationAction;
    const Case cases[] = {
        // The hosted origin stays, however it is reached; a new window to it
        // opens beside the app, one to the shell's own pages in place.
        {"https://app.brindlewick.test/inbox", true, false, A::stay},
        {"https://app.brindlewick.test:443/x?y#z", false, false, A::stay},
        {"https://APP.brindlewick.test/", true, true, A::pop_out},
        {"brindlewick-asset://localhost/index.html", true, true, A::load_here},
        // Another port, scheme or host is another origin.
        {"https://app.brindlewick.test:8443/", true, false, A::open_outside},
        {"http://app.brindlewick.test/", true, false, A::open_outside},
        {"https://evil.test/", true, false, A::open_outside},
        {"https://evil.test/", true, true, A::open_outside},
        // A window nobody asked for opens nowhere.
        {"https://evil.test/", false, true, A::refuse},
        {"https://app.brindlewick.test/", false, true, A::refuse},
        // Redirects, scripts and forms stay on web addresses: a sign-in through
        // an identity provider and back.
        {"https://id.provider.test/authorize?client=app", false, false, A::stay},
        {"http://id.provider.test/", false, false, A::stay},
        // Other programs' schemes only when the user asked.
        {"mailto:someone@example.com", true, false, A::open_outside},
        {"tel:+441234567", true, true, A::open_outside},
        {"mailto:someone@example.com", false, false, A::refuse},
        {"steam://run/1", false, false, A::refuse},
        // Deep links reach the deep-link service when asked for, in any case.
        {"brindlewick://open/1", true, false, A::deep_link},
        {"BRINDLEWICK://open/2", true, true, A::deep_link},
        {"brindlewick://open/3", false, false, A::refuse},
        // The shell's own pages and the engine's own documents stay.
        {"brindlewick-asset://localhost/", true, false, A::stay},
        {"about:blank", false, false, A::stay},
        {"about:blank", true, true, A::refuse},
        // Local files never; nor what does not parse.
        {"file:///etc/passwd", true, false, A::refuse},
        {"file:///home/user/x.desktop", true, true, A::refuse},
        {"not a url", true, false, A::refuse},
    };
    for (const Case& c : cases) {
        platform::NavigationRequest request{c.url, c.user_started, c.new_window};
        EXPECT_EQ(decide_navigation(request, rules()), c.expected)
            << c.url << " user_started=" << c.user_started << " new_window=" << c.new_window;
    }
}

}  // namespace
}  // namespace bw::window
