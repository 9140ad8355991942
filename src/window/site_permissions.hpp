#pragma once

// What a site may use of the user's devices: the camera, the microphone, the
// screen and the location. A request of the hosted page is answered from the
// decisions the user asked to be remembered, else the user is asked; pages of
// other origins in the window are refused without a question. Remembered
// decisions live in a file of their own in the shell's configuration folder.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices.hpp"
#include "support/result.hpp"
#include "support/url.hpp"

namespace bw::window {

using platform::DeviceAccess;

// The file's name in the configuration folder.
inline constexpr const char* site_permissions_file = "site-permissions.json";

// The name of an access in the file and in the page's permission queries:
// "camera", "microphone", "display-capture", "geolocation".
std::string_view access_name(DeviceAccess access);
std::optional<DeviceAccess> access_from_name(std::string_view name);

enum class Decision { allow, deny };

// "scheme://host[:port]", the port only when it is not the scheme's default;
// nothing for an address without a host.
std::optional<std::string> origin_of(const url::Url& address);

// Remembered decisions by origin and access.
class SiteDecisions {
public:
    struct Entry {
        std::string origin;
        DeviceAccess access;
        Decision decision;
    };

    std::optional<Decision> find(const std::string& origin, DeviceAccess access) const;
    void remember(const std::string& origin, DeviceAccess access, Decision decision);
    // False when nothing was remembered for them.
    bool forget(const std::string& origin, DeviceAccess access);
    // By origin, then access in the order of the enumeration.
    std::vector<Entry> entries() const;
    bool empty() const { return m_sites.empty(); }

    // One object whose members are origins, each an object from access names
    // to "allow" or "deny"; pretty-printed with two spaces.
    std::string serialise() const;
    // Fails on anything else, naming the fault: a member that is not an
    // origin in its own form, a value other than "allow" or "deny", text that
    // is not JSON. Access names it does not know are skipped, so that a file
    // of a later version still loads.
    static Result<SiteDecisions> parse(std::string_view text);

private:
    std::map<std::string, std::map<DeviceAccess, Decision>> m_sites;
};

enum class Verdict { allow, deny, ask };

// The answer to a request for `asked` by the page at `page_url`: refused when
// that page is not of the hosted origin or the request is empty; refused when
// any access asked for was remembered as refused; allowed when every one was
// remembered as allowed; else the user is asked.
Verdict decide_access(const std::vector<DeviceAccess>& asked, const std::string& page_url,
                      const url::Url& hosted, const SiteDecisions& decisions);

// How a site is named to the user: host and port for https, the whole origin
// for other schemes, so that a page without TLS is told apart.
std::string site_label(const std::string& origin);

// "your camera and microphone", "your screen", "your location", ...
std::string describe_access(const std::vector<DeviceAccess>& asked);

// The prompt for `asked` from the site of `origin`.
platform::PermissionPrompt permission_prompt(const std::string& origin,
                                             const std::vector<DeviceAccess>& asked);

// The answer to a page's permission query for `name` from `origin`:
// "granted", "denied" or "prompt"; nothing for names answered elsewhere
// (notifications, the clipboard). A frame of another origin than the hosted
// one is told "denied": it gets no prompt without the hosted page's leave.
std::optional<platform::AccessState> query_state(std::string_view name, const std::string& origin,
                                                 const url::Url& hosted,
                                                 const SiteDecisions& decisions);

// "camera and microphone in use", "screen in use", ...; empty when nothing is
// captured.
std::string in_use_text(const platform::CaptureState& capture);

// The window title while something is captured: "● " + title + " — " + the
// in-use text; `title` itself when nothing is.
std::string title_while_capturing(const std::string& title, const platform::CaptureState& capture);

// The rows of the Site Permissions dialog: "127.0.0.1:4000 — Camera: Allowed".
std::string entry_text(const SiteDecisions::Entry& entry);

// The remembered decisions of one file, loaded at first use. Main thread only.
class SitePermissionStore {
public:
    explicit SitePermissionStore(std::filesystem::path path) : m_path(std::move(path)) {}

    // A missing file is empty; an unreadable or damaged one is too, and says
    // so on standard error once.
    SiteDecisions& decisions();
    // Writes the decisions through a temporary file renamed over the old one.
    Result<void> save();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::optional<SiteDecisions> m_decisions;
};

}  // namespace bw::window
