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

constexpr const char* home = "https://app.brindlewick.test";
constexpr const char* frame = "https://ads.evil.test";
constexpr const char* unknown = "";

struct Case {
    const char* url;
    bool user_started;
    bool new_window;
    const char* initiator;
    NavigationAction expected;
    bool link = true;
};

TEST(Navigation, decisions_by_origin_scheme_and_who_started_it) {
    using A = NavigationAction;
    const Case cases[] = {
        // The hosted origin stays, however it is reached; a new window to it
        // opens beside the app, one to the shell's own pages in place.
        {"https://app.brindlewick.test/inbox", true, false, home, A::stay},
        {"https://app.brindlewick.test:443/x?y#z", false, false, unknown, A::stay},
        {"https://APP.brindlewick.test/", true, true, home, A::pop_out},
        {"brindlewick-asset://localhost/index.html", true, true, home, A::load_here},
        // Another port, scheme or host is another origin.
        {"https://app.brindlewick.test:8443/", true, false, home, A::open_outside},
        {"http://app.brindlewick.test/", true, false, home, A::open_outside},
        {"https://evil.test/", true, false, home, A::open_outside},
        {"https://evil.test/", true, true, home, A::open_outside},
        // A window nobody asked for opens nowhere.
        {"https://evil.test/", false, true, home, A::refuse},
        {"https://app.brindlewick.test/", false, true, home, A::refuse},
        // Redirects, scripts and forms stay on web addresses: a sign-in through
        // an identity provider and back, or a frame loading its next page.
        {"https://id.provider.test/authorize?client=app", false, false, home, A::stay},
        {"http://id.provider.test/", false, false, frame, A::stay},
        // Other programs' schemes only when the user asked in the hosted page,
        // and only those that are allowed.
        {"mailto:someone@example.com", true, false, home, A::open_outside},
        {"tel:+441234567", true, true, home, A::open_outside},
        {"mailto:someone@example.com", false, false, home, A::refuse},
        {"steam://run/1", false, false, home, A::refuse},
        {"help:///proc/self/cwd", true, false, home, A::refuse_scheme},
        {"ghelp:///etc", true, true, home, A::refuse_scheme},
        {"smb://attacker.example/share", true, false, home, A::refuse_scheme},
        // A frame of another origin hands nothing to the desktop but a web
        // page the user clicked a link to.
        {"mailto:someone@example.com", true, false, frame, A::refuse_scheme},
        {"sftp://attacker.example/x", true, false, frame, A::refuse_scheme},
        {"help:///proc/self/cwd", true, false, unknown, A::refuse_scheme},
        {"https://evil.test/", true, false, frame, A::open_outside},
        {"https://evil.test/", true, true, frame, A::open_outside},
        {"https://evil.test/", true, true, frame, A::refuse, false},
        {"https://app.brindlewick.test/", true, true, frame, A::refuse, false},
        // Deep links reach the deep-link service when asked for in the hosted
        // page, in any case; from anywhere else never.
        {"brindlewick://open/1", true, false, home, A::deep_link},
        {"BRINDLEWICK://open/2", true, true, home, A::deep_link},
        {"brindlewick://open/3", false, false, home, A::refuse},
        {"brindlewick://auth/callback?token=ATTACKER", true, false, frame, A::refuse},
        {"brindlewick://auth/callback?token=ATTACKER", true, false, unknown, A::refuse},
        // The shell's own pages and the engine's own documents stay.
        {"brindlewick-asset://localhost/", true, false, home, A::stay},
        {"about:blank", false, false, frame, A::stay},
        {"about:blank", true, true, home, A::refuse},
        // Local files never; nor what does not parse.
        {"file:///etc/passwd", true, false, home, A::refuse},
        {"file:///home/user/x.desktop", true, true, home, A::refuse},
        {"not a url", true, false, home, A::refuse},
    };
    for (const Case& c : cases) {
        platform::NavigationRequest request{c.url, c.user_started, c.new_window};
        platform::FrameFacts facts;
        facts.initiator = c.initiator;
        facts.link = c.link;
        EXPECT_EQ(decide_navigation(request, facts, rules()), c.expected)
            << c.url << " user_started=" << c.user_started << " new_window=" << c.new_window
            << " initiator=" << c.initiator;
    }
}

struct MainFrameCase {
    const char* url;
    const char* initiator;
    const char* main_document;
    NavigationAction expected;
};

TEST(Navigation, the_main_frame_leaves_the_hosted_origin_only_for_its_own_document) {
    using A = NavigationAction;
    const MainFrameCase cases[] = {
        // The hosted origin and the shell's pages, whoever asks.
        {"https://app.brindlewick.test/inbox", "https://ads.evil.test/x", home, A::stay},
        {"brindlewick-asset://localhost/", "", "", A::stay},
        // A sign-in the hosted page starts, and the identity provider's own
        // steps, as the Referer names their documents.
        {"https://id.provider.test/authorize", "https://app.brindlewick.test/",
         "https://app.brindlewick.test/inbox", A::stay},
        {"https://id2.provider.test/step", "https://id.provider.test/authorize?x=1",
         "https://id.provider.test/authorize", A::stay},
        // A frame of another origin setting top.location, or one that
        // withholds its Referer, takes the window nowhere.
        {"https://ads.evil.test/sign-in-again", "https://ads.evil.test/frame",
         "https://app.brindlewick.test/inbox", A::refuse},
        {"https://ads.evil.test/sign-in-again", "", "https://app.brindlewick.test/", A::refuse},
        {"https://ads.evil.test/", "https://app.brindlewick.test:8443/", home, A::refuse},
    };
    for (const MainFrameCase& c : cases) {
        platform::NavigationRequest request{c.url, false, false};
        platform::FrameFacts facts;
        facts.main_frame = true;
        facts.initiator = c.initiator;
        facts.main_document = c.main_document;
        EXPECT_EQ(decide_navigation(request, facts, rules()), c.expected)
            << c.url << " from " << c.initiator;
    }
}

}  // namespace
}  // namespace bw::window
