/*
 * Installs the callbacks that hold one web view to the origin of its configured address.
 * Navigation requests and links opened from the context menu are judged by the same rules, and
 * act_on() carries out the outcomes other than staying. A download gets a target file, and its
 * outcome comes back as a desktop notification. Failed loads of the hosted origin go to a Recovery
 * object, which shows a built-in page and reloads on a timer or when the network returns, until a
 * real document commits. Callbacks that need the window look it up by label when they run, since
 * it may be gone by then.
 */
#include "window/page_keeper.hpp"

#include <iostream>
#include <memory>
#include <string>

#include "config/build_settings.hpp"
#include "shell/open_urls.hpp"
#include "window/download_actions.hpp"
#include "window/clipboard.hpp"
#include "window/context_menu.hpp"
#include "window/downloads.hpp"
#include "window/navigation.hpp"
#include "window/offline.hpp"
#include "window/pop_out.hpp"

namespace bw::window {
namespace {

constexpr std::chrono::milliseconds notification_wait{5000};

// The state of one web view's failed loads: the built-in page and the
// attempts after it.
class Recovery : public std::enable_shared_from_this<Recovery> {
public:
    Recovery(shell::App& app, std::string label, url::Url hosted)
        : m_app(app), m_label(std::move(label)), m_hosted(std::move(hosted)) {}

    // Kept out of the constructor because weak_from_this() gives an empty pointer until a
    // shared_ptr owns the object. The capture is weak because this object holds the subscription
    // itself; a strong one would tie the two in a cycle. If no watch can be had, m_network stays
    // null and the timer alone drives the retries.
    void watch_network() {
        auto watch = m_app.platform().watch_network([weak = weak_from_this()](bool available) {
            if (auto self = weak.lock(); self && available)
                self->network_back();
        });
        if (watch)
            m_network = std::move(*watch);
    }

    // Returns true once the built-in page stands and another attempt is arranged. A failure not
    // marked unreachable, one of another origin, or one whose window is gone returns false and
    // changes no state.
    bool failed(const platform::LoadFailure& failure) {
        if (!failure.unreachable)
            return false;
        auto address = url::parse(failure.url);
        if (!address || !url::same_origin(*address, m_hosted))
            return false;
        platform::WebView* view = web_view();
        if (!view)
            return false;
        // A failed attempt behind the built-in page leaves it standing; it is
        // written again only when the reason has changed.
        if (!view->showing_stand_in() || failure.reason != m_reason || failure.url != m_url) {
            // Remembered so that the next failure can be compared with what the page says. Two
            // failures in a row with the same reason and address write it once; the second only
            // schedules another attempt.
            m_reason = failure.reason;
            m_url = failure.url;
            view->show_stand_in(offline_page(failure.reason, failure.url), failure.url);
        }
        // This keeps the chain going: failure, timer, reload, next failure. It runs even when the
        // page was not rewritten, or the retries would stop after the first repeated reason.
        schedule();
        return true;
    }

    // A commit while the built-in page is showing is ignored, since it would otherwise cancel the
    // timer meant to replace that page. A commit of a real document ends the recovery and resets
    // the schedule for the next outage.
    void committed() {
        platform::WebView* view = web_view();
        if (view && view->showing_stand_in())
            return;
        m_schedule.reset();
        m_timer.reset();
    }

private:
    // Null once no window carries the label, so callers check the result whenever they use it.
    platform::WebView* web_view() {
        platform::Window* window = m_app.window(m_label);
        return window ? &window->web_view() : nullptr;
    }

    // Storing the new timer replaces the one held before, so at most one is held. If the timer
    // cannot be started, m_timer becomes null and only the network's return brings another
    // attempt.
    void schedule() {
        auto timer =
            m_app.platform().start_timer(m_schedule.next_delay(), [weak = weak_from_this()] {
                if (auto self = weak.lock())
                    self->try_again();
            });
        m_timer = timer ? std::move(*timer) : nullptr;
    }

    // Reached from the timer and from network_back(). The timer is dropped first, so an attempt
    // made early does not leave the old one pending. A page that has loaded in the meantime is not
    // reloaded.
    void try_again() {
        m_timer.reset();
        platform::WebView* view = web_view();
        if (view && view->showing_stand_in())
            view->reload(false);
    }

