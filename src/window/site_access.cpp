/*
 * Answers device requests from remembered decisions or by asking the user. A request that the
 * decisions settle is answered at once; others wait in a queue per window, with one prompt up at a
 * time. A reply to be remembered goes into the store before the queue moves on, so it can settle
 * requests behind it. Windows watched through one SiteAccess share its store with the menu's list,
 * so a reset there counts for later requests.
 */
#include "window/site_access.hpp"

#include <deque>
#include <iostream>

#include "window/main_window.hpp"

namespace bw::window {
namespace {

// A failed save is only printed; the change stays in effect in memory for as long as the store
// lives.
void save(SitePermissionStore& store) {
    if (auto saved = store.save(); !saved) {
        std::cerr << "brindlewick: the site permissions were not saved: " << saved.error().message
                  << '\n';
    }
}

// The requests of one window's pages, put to the user one at a time.
class WindowAccess : public std::enable_shared_from_this<WindowAccess> {
public:
    WindowAccess(shell::App& app, SitePermissionStore& store, std::string label, url::Url hosted,
                 std::string title)
        : m_app(app),
          m_store(store),
          m_label(std::move(label)),
          m_hosted(std::move(hosted)),
          m_title(std::move(title)) {}

    // The request is queued before ask_next() runs, because that function works on the front of
    // the queue. While a prompt is up, a new request only waits; answered() gets to it later.
    void request(const platform::AccessRequest& request, std::function<void(bool)> answer) {
        const Verdict verdict =
            decide_access(request.asked, request.page_url, m_hosted, m_store.decisions());
        if (verdict != Verdict::ask)
            return answer(verdict == Verdict::allow);
        m_waiting.push_back({request, std::move(answer)});
        if (!m_prompt)
            ask_next();
    }

    // The document that asked is gone, and with it its questions.
    void committed() {
        // The prompt goes first, so that no reply arrives for a request about to be refused. The
        // queue is moved to a local before any callback runs, so a callback that leads to a new
        // request does not change the container being walked.
        m_prompt.reset();
        auto waiting = std::move(m_waiting);
        m_waiting.clear();
        for (auto& pending : waiting)
            pending.answer(false);
    }

    std::optional<platform::AccessState> query(const std::string& name, const std::string& origin) {
        return query_state(name, origin, m_hosted, m_store.decisions());
    }

    // The title is built from the configured one, not from the one now showing, so repeated
    // changes do not pile up marks.
    void capture_changed(const platform::CaptureState& capture) {
        platform::Window* window = m_app.window(m_label);
        if (platform::PromptingWindow* titled = window ? platform::prompting(*window) : nullptr)
            (void)titled->set_title(title_while_capturing(m_title, capture));
    }

private:
    struct Pending {
        platform::AccessRequest request;
        std::function<void(bool)> answer;
    };

    // Runs until a prompt is up or the queue is empty. The request being asked about stays at the
    // front while its prompt stands, and answered() takes it from there.
    void ask_next() {
        while (!m_waiting.empty() && !m_prompt) {
            Pending& next = m_waiting.front();
            // An answer remembered meanwhile settles the requests behind it.
            const Verdict verdict = decide_access(next.request.asked, next.request.page_url,
                                                  m_hosted, m_store.decisions());
            platform::Window* window = m_app.window(m_label);
            platform::PromptingWindow* asking = window ? platform::prompting(*window) : nullptr;
            // If the window is gone or cannot show prompts, a request that would need asking is
            // refused, since its verdict is not allow.
            if (verdict != Verdict::ask || !asking) {
                // Taken out of the queue before it is answered: the reference ends with the pop,
                // and the callback may lead to another request.
                Pending settled = std::move(next);
                m_waiting.pop_front();
                settled.answer(verdict == Verdict::allow);
                continue;
            }
            const std::string origin = origin_of(m_hosted).value_or("");
            auto shown =
                asking->ask_permission(permission_prompt(origin, next.request.asked),
                                       [weak = weak_from_this()](platform::PermissionReply reply) {
                                           if (auto self = weak.lock())
                                               self->answered(reply);
                                       });
            if (!shown) {
                std::cerr << "brindlewick: a site's request was refused, since it could not be "
                             "put to the user: "
                          << shown.error().message << '\n';
                Pending refused = std::move(next);
                m_waiting.pop_front();
                refused.answer(false);
                continue;
            }
            m_prompt = std::move(*shown);
        }
    }

