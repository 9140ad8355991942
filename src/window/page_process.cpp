/*
 * Brings a page back after its web process ends or stops answering. An end is passed to
 * ProcessEnds, whose verdict picks between a reload and the built-in stopped page. Silence starts
 * a wait and then a question, and whichever of the two subscriptions is set tells which stage is
 * under way. Choosing to reload a stuck page only ends its process; the reload follows when that
 * end is reported, on the same path a crash takes.
 */
#include "window/page_process.hpp"

#include <iostream>
#include <memory>
#include <optional>

#include "window/offline.hpp"

namespace bw::window {
namespace {

// The values are positions in the button list that ask() builds, and answered() compares the reply
// with them, so the two orders must match.
enum HangChoice : std::size_t { wait_choice = 0, reload_choice = 1 };

// The state of one web view's process: its recent ends, the wait before the
// user is asked about a stuck one, and that question.
class ProcessKeeper : public std::enable_shared_from_this<ProcessKeeper> {
public:
    ProcessKeeper(shell::App& app, std::string label) : m_app(app), m_label(std::move(label)) {}

    // The wait and the question concern the process that is now gone, so both are dropped before
    // anything else, even if the window no longer exists.
    void ended(platform::WebProcessEnd how) {
        m_wait.reset();
        m_question.reset();
        platform::WebView* view = web_view();
        if (!view)
            return;
        const AfterProcessEnd next = m_ends.ended(how, ProcessEnds::Clock::now());
        const std::string address = view->url();
        if (next == AfterProcessEnd::reload) {
            std::cerr << "brindlewick: the page's process ended (" << process_end_reason(how)
                      << "); loading the page again" << std::endl;
            view->reload(false);
            return;
        }
        std::cerr << "brindlewick: the page's process ended (" << process_end_reason(how) << ") "
                  << ProcessEnds::most << " times within a minute; showing the stopped page"
                  << std::endl;
        // The user's Reload on that page starts the count afresh.
        m_stopped = true;
        view->show_stand_in(stopped_page(process_end_reason(how), address), address);
    }

    // Only a real document that follows the stopped page clears the count. If a commit after an
    // ordinary reload cleared it too, a page that loads and then crashes each time would never
    // reach the limit.
    void committed() {
        platform::WebView* view = web_view();
        if (m_stopped && view && !view->showing_stand_in()) {
            m_stopped = false;
            m_ends.forget();
        }
    }

    // A repeated report of silence is ignored while a wait or question is under way, so it neither
    // restarts the wait nor opens a second question. An answer from the page withdraws whichever
    // is pending.
    void responsiveness(bool responsive) {
        if (responsive) {
            if (m_wait || m_question)
                std::cerr << "brindlewick: the page answers again" << std::endl;
            m_wait.reset();
            m_question.reset();
            return;
        }
        if (m_wait || m_question)
            return;
        std::cerr << "brindlewick: the page stopped answering" << std::endl;
        wait_then_ask();
    }

private:
    platform::Window* window() { return m_app.window(m_label); }
    platform::WebView* web_view() {
        platform::Window* w = window();
        return w ? &w->web_view() : nullptr;
    }

    // If the timer cannot be started, m_wait is null and no question follows, but a later report
    // of silence can begin a new wait.
    void wait_then_ask() {
        auto timer = m_app.platform().start_timer(
            std::chrono::duration_cast<std::chrono::milliseconds>(unresponsive_wait),
            [weak = weak_from_this()] {
                if (auto self = weak.lock())
                    self->ask();
            });
        m_wait = timer ? std::move(*timer) : nullptr;
    }

