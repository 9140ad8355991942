/*
 * Answers a page's requests for devices from remembered decisions and words the prompts, titles
 * and dialog rows about them. Addresses become origin strings through origin_of, and SiteDecisions
 * looks these up by exact text, so the same spelling has to reach remember, find and the file.
 * decide_access settles a request, while query_state tells a page how things stand without asking
 * anyone. SitePermissionStore lends out one SiteDecisions, filled through parse at first use; what
 * remember and forget change stays in memory until save writes it with serialise.
 */
#include "window/site_permissions.hpp"

#include <algorithm>
#include <iostream>

#include "services/window_state/file_store.hpp"
#include "support/json.hpp"

namespace bw::window {
namespace {

// access_from_name and ordered both walk this list. An access left out of it would not be
// recognised in the file, so its saved decision would be skipped at load, and it would be missing
// from the prompt's wording.
constexpr DeviceAccess all_access[] = {DeviceAccess::camera, DeviceAccess::microphone,
                                       DeviceAccess::screen, DeviceAccess::location};

// A file of decisions is a few hundred bytes; one far larger is not ours.
constexpr std::size_t max_file_size = 1 << 20;

// Words for people, apart from access_name's words for the file and for pages: the screen is
// "screen" here but "display-capture" there. entry_text relies on the words starting with a
// lower-case ASCII letter.
std::string_view noun(DeviceAccess access) {
    switch (access) {
        case DeviceAccess::camera:
            return "camera";
        case DeviceAccess::microphone:
            return "microphone";
        case DeviceAccess::screen:
            return "screen";
        case DeviceAccess::location:
            return "location";
    }
    return "";
}

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string_view>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The separator goes before a word, chosen by whether that word is the last: with three
        // words, i = 1 puts ", " and i = 2 puts " and ". One word gets no separator, and an empty
        // list gives an empty text.
        if (i > 0)
            text += i + 1 == words.size() ? " and " : ", ";
        text += words[i];
    }
    return text;
}

// Walks the fixed list rather than the request, which sorts the result and drops repeats in one
// go: microphone, camera, microphone becomes camera, microphone.
std::vector<DeviceAccess> ordered(const std::vector<DeviceAccess>& asked) {
    std::vector<DeviceAccess> result;
    for (DeviceAccess access : all_access) {
        if (std::find(asked.begin(), asked.end(), access) != asked.end())
            result.push_back(access);
    }
    return result;
}

}  // namespace

// These strings are keys in files already written. Changing one makes parse skip the decisions
// stored under the old name, and the user is asked again.
std::string_view access_name(DeviceAccess access) {
    switch (access) {
        case DeviceAccess::camera:
            return "camera";
        case DeviceAccess::microphone:
            return "microphone";
        case DeviceAccess::screen:
            return "display-capture";
        case DeviceAccess::location:
            return "geolocation";
    }
    return "";
}

std::optional<DeviceAccess> access_from_name(std::string_view name) {
    for (DeviceAccess access : all_access) {
        if (access_name(access) == name)
            return access;
    }
    return std::nullopt;
}

std::optional<std::string> origin_of(const url::Url& address) {
    if (address.host.empty())
        return std::nullopt;
    const bool ipv6 = address.host.find(':') != std::string::npos;
    std::string origin = address.scheme + "://" + (ipv6 ? "[" + address.host + "]" : address.host);
    // Written whenever the Url carries a port; leaving out a scheme's default port therefore
    // depends on the Url not holding it.
    if (address.port)
        origin += ":" + std::to_string(*address.port);
    return origin;
}

// Nothing means undecided, which callers must keep apart from a remembered refusal: the first
// leads to a question, the second to a denial.
std::optional<Decision> SiteDecisions::find(const std::string& origin, DeviceAccess access) const {
    auto site = m_sites.find(origin);
    if (site == m_sites.end())
        return std::nullopt;
    auto decision = site->second.find(access);
    if (decision == site->second.end())
        return std::nullopt;
    return decision->second;
}

// Replaces an earlier decision for the same pair. The file is not touched until
// SitePermissionStore::save runs.
void SiteDecisions::remember(const std::string& origin, DeviceAccess access, Decision decision) {
    m_sites[origin][access] = decision;
}