    // Dropping the prompt first is what lets ask_next() go on, as its loop stops while one is set.
    // With an empty queue there is nothing left for the reply to settle.
    void answered(platform::PermissionReply reply) {
        m_prompt.reset();
        if (m_waiting.empty())
            return;
        Pending pending = std::move(m_waiting.front());
        m_waiting.pop_front();
        // One reply covers everything the request asked for, so a request for two kinds of access
        // stores two decisions, both under the hosted origin.
        if (reply.remember) {
            const std::string origin = origin_of(m_hosted).value_or("");
            for (DeviceAccess access : pending.request.asked) {
                m_store.decisions().remember(origin, access,
                                             reply.allow ? Decision::allow : Decision::deny);
            }
            save(m_store);
        }
        pending.answer(reply.allow);
        ask_next();
    }

    shell::App& m_app;
    SitePermissionStore& m_store;
    std::string m_label;
    url::Url m_hosted;
    std::string m_title;
    std::deque<Pending> m_waiting;
    std::unique_ptr<platform::Subscription> m_prompt;
};

}  // namespace

// Once made, the store is not replaced, so the references kept by the window objects and the
// list's rows stay good as long as this object exists.
SitePermissionStore& SiteAccess::store(shell::App& app) {
    if (!m_store) {
        m_store = std::make_unique<SitePermissionStore>(
            app.platform().user_config_dir() / app.config().identifier / site_permissions_file);
    }
    return *m_store;
}

// A view that offers no device access gets no handlers at all.
void SiteAccess::watch(shell::App& app, platform::Window& window,
                       const shell::WindowConfig& config) {
    platform::DeviceAccessView* devices = platform::device_access(window.web_view());
    if (!devices)
        return;
    platform::DeviceAccessView& view = *devices;
    auto hosted = url::parse(config.url);
    if (!hosted) {
        // Without a hosted origin no page may use a device.
        view.set_access_handler([](const platform::AccessRequest&,
                                   std::function<void(bool)> answer) { answer(false); });
        return;
    }
    // The view's handlers share ownership of this object, so it lives until the last of them is
    // released. Its prompt callback is weak instead, because the object itself holds that
    // subscription.
    auto access =
        std::make_shared<WindowAccess>(app, store(app), window.label(), *hosted, config.title);
    view.set_access_handler(
        [access](const platform::AccessRequest& request, std::function<void(bool)> answer) {
            access->request(request, std::move(answer));
        });
    view.set_access_state_query([access](const std::string& name, const std::string& origin) {
        return access->query(name, origin);
    });
    view.on_capture_changed(
        [access](const platform::CaptureState& capture) { access->capture_changed(capture); });
    window.web_view().on_document_committed([access](const std::string&) { access->committed(); });
}

platform::MenuItemSpec SiteAccess::menu_item(shell::App& app) {
    // The window and the decisions are looked up when the item is chosen, not when the menu is
    // built. The captured object and app must therefore outlive the item.
    return {"Site &Permissions\u2026", "", [this, &app] {
                platform::Window* main = app.window(main_label);
                platform::PromptingWindow* window = main ? platform::prompting(*main) : nullptr;
                if (!window)
                    return;
                SitePermissionStore& permissions = store(app);
                platform::ResettableList list;
                list.title = "Site Permissions";
                list.heading = "Decisions you asked to be remembered:";
                list.empty_text = "No decisions are remembered.";
                list.reset_label = "_Reset";
                for (const SiteDecisions::Entry& entry : permissions.decisions().entries()) {
                    // Each row keeps its own copy of origin and kind, since the loop's entry is
                    // out of reach when the reset is pressed. The file is written only if a
                    // decision was in fact removed.
                    list.rows.push_back({entry_text(entry), [&permissions, origin = entry.origin,
                                                             kind = entry.access] {
                                             if (permissions.decisions().forget(origin, kind))
                                                 save(permissions);
                                         }});
                }
                if (auto shown = window->show_resettable_list(std::move(list)); !shown) {
                    std::cerr << "brindlewick: " << shown.error().message << '\n';
                }
            }};
}

}  // namespace bw::window