    void ask() {
        m_wait.reset();
        platform::Window* w = window();
        if (!w)
            return;
        const std::string& name = m_app.package_info().name;
        platform::Question question{
            name,
            name + " is not responding",
            "The page has not answered for " + std::to_string(unresponsive_wait.count()) +
                " seconds. You can wait for it, or reload it and lose what it has not saved.",
            {"&Wait", "&Reload"},
            reload_choice};
        std::cerr << "brindlewick: the page has not answered for " << unresponsive_wait.count()
                  << " s; asking whether to wait or reload" << std::endl;
        auto asked = w->ask(question, [weak = weak_from_this()](std::optional<std::size_t> choice) {
            if (auto self = weak.lock())
                self->answered(choice);
        });
        // Both subscriptions are null at this point, so the next report of silence starts again
        // from the wait.
        if (!asked) {
            std::cerr << "brindlewick: cannot ask about the stuck page: " << asked.error().message
                      << std::endl;
            return;
        }
        m_question = std::move(*asked);
    }

    // An empty choice, as well as the wait button, leads to another wait, since an empty optional
    // equals no index.
    void answered(std::optional<std::size_t> choice) {
        m_question.reset();
        if (choice == reload_choice) {
            std::cerr << "brindlewick: ending the stuck page's process to reload it" << std::endl;
            if (platform::WebView* view = web_view()) {
                // There is no reload here: ended() does it once the process is reported gone. If
                // the process cannot be ended, the message is printed and the page is left as it
                // is.
                if (auto ended = view->end_web_process(); !ended) {
                    std::cerr << "brindlewick: " << ended.error().message << std::endl;
                }
            }
            return;
        }
        // Waiting: the user is asked again if the page is still stuck after
        // another while.
        std::cerr << "brindlewick: waiting for the stuck page" << std::endl;
        wait_then_ask();
    }

    shell::App& m_app;
    std::string m_label;
    ProcessEnds m_ends;
    // True from showing the stopped page until a real document commits.
    bool m_stopped = false;
    std::unique_ptr<platform::Subscription> m_wait;
    std::unique_ptr<platform::Subscription> m_question;
};

}  // namespace

// Ends at 0, 20 and 50 seconds are all within the span, so the third makes the size 3 and brings
// the stopped page. With the third at 60 seconds, the first is exactly 60 old and is dropped,
// leaving two and a reload. The oldest is at the front, so pruning can stop at the first one young
// enough.
AfterProcessEnd ProcessEnds::ended(platform::WebProcessEnd how, Clock::time_point now) {
    if (how == platform::WebProcessEnd::ended_by_shell)
        return AfterProcessEnd::reload;
    while (!m_ends.empty() && now - m_ends.front() >= span)
        m_ends.pop_front();
    m_ends.push_back(now);
    if (m_ends.size() < most)
        return AfterProcessEnd::reload;
    // The run has been acted on, so an end after the stopped page counts as the first of a new
    // one.
    m_ends.clear();
    return AfterProcessEnd::show_stopped_page;
}

std::string process_end_reason(platform::WebProcessEnd how) {
    switch (how) {
        case platform::WebProcessEnd::crashed:
            return "The page's process crashed.";
        case platform::WebProcessEnd::exceeded_memory_limit:
            return "The page's process used more memory than it may.";
        case platform::WebProcessEnd::ended_by_shell:
            break;
    }
    return "The page's process was ended.";
}

// The handler for process ends owns the keeper; the other two hold weak pointers and fall silent
// once it is released.
void keep_page_process(shell::App& app, platform::Window& window, const shell::WindowConfig&) {
    platform::WebView& view = window.web_view();
    auto keeper = std::make_shared<ProcessKeeper>(app, view.label());
    view.on_web_process_ended([keeper](platform::WebProcessEnd how) { keeper->ended(how); });
    view.on_responsiveness_changed([weak = std::weak_ptr<ProcessKeeper>(keeper)](bool responsive) {
        if (auto self = weak.lock())
            self->responsiveness(responsive);
    });
    view.on_document_committed([weak = std::weak_ptr<ProcessKeeper>(keeper)](const std::string&) {
        if (auto self = weak.lock())
            self->committed();
    });
}

}  // namespace bw::window