    // The schedule is reset before the attempt, so if that fails too, failed() takes its delay
    // from a fresh schedule rather than from the long outage before it.
    void network_back() {
        platform::WebView* view = web_view();
        if (!view || !view->showing_stand_in())
            return;
        m_schedule.reset();
        try_again();
    }

    shell::App& m_app;
    std::string m_label;
    url::Url m_hosted;
    RetrySchedule m_schedule;
    std::unique_ptr<platform::Subscription> m_timer;
    std::unique_ptr<platform::Subscription> m_network;
    std::string m_reason;
    std::string m_url;
};

// For the navigation policy, the request itself is stopped by the policy's false return; this
// function does only what should happen instead. That is why stay and refuse need no work here.
void act_on(shell::App& app, const std::string& label, NavigationAction action,
            const std::string& address) {
    switch (action) {
        case NavigationAction::stay:
        case NavigationAction::refuse:
            break;
        case NavigationAction::refuse_scheme:
            // The address is the page's; it is not repeated here.
            std::cerr << "brindlewick: a link to a scheme whose handler pages may not start "
                         "was refused\n";
            break;
        case NavigationAction::load_here:
            // Posted so that the load does not start inside the policy callback that is still
            // deciding. Label and address are copied because the caller's references may have
            // ended when the task runs.
            app.post([&app, label, address] {
                if (platform::Window* window = app.window(label)) {
                    window->web_view().load_url(address);
                }
            });
            break;
        case NavigationAction::pop_out:
            // The engine takes the window as the policy returns.
            open_pop_out(app, label);
            break;
        case NavigationAction::open_outside:
            // An address no program takes is dropped without a word.
            app.post([&app, address] { (void)app.platform().open_externally(address); });
            break;
        case NavigationAction::deep_link:
            shell::open_urls(app, {std::string(), address});
            break;
    }
}

// Returns the file that receives the download, or null when there is no folder or the file cannot
// be created. In those two cases no DownloadFile exists to report the outcome, so report is called
// here directly.
std::unique_ptr<platform::DownloadTarget> start_download(shell::App& app,
                                                         const std::string& suggested) {
    auto folder = app.platform().user_download_dir();
    // The folder is copied in because the callback is handed to the DownloadFile and can run after
    // this function has returned. It is an empty path if the lookup failed, but then the outcome
    // is unfinished and the path is not read.
    auto report = [&app, place = folder ? *folder : std::filesystem::path()](
                      const DownloadOutcome& outcome) {
        auto failed = [](const std::string& error) {
            std::cerr << "brindlewick: the download notification was not shown: " << error << '\n';
        };
        auto notification =
            download_notification(app, outcome.finished, outcome.name, outcome.reason);
        // Added before the notification is sent, and only for a finished download, since the path
        // has to name a complete file.
        if (outcome.finished) add_download_actions(app, notification, place / outcome.name);
        auto sent = app.platform().show_notification(notification, notification_wait, failed);
        // An error can come back as the result of the call or through the callback passed to it;
        // both print the same line.
        if (!sent) failed(sent.error().message);
    };
    if (!folder) {
        report({false, safe_file_name(suggested), folder.error().message});
        return nullptr;
    }
    auto file = DownloadFile::create(*folder, suggested, report);
    if (!file) {
        report({false, safe_file_name(suggested), file.error().message});
        return nullptr;
    }
    return std::move(*file);
}

}  // namespace

platform::DesktopNotification download_notification(const shell::App& app, bool finished,
                                                    const std::string& name,
                                                    const std::string& reason) {
    platform::DesktopNotification notification;
    notification.app_name = app.package_info().name;
    // The package installs the product's icon under the identifier's name.
    notification.app_icon = app.config().identifier;
    notification.summary = finished ? "Download finished" : "Download failed";
    // A failed "a.pdf" with the reason "disk full" reads "a.pdf: disk full"; a finished one shows
    // the name alone.
    notification.body = finished ? name : name + ": " + one_line(reason);
    notification.hints.emplace_back("desktop-entry", app.config().identifier);
    return notification;
}

// If the configured address does not parse, rules.hosted keeps its default value and the function
// returns before the recovery is set up. The navigation, menu, clipboard and download callbacks
// are installed either way.
void keep_page(shell::App& app, platform::Window& window, const shell::WindowConfig& config) {
    auto hosted = url::parse(config.url);
    platform::WebView& view = window.web_view();
    const std::string label = view.label();

    NavigationRules rules;
    if (hosted)
        rules.hosted = *hosted;
    rules.own_schemes = app.schemes();
    rules.deep_link_schemes = shell::desktop_schemes(app.config());
    for (const char* scheme : config::build::external_schemes)
        rules.external_schemes.emplace_back(scheme);
    // True lets the request go on in place; any other decision returns false after act_on() has
    // dealt with it. The rules are captured by value, so they stay as they were when the window
    // was created.
    auto navigate = [&app, label, rules](const platform::NavigationRequest& request,
                                         const platform::FrameFacts& facts) {
        const NavigationAction action = decide_navigation(request, facts, rules);
        act_on(app, label, action, request.url);
        return action == NavigationAction::stay;
    };
    platform::FrameGuard* guard = platform::frame_guard(view);
    if (guard) {
        guard->set_frame_navigation_policy(navigate);
    } else {
        // This policy receives no facts about the frame, so the request is judged with default
        // ones.
        view.set_navigation_policy([navigate](const platform::NavigationRequest& request) {
            return navigate(request, platform::FrameFacts{});
        });
    }

    // "Open Link" goes where a click on the link would.
    view.set_context_menu_filter(
        [](const std::vector<platform::ContextMenuAction>& items) {
            return filter_context_menu(items);
        },
        [&app, label, rules](const std::string& address) {
            platform::NavigationRequest request{address, true, false};
            // The menu does not say which frame's document holds the link, so
            // it counts as a link of another origin's: a web address goes to the
            // browser, and nothing else leaves the window.
            platform::FrameFacts facts;
            facts.link = true;
            const NavigationAction action = decide_navigation(request, facts, rules);
            // Unlike in the navigation policy, no load is under way that a return value could let
            // through, so staying means starting the load here.
            if (action == NavigationAction::stay) {
                if (platform::Window* target = app.window(label))
                    target->web_view().load_url(address);
                return;
            }
            act_on(app, label, action, address);
        });
    view.set_clipboard_read_policy([rules](const platform::ClipboardReadRequest& request) {
        return allow_clipboard_read(request, rules.hosted);
    });

    view.set_download_handler(
        [&app](const std::string& suggested) { return start_download(app, suggested); });
    // One gate serves the view for as long as the handler lives, because the limit per minute
    // depends on the downloads admitted before. The steady clock keeps changes of the wall clock
    // out of that count.
    auto gate = std::make_shared<DownloadGate>(rules);
    if (guard)
        guard->set_download_gate([gate](const platform::DownloadStart& start) {
            const DownloadVerdict verdict = gate->admit(start, std::chrono::steady_clock::now());
            if (verdict == DownloadVerdict::no_gesture_at_home) {
                std::cerr
                    << "brindlewick: a download that the user did not start in the hosted page "
                       "was refused\n";
            } else if (verdict == DownloadVerdict::too_many) {
                std::cerr
                    << "brindlewick: a download was refused: too many downloads in a minute\n";
            }
            return verdict == DownloadVerdict::allow;
        });

    if (!hosted)
        return;
    // The load failure handler holds the lasting shared_ptr and so decides how long the recovery
    // lives. The commit handler, the timer and the network watch hold weak pointers and do nothing
    // once it is gone.
    auto recovery = std::make_shared<Recovery>(app, label, *hosted);
    recovery->watch_network();
    view.set_load_failure_handler(
        [recovery](const platform::LoadFailure& failure) { return recovery->failed(failure); });
    view.on_document_committed([weak = std::weak_ptr<Recovery>(recovery)](const std::string&) {
        if (auto self = weak.lock())
            self->committed();
    });
}

}  // namespace bw::window