bool SiteDecisions::forget(const std::string& origin, DeviceAccess access) {
    auto site = m_sites.find(origin);
    if (site == m_sites.end() || site->second.erase(access) == 0)
        return false;
    // A site without decisions is removed, so that empty() turns true after the last one is
    // forgotten and serialise writes no empty objects.
    if (site->second.empty())
        m_sites.erase(site);
    return true;
}

std::vector<SiteDecisions::Entry> SiteDecisions::entries() const {
    std::vector<Entry> result;
    for (const auto& [origin, decisions] : m_sites) {
        for (const auto& [access, decision] : decisions)
            result.push_back({origin, access, decision});
    }
    return result;
}

std::string SiteDecisions::serialise() const {
    json::Json root = json::Json::object();
    for (const auto& [origin, decisions] : m_sites) {
        json::Json site = json::Json::object();
        for (const auto& [access, decision] : decisions) {
            site[std::string(access_name(access))] = decision == Decision::allow ? "allow" : "deny";
        }
        root[origin] = std::move(site);
    }
    return root.dump(2);
}

// Decisions are gathered in a local object and the first fault returns an error, so a caller gets
// the whole file or nothing of it.
Result<SiteDecisions> SiteDecisions::parse(std::string_view text) {
    if (text.size() > max_file_size)
        return make_error("the file is larger than 1 MiB");
    auto parsed = json::parse(text);
    if (!parsed)
        return make_error("the file is not JSON");
    if (!parsed->is_object())
        return make_error("the file is not a JSON object");
    SiteDecisions result;
    for (const auto& [origin, site] : parsed->items()) {
        auto address = url::parse(origin);
        std::optional<std::string> own = address ? origin_of(*address) : std::nullopt;
        // The origin's own form only: no path, no user, nothing to normalise.
        if (!own || *own != origin || address->text.rfind(origin, 0) != 0 ||
            address->path.size() > 1 || !address->query.empty() || !address->fragment.empty()) {
            return make_error("a member is not an origin");
        }
        if (!site.is_object())
            return make_error("the decisions of a site are not an object");
        // The value is checked before the name, so a bad value fails the file even under an
        // unknown name.
        for (const auto& [name, value] : site.items()) {
            if (!value.is_string() || (value != "allow" && value != "deny")) {
                return make_error("a decision is neither \"allow\" nor \"deny\"");
            }
            if (auto access = access_from_name(name)) {
                result.remember(origin, *access,
                                value == "allow" ? Decision::allow : Decision::deny);
            }
        }
    }
    return result;
}

Verdict decide_access(const std::vector<DeviceAccess>& asked, const std::string& page_url,
                      const url::Url& hosted, const SiteDecisions& decisions) {
    auto page = url::parse(page_url);
    // The empty request has to be caught here: the loop below would not run for it, all_allowed
    // would stay true and the answer would be allow.
    if (asked.empty() || !page || !url::same_origin(*page, hosted))
        return Verdict::deny;
    const std::optional<std::string> origin = origin_of(hosted);
    if (!origin)
        return Verdict::deny;
    // A refusal ends the loop at once, but an undecided access just rules out allow, because a
    // later one may still be refused. Camera allowed and microphone undecided gives ask; camera
    // undecided and microphone refused gives deny.
    bool all_allowed = true;
    for (DeviceAccess access : asked) {
        const std::optional<Decision> decision = decisions.find(*origin, access);
        // An empty optional equals neither decision, so an undecided access passes this test and
        // is caught by the next.
        if (decision == Decision::deny)
            return Verdict::deny;
        if (decision != Decision::allow)
            all_allowed = false;
    }
    return all_allowed ? Verdict::allow : Verdict::ask;
}

std::string site_label(const std::string& origin) {
    constexpr std::string_view secure = "https://";
    if (origin.rfind(secure, 0) == 0)
        return origin.substr(secure.size());
    return origin;
}

// The wording does not depend on the order or repeats of the request. It expects at least one
// access; decide_access refuses empty requests before a question arises.
std::string describe_access(const std::vector<DeviceAccess>& asked) {
    std::vector<std::string_view> words;
    for (DeviceAccess access : ordered(asked))
        words.push_back(noun(access));
    return "your " + joined(words);
}

