/*
 * Checks how a page's requests for camera, microphone, screen and location are decided, remembered
 * and described. SiteDecisions holds one decision for each pair of origin and device; the verdicts
 * and query answers are worked out from it and from the hosted address. It turns into JSON text
 * and back, and SitePermissionStore keeps that text in a file. The tests follow the same path:
 * decisions in memory, their text form, the words shown to the user, then the file on disk.
 */
#include "window/site_permissions.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace bw::window {
namespace {

namespace fs = std::filesystem;
using platform::AccessState;
using platform::CaptureState;

const std::string origin = "https://app.example";

// Parsed anew at each call. The address is a constant known to parse, so the result is used
// without a check.
url::Url hosted() {
    return *url::parse("https://app.example/");
}

TEST(SitePermissions, requests_are_refused_asked_or_allowed_by_page_and_remembered_decisions) {
    SiteDecisions decisions;
    decisions.remember(origin, DeviceAccess::camera, Decision::allow);
    decisions.remember(origin, DeviceAccess::microphone, Decision::allow);
    decisions.remember(origin, DeviceAccess::location, Decision::deny);
    // The same decisions under another origin answer nothing here.
    decisions.remember("https://other.example", DeviceAccess::screen, Decision::allow);
    using D = DeviceAccess;
    // The strictest device settles a joint request. Camera is allowed and screen undecided, so the
    // two together are asked about; camera with the denied location is refused. A request naming
    // no device is refused as well.
    struct Case {
        std::vector<D> asked;
        std::string page;
        Verdict verdict;
    } cases[] = {
        {{D::camera, D::microphone}, "https://app.example/call", Verdict::allow},
        {{D::camera}, "https://app.example/", Verdict::allow},
        {{D::screen}, "https://app.example/", Verdict::ask},
        {{D::camera, D::screen}, "https://app.example/", Verdict::ask},
        {{D::location}, "https://app.example/", Verdict::deny},
        {{D::camera, D::location}, "https://app.example/", Verdict::deny},
        // Pages of other origins in the window are never asked for.
        {{D::screen}, "https://other.example/", Verdict::deny},
        {{D::camera}, "https://app.example:8443/", Verdict::deny},
        {{D::camera}, "http://app.example/", Verdict::deny},
        {{D::camera}, "about:blank", Verdict::deny},
        {{D::camera}, "", Verdict::deny},
        {{}, "https://app.example/", Verdict::deny},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_access(c.asked, c.page, hosted(), decisions), c.verdict) << c.page;
    }
}

TEST(SitePermissions, decisions_survive_their_file_form_and_forget_one_at_a_time) {
    SiteDecisions decisions;
    decisions.remember(origin, DeviceAccess::camera, Decision::allow);
    decisions.remember(origin, DeviceAccess::screen, Decision::deny);
    // Origins with a port, and one with a bracketed IPv6 address, show that colons within the key
    // survive the round trip.
    decisions.remember("http://127.0.0.1:4000", DeviceAccess::location, Decision::allow);
    decisions.remember("http://[::1]:4000", DeviceAccess::microphone, Decision::deny);
    const std::string text = decisions.serialise();
    // The screen is stored under the name display-capture, the same name that queries use.
    EXPECT_NE(text.find("\"display-capture\": \"deny\""), std::string::npos) << text;
    auto again = SiteDecisions::parse(text);
    ASSERT_TRUE(again) << again.error().message;
    // Writing the parsed decisions again gives the same text, so loading and saving does not alter
    // a file.
    EXPECT_EQ(again->serialise(), text);
    EXPECT_EQ(again->find("http://[::1]:4000", DeviceAccess::microphone), Decision::deny);

    // Returns whether there was something to remove, so the same call right after it returns
    // false.
    EXPECT_TRUE(again->forget(origin, DeviceAccess::camera));
    EXPECT_FALSE(again->forget(origin, DeviceAccess::camera));
    EXPECT_EQ(again->find(origin, DeviceAccess::camera), std::nullopt);
    // Forgetting the camera leaves the other decision of the same origin alone.
    EXPECT_EQ(again->find(origin, DeviceAccess::screen), Decision::deny);
    EXPECT_TRUE(again->forget(origin, DeviceAccess::screen));
    // Both decisions of the first origin are gone, so the two local ones remain. The size is
    // asserted first because the next line indexes the list.
    ASSERT_EQ(again->entries().size(), 2u);
    EXPECT_EQ(again->entries()[0].origin, "http://127.0.0.1:4000");
}

// One bad entry makes the whole text fail. Keys must be origins in their exact normal form, so a
// trailing slash, a path, the default port, a user name or capitals are refused, even where the
// address would lead to the same site.
TEST(SitePermissions, a_file_that_is_not_all_decisions_is_refused_whole) {
    const char* damaged[] = {
        "",
        "{",
        "[]",
        R"({"https://app.example": {"camera": "allow"}} x)",
        R"({"https://app.example": ["allow"]})",
        R"({"https://app.example": {"camera": "maybe"}})",
        R"({"https://app.example": {"camera": true}})",
        R"({"https://app.example/": {"camera": "allow"}})",
        R"({"https://app.example/path": {"camera": "allow"}})",
        R"({"https://app.example:443": {"camera": "allow"}})",
        R"({"https://user@app.example": {"camera": "allow"}})",
        R"({"HTTPS://APP.example": {"camera": "allow"}})",
        R"({"app.example": {"camera": "allow"}})",
        R"({"about:blank": {"camera": "allow"}})",
    };
    for (const char* text : damaged)
        EXPECT_FALSE(SiteDecisions::parse(text)) << text;

    // An unknown device name with a valid decision is skipped and does not spoil the file, and an
    // origin without decisions adds no entry. That leaves only the camera.
    auto later = SiteDecisions::parse(
        R"({"https://app.example": {"camera": "allow", "midi": "deny"}, "http://b.example": {}})");
    ASSERT_TRUE(later) << later.error().message;
    ASSERT_EQ(later->entries().size(), 1u);
    EXPECT_EQ(later->find(origin, DeviceAccess::camera), Decision::allow);
}

TEST(SitePermissions, queries_tell_the_remembered_state_to_the_hosted_origin_only) {
    SiteDecisions decisions;
    decisions.remember(origin, DeviceAccess::camera, Decision::allow);
    decisions.remember(origin, DeviceAccess::location, Decision::deny);
    EXPECT_EQ(query_state("camera", origin, hosted(), decisions), AccessState::granted);
    EXPECT_EQ(query_state("geolocation", origin, hosted(), decisions), AccessState::denied);
    // No decision is remembered for this device, so the page learns that it would be asked.
    EXPECT_EQ(query_state("microphone", origin, hosted(), decisions), AccessState::prompt);
    EXPECT_EQ(query_state("display-capture", origin, hosted(), decisions), AccessState::prompt);
    // Another origin gets a plain denial, although the hosted one may use the camera, so it learns
    // nothing of what was decided.
    EXPECT_EQ(query_state("camera", "https://other.example", hosted(), decisions),
              AccessState::denied);
    // Other permissions are answered elsewhere.
    EXPECT_EQ(query_state("notifications", origin, hosted(), decisions), std::nullopt);
    EXPECT_EQ(query_state("clipboard-read", origin, hosted(), decisions), std::nullopt);
}

TEST(SitePermissions, texts_name_the_site_the_devices_and_what_is_in_use) {
    using D = DeviceAccess;
    // The microphone is asked for first, yet the text names the camera first: the wording has its
    // own order, whatever the order of the request.
    const auto prompt = permission_prompt("http://127.0.0.1:4000", {D::microphone, D::camera});
    // An http origin is shown in full with its scheme and port, while the https one below is
    // shortened to its host.
    EXPECT_EQ(prompt.title, "Allow http://127.0.0.1:4000 to use your camera and microphone?");
    EXPECT_EQ(permission_prompt(origin, {D::location}).title,
              "Allow app.example to use your location?");
    EXPECT_EQ(prompt.remember_label, "_Remember this decision");

    // The capture fields stand for camera, microphone and screen in that order. With none in use
    // the title stays bare, without the dot.
    struct Case {
        CaptureState capture;
        std::string title;
    } cases[] = {
        {{}, "Brindlewick"},
        {{true, false, false}, "\u25cf Brindlewick \u2014 camera in use"},
        {{true, true, false}, "\u25cf Brindlewick \u2014 camera and microphone in use"},
        {{false, true, true}, "\u25cf Brindlewick \u2014 microphone and screen in use"},
        {{true, true, true}, "\u25cf Brindlewick \u2014 camera, microphone and screen in use"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(title_while_capturing("Brindlewick", c.capture), c.title);

    EXPECT_EQ(entry_text({origin, D::screen, Decision::deny}), "app.example \u2014 Screen: Denied");
}

// A folder of its own for one test, removed with its contents when the test ends, also after a
// failed assertion.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // A local, writable string, because mkdtemp replaces the six X characters in place.
        std::string pattern = (fs::temp_directory_path() / "bw-permissions-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

TEST(SitePermissions, store_saves_atomically_and_takes_a_damaged_file_as_empty) {
    TempFolder folder;
    // The two folders in between do not exist yet, so save() has to create them.
    const fs::path file = folder.path / "config" / "com.example" / site_permissions_file;
    {
        // The inner scope ends this store before the next one is made, so the decision found later
        // can only have come from the file.
        SitePermissionStore store(file);
        EXPECT_TRUE(store.decisions().empty());
        store.decisions().remember(origin, DeviceAccess::camera, Decision::allow);
        ASSERT_TRUE(store.save());
    }
    // The folder holds just the saved file, with no temporary file left beside it.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(file.parent_path()), {}),
              std::vector<fs::path>{file});
    // The folder is open to its owner alone. The mask keeps only the permission bits for the
    // comparison.
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    {
        SitePermissionStore store(file);
        EXPECT_EQ(store.decisions().find(origin, DeviceAccess::camera), Decision::allow);
    }

    // Both closing braces are missing, as in a file cut short. The temporary stream closes at the
    // end of the statement, so the text is on disk before the store reads it.
    std::ofstream(file) << R"({"https://app.example": {"camera": "allow")";
    testing::internal::CaptureStderr();
    SitePermissionStore store(file);
    EXPECT_TRUE(store.decisions().empty());
    // Asked twice on purpose: the count of lines below shows that the damaged file is reported
    // once and not at each access.
    EXPECT_TRUE(store.decisions().empty());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(file.string()), std::string::npos) << said;
    // The next decision replaces the damaged file.
    store.decisions().remember(origin, DeviceAccess::screen, Decision::deny);
    ASSERT_TRUE(store.save());
    // A new store reads the file again, which shows that the damaged text was replaced on disk and
    // not just in memory.
    EXPECT_EQ(SitePermissionStore(file).decisions().find(origin, DeviceAccess::screen),
              Decision::deny);
}

}  // namespace
}  // namespace bw::window