// Fills in the texts and nothing more: showing the prompt and remembering its answer are up to the
// caller.
platform::PermissionPrompt permission_prompt(const std::string& origin,
                                             const std::vector<DeviceAccess>& asked) {
    const std::string site = site_label(origin);
    platform::PermissionPrompt prompt;
    prompt.title = "Allow " + site + " to use " + describe_access(asked) + "?";
    prompt.message = prompt.title;
    prompt.detail = site + " asks to use " + describe_access(asked) +
                    ". It may also pass this on to sites it embeds and lets ask.";
    prompt.allow_label = "_Allow";
    prompt.deny_label = "_Deny";
    prompt.remember_label = "_Remember this decision";
    return prompt;
}

std::optional<platform::AccessState> query_state(std::string_view name, const std::string& origin,
                                                 const url::Url& hosted,
                                                 const SiteDecisions& decisions) {
    // The name is looked at before the origin, so a name this code does not handle gives nothing,
    // even for a frame of another origin.
    const std::optional<DeviceAccess> access = access_from_name(name);
    if (!access)
        return std::nullopt;
    const std::optional<std::string> hosted_origin = origin_of(hosted);
    // Compared as text, so `origin` has to be in origin_of's form; a trailing slash would make it
    // count as another origin.
    if (!hosted_origin || origin != *hosted_origin)
        return platform::AccessState::denied;
    const std::optional<Decision> decision = decisions.find(origin, *access);
    if (!decision)
        return platform::AccessState::prompt;
    return *decision == Decision::allow ? platform::AccessState::granted
                                        : platform::AccessState::denied;
}

std::string in_use_text(const platform::CaptureState& capture) {
    std::vector<std::string_view> words;
    if (capture.camera)
        words.push_back("camera");
    if (capture.microphone)
        words.push_back("microphone");
    if (capture.screen)
        words.push_back("screen");
    if (words.empty())
        return "";
    return joined(words) + " in use";
}

// Expects the plain title. Passing in an earlier result would put a second mark and a second
// in-use text around it.
std::string title_while_capturing(const std::string& title, const platform::CaptureState& capture) {
    const std::string in_use = in_use_text(capture);
    if (in_use.empty())
        return title;
    return "\u25cf " + title + " \u2014 " + in_use;
}

std::string entry_text(const SiteDecisions::Entry& entry) {
    std::string what(noun(entry.access));
    // Shifts a lower-case ASCII letter to upper case: 'c' is 99, and 99 - 97 + 65 is 67, 'C'.
    what[0] = static_cast<char>(what[0] - 'a' + 'A');
    return site_label(entry.origin) + " \u2014 " + what + ": " +
           (entry.decision == Decision::allow ? "Allowed" : "Denied");
}

SiteDecisions& SitePermissionStore::decisions() {
    if (m_decisions)
        return *m_decisions;
    // The empty set is put in place before the file is read. Whatever goes wrong afterwards, later
    // calls return at the top, so the file is not read again and the message is not repeated.
    m_decisions.emplace();
    std::error_code missing;
    if (!std::filesystem::exists(m_path, missing))
        return *m_decisions;
    auto text = window_state::read_file(m_path);
    // A failed read and a failed parse end up in the same Result, so one branch reports both.
    auto parsed = text ? SiteDecisions::parse(*text) : Result<SiteDecisions>(text.error());
    if (parsed) {
        m_decisions = std::move(*parsed);
    } else {
        std::cerr << "brindlewick: the remembered site permissions in " << m_path.string()
                  << " cannot be read and are left out: " << parsed.error().message << '\n';
    }
    return *m_decisions;
}

Result<void> SitePermissionStore::save() {
    auto folder = window_state::create_private_directories(m_path.parent_path());
    if (!folder)
        return folder;
    // decisions() loads the file first if nobody has used it yet, so a save without an earlier
    // lookup writes the stored decisions back instead of an empty set.
    return window_state::replace_file(m_path, decisions().serialise());
}

}  // namespace bw::window
