/*
 * Binds global key combinations through the desktop portal's GlobalShortcuts interface and reports
 * presses and releases to callbacks. Claims and removals become jobs that run one at a time; a job
 * that passes its checks closes the current session, creates a new one and binds the whole wanted
 * set in it. The outcome of a portal request comes as a Response signal, a failed call or a
 * timeout, and all three meet in one function that resumes the waiting step. The state is shared
 * without a lock, so calls and GLib callbacks belong on the thread that runs the main loop, which
 * must keep running for jobs to advance.
 */
#include "platform/gtk/hot_keys_portal.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <deque>
#include <map>
#include <utility>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/key_codes.hpp"

namespace bw::platform::gtk {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
// The desktop may show the user a dialog before it answers a request.
constexpr guint answer_limit_seconds = 60;
// Plasma 5.27 files the shortcuts of a program without an app id under the
// session's name, and a key once given to a shortcut there stays with it: a
// session of another name gets no key for the same combination. So every
// session has this one name, and a combination always the same shortcut id.
constexpr const char* session_token = "brindlewick";

// unique_ptr skips its deleter for null, which matters because g_variant_unref does not accept
// null.
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A Request's answer: its response code and results (a{sv}).
struct Answer {
    guint32 code = 0;
    std::shared_ptr<GVariant> results;
};

std::string describe(const GError* error) {
    return error && error->message ? error->message : "unknown error";
}

// Why a call to the portal failed, in words for the page.
std::string call_failure(const GError* error) {
    // The remote name is null when the error arose in this process, such as a call that timed out;
    // such errors fall through to the general message at the end.
    GCharPtr remote(error ? g_dbus_error_get_remote_error(error) : nullptr);
    const std::string name = remote ? remote.get() : "";
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
        return "no desktop portal is running";
    }
    if (name == "org.freedesktop.DBus.Error.UnknownMethod" ||
        name == "org.freedesktop.DBus.Error.UnknownInterface") {
        return "the desktop portal offers no global shortcuts";
    }
    return "the desktop portal failed: " + describe(error);
}

// Expects a code other than 0, which both callers have checked: 1 is the user's refusal, and any
// other value gets the general text.
std::string answer_failure(guint32 code) {
    return code == 1 ? "the user declined the shortcuts" : "the desktop portal ended the request";
}

// The connection's unique name as the portal puts it into request paths.
std::string sender_part(GDBusConnection* bus) {
    // Turns ":1.42" into "1_42". The result must match the portal's own spelling exactly, since
    // request() predicts the Request's object path from it and would otherwise listen on a path
    // that never signals.
    const char* unique = g_dbus_connection_get_unique_name(bus);
    std::string part = unique && unique[0] == ':' ? unique + 1 : (unique ? unique : "");
    for (char& c : part) {
        if (c == '.')
            c = '_';
    }
    return part;
}

// An absent entry gives nullopt and an entry with empty text gives an empty string; unbound()
// treats the two differently. The "&s" pointer borrows from `properties`, so the text is copied
// before returning.
std::optional<std::string> trigger_description(GVariant* properties) {
    const char* text = nullptr;
    if (g_variant_lookup(properties, "trigger_description", "&s", &text) && text)
        return std::string(text);
    return std::nullopt;
}

class PortalHotKeysImpl final : public PortalHotKeys {
public:
    PortalHotKeysImpl(GObjectPtr<GDBusConnection> bus, std::string app_id)
        : m_bus(std::move(bus)),
          m_app_id(std::move(app_id)),
          m_sender(sender_part(m_bus.get())),
          m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
        // Both signals share one handler, which tells them apart by the member name. They are
        // subscribed for the object's whole life, across sessions, so the handler has to compare
        // the session itself.
        for (const char* member : {"Activated", "Deactivated"}) {
            m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
                m_bus.get(), portal_name, shortcuts_interface, member, portal_path, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotKeysImpl::on_key_signal, this, nullptr));
        }
    }

    ~PortalHotKeysImpl() override {
        // Cancelling comes first: the reply handlers hold a bare pointer to this object and return
        // early when they see the cancelled error. Claims that are still queued or running are
        // dropped without a call to their `done`.
        g_cancellable_cancel(m_cancellable.get());
        drop_request();
        for (guint id : m_subscriptions)
            g_dbus_connection_signal_unsubscribe(m_bus.get(), id);
        if (!m_session.empty()) {
            g_dbus_connection_call(m_bus.get(), portal_name, m_session.c_str(),
                                   "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            // The Close call above is only queued and nobody waits for its reply. Flushing writes
            // it out before the connection can go away with this object.
            g_dbus_connection_flush_sync(m_bus.get(), nullptr, nullptr);
        }
    }

    void claim(std::vector<HotKeyClaim> claims,
               std::function<void(HotKeyClaimRefusal)> done) override {
        // When nothing else is running, a claim that is refused by the checks in run_job() can
        // call `done` before claim() returns.
        m_jobs.push_back(Job{std::move(claims), std::move(done), false});
        next_job();
    }

    Result<void> remove(const HotKey& key) override {
        // Only combinations whose claim has succeeded are found here; one in a claim that is still
        // queued or running is not in m_bound yet and gives the error.
        auto it = m_bound.find(portal_shortcut_id(key));
        if (it == m_bound.end())
            return make_error("this process does not hold the combination");
        // Takes effect at once for the caller, because on_key_signal() ignores ids that are not in
        // m_bound. The desktop keeps the old binding until the renewal below has run. A renewal
        // that still waits at the end of the queue is enough, since run_job() reads m_bound only
        // when it starts: with a job running, three removals in a row queue one renewal.
        m_bound.erase(it);
        // The portal cannot unbind one shortcut: a new session binds the rest.
        if (m_jobs.empty() || !m_jobs.back().renewal)
            m_jobs.push_back(Job{{}, nullptr, true});
        next_job();
        return success();
    }

private:
    struct Bound {
        HotKey key;
        std::string description;
        HotKeyCallback on_event;
        // The last state reported to on_event, used to drop repeated signals.
        bool pressed = false;
    };
    // A claim, or a renewal of the session with what is bound.
    struct Job {
        // Empty for a renewal, whose wanted set is simply m_bound.
        std::vector<HotKeyClaim> claims;
        std::function<void(HotKeyClaimRefusal)> done;
        bool renewal = false;
    };
    using Then = std::function<void(Result<Answer>)>;
    struct Request {
        // For the subscription and the timeout, 0 means there is none; GLib does not hand out 0 as
        // an id for either.
        guint subscription = 0;
        guint timeout = 0;
        std::string path;
        Then then;
    };

    void next_job() {
        // m_busy stays set from here until finish_job(), across all the asynchronous steps
        // between. That is what lets m_job, m_session and m_request each exist only once.
        if (m_busy || m_jobs.empty())
            return;
        m_busy = true;
        m_job = std::move(m_jobs.front());
        m_jobs.pop_front();
        if (!m_app_id_told) {
            // Set before the attempt, so the registration is tried once per object, whatever comes
            // of it.
            m_app_id_told = true;
            tell_app_id();
            return;
        }
        run_job();
    }

    // Newer portals learn a program's app id from their host registry, and
    // only before the program's first request; older ones have no registry
    // and give a program outside a sandbox an empty app id.
    void tell_app_id() {
        // An id that GIO does not accept as an application id is not sent; the job goes on without
        // one.
        if (!g_application_id_is_valid(m_app_id.c_str())) {
            run_job();
            return;
        }
        g_dbus_connection_call(
            m_bus.get(), portal_name, portal_path, "org.freedesktop.host.portal.Registry",
            "Register", g_variant_new("(sa{sv})", m_app_id.c_str(), nullptr), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                GError* raw = nullptr;
                VariantPtr reply(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
                GErrorPtr error(raw);
                // After cancellation `data` may point to a destroyed object, so it must not be
                // touched. Any other error is ignored on purpose, because a portal without the
                // registry fails here and can still bind shortcuts.
                if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    return;
                static_cast<PortalHotKeysImpl*>(data)->run_job();
            },
            this);
    }

    void run_job() {
        // Starts from a copy of what is held, as the new session has to bind the old combinations
        // again along with the new ones. m_bound itself changes only after the portal has agreed.
        std::map<std::string, Bound> wanted = m_bound;
        std::vector<std::string> new_ids;
        // A claim is taken whole or not at all: the first combination that fails a check refuses
        // the job before the current session is touched.
        for (std::size_t i = 0; i < m_job.claims.size(); ++i) {
            HotKeyClaim& claim = m_job.claims[i];
            const std::string id = portal_shortcut_id(claim.key);
            if (m_bound.count(id))
                return finish_job(refusal(i, true, "this program holds it already"));
            // shortcut_list() dereferences the trigger without a check, so every key that gets
            // into `wanted` must have passed this test. Keys from m_bound passed it when they were
            // claimed.
            if (!portal_trigger(claim.key)) {
                return finish_job(refusal(
                    i, false, "the key " + claim.key.code + " has no name the desktop knows"));
            }
            // When a claim names the same combination twice, the first entry wins and the later
            // one is skipped without a refusal.
            if (!wanted.count(id)) {
                wanted.emplace(id, Bound{claim.key, claim.description, claim.on_event, false});
                new_ids.push_back(id);
            }
        }
        // Reached with no new ids only for an empty claim, which succeeds without disturbing the
        // session. A renewal goes on, even with nothing bound, because the old session still has
        // to be closed.
        if (!m_job.renewal && new_ids.empty())
            return finish_job(std::nullopt);
        bind(std::move(wanted), [this](std::optional<std::pair<std::string, std::string>> failure) {
            if (failure) {
                // The old session is gone: bind again what was held before.
                if (!m_job.renewal && !m_bound.empty())
                    m_jobs.push_front(Job{{}, nullptr, true});
                // A renewal has no `done` to inform, so its failure ends here and does not queue
                // another renewal, which could otherwise repeat without end.
                if (m_job.renewal)
                    return finish_job(std::nullopt);
                // Index 0 stands in when the failure concerns the whole request, or a combination
                // that was held before and is not part of this claim. If the second of three
                // claimed combinations was left out, the index is 1.
                std::size_t index = 0;
                for (std::size_t i = 0; i < m_job.claims.size(); ++i) {
                    if (portal_shortcut_id(m_job.claims[i].key) == failure->first)
                        index = i;
                }
                return finish_job(refusal(index, false, failure->second));
            }
            for (HotKeyClaim& claim : m_job.claims) {
                const std::string id = portal_shortcut_id(claim.key);
                // Checked before the moves, so that a repeated combination keeps the description
                // and callback of its first entry, matching what was sent to the portal.
                if (!m_bound.count(id)) {
                    m_bound.emplace(id, Bound{claim.key, std::move(claim.description),
                                              std::move(claim.on_event), false});
                }
            }
            finish_job(std::nullopt);
        });
    }

    // `index` is the position in the claim's vector. `taken` is true only for a combination this
    // object already holds, not for one the desktop refused.
    static HotKeyClaimRefusal refusal(std::size_t index, bool taken, std::string reason) {
        return std::make_pair(index, HotKeyRefusal{taken, std::move(reason)});
    }

    void finish_job(HotKeyClaimRefusal outcome) {
        // The job is cleared and m_busy reset before `done` runs, so that `done` may call claim()
        // or remove(). If that starts a job, the next_job() below finds m_busy set and returns.
        auto done = std::move(m_job.done);
        m_job = Job{};
        m_busy = false;
        if (done)
            done(std::move(outcome));
        next_job();
    }

    // Binds `wanted` in a new session in place of the current one. `then` gets
    // nothing on success, else the id the failure concerns ("" for all) and
    // the reason.
    void bind(std::map<std::string, Bound> wanted,
              std::function<void(std::optional<std::pair<std::string, std::string>>)> then) {
        close_session([this, wanted = std::move(wanted), then = std::move(then)]() mutable {
            // With nothing left to bind, closing the old session was the whole task and no new one
            // is created.
            if (wanted.empty())
                return then(std::nullopt);
            // Both requests send the same list. It sits in a shared_ptr because std::function
            // needs captures that can be copied, and a VariantPtr cannot be.
            auto list = std::make_shared<VariantPtr>(shortcut_list(wanted));
            auto create_options = [list](const std::string& token) {
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&options, "{sv}", "handle_token",
                                      g_variant_new_string(token.c_str()));
                g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                      g_variant_new_string(session_token));
                // Plasma 5.27 binds only what it finds here.
                g_variant_builder_add(&options, "{sv}", "shortcuts", list->get());
                return g_variant_new("(a{sv})", &options);
            };
            request(
                "CreateSession", create_options,
                [this, list, wanted, then](Result<Answer> created) mutable {
                    if (!created)
                        return then(std::make_pair(std::string(), created.error().message));
                    if (created->code != 0)
                        return then(std::make_pair(std::string(), answer_failure(created->code)));
                    const char* handle = nullptr;
                    // The handle is used as an object path in later calls, and GVariant requires a
                    // valid path for the "o" type, so a malformed one is turned away here.
                    if (!g_variant_lookup(created->results.get(), "session_handle", "&s",
                                          &handle) ||
                        !handle || !g_variant_is_object_path(handle)) {
                        return then(
                            std::make_pair(std::string(), "the desktop portal opened no session"));
                    }
                    // Stored before anything is bound, so that the next close_session() or the
                    // destructor closes this session even if BindShortcuts fails.
                    m_session = handle;
                    auto bind_arguments = [this, list](const std::string& token) {
                        GVariantBuilder options;
                        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                        g_variant_builder_add(&options, "{sv}", "handle_token",
                                              g_variant_new_string(token.c_str()));
                        return g_variant_new("(o@a(sa{sv})sa{sv})", m_session.c_str(), list->get(),
                                             "", &options);
                    };
                    request("BindShortcuts", bind_arguments, [wanted, then](Result<Answer> bound) {
                        if (!bound)
                            return then(std::make_pair(std::string(), bound.error().message));
                        if (bound->code != 0) {
                            return then(std::make_pair(std::string(), answer_failure(bound->code)));
                        }
                        // Response code 0 does not prove that every shortcut got a key, so the
                        // returned list is compared with what was asked. One missing combination
                        // fails the whole set.
                        if (auto missing = unbound(wanted, bound->results.get())) {
                            return then(std::make_pair(
                                *missing,
                                "the desktop did not bind " +
                                    portal_trigger(wanted.at(*missing).key).value_or(*missing)));
                        }
                        then(std::nullopt);
                    });
                });
        });
    }

    // The first wanted id that the portal's answer leaves out.
    static std::optional<std::string> unbound(const std::map<std::string, Bound>& wanted,
                                              GVariant* results) {
        // An answer without a list in this form cannot be checked and counts as complete.
        VariantPtr list(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
        if (!list)
            return std::nullopt;
        std::map<std::string, bool> seen;
        GVariantIter iter;
        g_variant_iter_init(&iter, list.get());
        const char* id = nullptr;
        GVariant* properties = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
            // "@a{sv}" hands over a reference on each turn, which `held` releases. The "&s" id is
            // only borrowed from the list.
            VariantPtr held(properties);
            auto description = trigger_description(properties);
            // A shortcut counts as bound unless its description is present and empty, which means
            // it is listed but has no key. A portal that sends no description gets the benefit of
            // the doubt.
            seen[id] = !description || !description->empty();
        }
        // Goes in the order of the ids, not of the claim, so when several are missing the one
        // reported is the first alphabetically.
        for (const auto& [wanted_id, bound] : wanted) {
            auto it = seen.find(wanted_id);
            if (it == seen.end() || !it->second)
                return wanted_id;
        }
        return std::nullopt;
    }

    static VariantPtr shortcut_list(const std::map<std::string, Bound>& wanted) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& [id, bound] : wanted) {
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&properties, "{sv}", "description",
                                  g_variant_new_string(valid_utf8(bound.description).c_str()));
            g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                  g_variant_new_string(portal_trigger(bound.key)->c_str()));
            g_variant_builder_add(&list, "(s@a{sv})", id.c_str(),
                                  g_variant_builder_end(&properties));
        }
        // Sinking the floating reference makes the list truly owned by the VariantPtr. Left
        // floating, the first message built from it would take that reference over, and the second
        // use would read freed memory.
        return VariantPtr(g_variant_ref_sink(g_variant_builder_end(&list)));
    }

    // GVariant strings must be valid UTF-8, and descriptions come from the caller. Invalid parts
    // are replaced, not refused.
    static std::string valid_utf8(const std::string& text) {
        if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
            return text;
        GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
        return fixed.get();
    }

    void close_session(std::function<void()> then) {
        if (m_session.empty())
            return then();
        // Emptied at once, so that on_key_signal() ignores late signals of the old session while
        // the Close call is under way.
        const std::string session = std::exchange(m_session, std::string());
        // The release of a key held down now would come from the old session and be ignored.
        // Without this reset the first press in the next session would look like a repeat and be
        // dropped. The callbacks are not told of the reset.
        for (auto& [id, bound] : m_bound)
            bound.pressed = false;
        auto* after = new std::function<void()>(std::move(then));
        // The next session starts once this one has ended, so that the desktop
        // never holds a combination twice.
        g_dbus_connection_call(
            m_bus.get(), portal_name, session.c_str(), "org.freedesktop.portal.Session", "Close",
            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes the heap copy back first, so it is freed on the cancelled path too. Errors
                // other than cancellation do not stop the work, as the session may already have
                // ended on the desktop's side.
                std::unique_ptr<std::function<void()>> next(
                    static_cast<std::function<void()>*>(data));
                GError* raw = nullptr;
                VariantPtr reply(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
                GErrorPtr error(raw);
                if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    return;
                (*next)();
            },
            after);
    }

    // Calls a portal method that answers through a Request object, and hands
    // its Response (or why there is none) to `then`.
    void request(const char* method, const std::function<GVariant*(const std::string&)>& arguments,
                 Then then) {
        // A fresh number for each request gives each its own path, so a late Response to an
        // earlier request cannot be taken for this one. With the sender "1_42" the first path ends
        // in "/request/1_42/brindlewick1".
        const std::string token = "brindlewick" + std::to_string(++m_requests);
        m_request.path = std::string(portal_path) + "/request/" + m_sender + "/" + token;
        m_request.then = std::move(then);
        // Subscribed before the call, so that a quick answer is not missed.
        m_request.subscription = g_dbus_connection_signal_subscribe(
            m_bus.get(), portal_name, "org.freedesktop.portal.Request", "Response",
            m_request.path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &PortalHotKeysImpl::on_response, this, nullptr);
        m_request.timeout =
            g_timeout_add_seconds(answer_limit_seconds, &PortalHotKeysImpl::on_timeout, this);
        g_dbus_connection_call(
            m_bus.get(), portal_name, portal_path, shortcuts_interface, method, arguments(token),
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                GError* raw = nullptr;
                VariantPtr reply(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
                GErrorPtr error(raw);
                if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    return;
                auto* self = static_cast<PortalHotKeysImpl*>(data);
                // Success here only means that the portal accepted the call; the outcome follows
                // as a Response signal. An error means that no Response will come, so the request
                // ends now.
                if (error)
                    self->answer(make_error(call_failure(error.get())));
            },
            this);
    }

    void answer(Result<Answer> outcome) {
        // `then` is moved out and the request dropped before it runs, because it may start the
        // next request, as CreateSession leads to BindShortcuts. Dropping afterwards would tear
        // down that new request.
        Then then = std::move(m_request.then);
        drop_request();
        if (then)
            then(std::move(outcome));
    }

    // Ends the request without calling its `then`, which is what the destructor needs. Calling it
    // with no request open does nothing.
    void drop_request() {
        if (m_request.subscription)
            g_dbus_connection_signal_unsubscribe(m_bus.get(), m_request.subscription);
        if (m_request.timeout)
            g_source_remove(m_request.timeout);
        m_request = Request{};
    }

    static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant* parameters, gpointer data) {
        auto* self = static_cast<PortalHotKeysImpl*>(data);
        // g_variant_get() requires a value that matches its format string. A malformed Response is
        // skipped, and the timeout still ends the request.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
            return;
        Answer answer;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &answer.code, &results);
        // "@a{sv}" returned a new reference, which the shared_ptr now owns.
        answer.results = std::shared_ptr<GVariant>(results, g_variant_unref);
        self->answer(std::move(answer));
    }

    static gboolean on_timeout(gpointer data) {
        auto* self = static_cast<PortalHotKeysImpl*>(data);
        // The return value removes this source, so drop_request() must not remove it a second
        // time. The path is still needed below, which is why the Close call comes before answer()
        // clears the request.
        self->m_request.timeout = 0;
        // Withdraws a dialog the desktop may still show.
        g_dbus_connection_call(self->m_bus.get(), portal_name, self->m_request.path.c_str(),
                               "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        self->answer(make_error("the desktop portal did not answer within " +
                                std::to_string(answer_limit_seconds) + " seconds"));
        return G_SOURCE_REMOVE;
    }

    static void on_key_signal(GDBusConnection*, const char*, const char*, const char*,
                              const char* member, GVariant* parameters, gpointer data) {
        auto* self = static_cast<PortalHotKeysImpl*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
            return;
        const char* session = nullptr;
        const char* id = nullptr;
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        // The signals name their session, and only the current one counts. This also drops signals
        // that arrive between two sessions.
        if (self->m_session.empty() || self->m_session != session)
            return;
        auto it = self->m_bound.find(id);
        if (it == self->m_bound.end())
            return;
        const bool press = std::string_view(member) == "Activated";
        // Passes on changes only: Activated, Activated, Deactivated gives one press and one
        // release, and a Deactivated without a press before it gives nothing.
        if (it->second.pressed == press)
            return;
        it->second.pressed = press;
        // The callback may change the bindings; it runs on its own copy.
        HotKeyCallback callback = it->second.on_event;
        if (callback)
            callback(press ? HotKeyState::pressed : HotKeyState::released);
    }

    GObjectPtr<GDBusConnection> m_bus;
    std::string m_app_id;
    std::string m_sender;
    GObjectPtr<GCancellable> m_cancellable;
    std::vector<guint> m_subscriptions;
    bool m_app_id_told = false;
    std::string m_session;
    // Keyed by portal_shortcut_id(), and holds only what a finished claim was granted and remove()
    // has not taken out.
    std::map<std::string, Bound> m_bound;
    std::deque<Job> m_jobs;
    // The job being carried out, no longer in m_jobs; meaningful only while m_busy is set.
    Job m_job;
    bool m_busy = false;
    Request m_request;
    unsigned m_requests = 0;
};

}  // namespace

std::optional<std::string> portal_trigger(const HotKey& key) {
    // A code without a key value, or a key value that GDK has no name for, gives nullopt, which
    // run_job() turns into a refusal.
    const guint keyval = keyval_for(key.code);
    const char* name = keyval ? gdk_keyval_name(keyval) : nullptr;
    if (!name)
        return std::nullopt;
    std::string trigger;
    if (key.control)
        trigger += "CTRL+";
    if (key.alt)
        trigger += "ALT+";
    if (key.shift)
        trigger += "SHIFT+";
    if (key.super)
        trigger += "LOGO+";
    return trigger + name;
}

// Builds the id with the modifiers in a fixed order, so equal combinations give equal text:
// control and shift with code "X" give "control+shift+X". The id serves both as the key of m_bound
// and as the shortcut's name at the portal, so changing its form would lose the keys a desktop has
// stored under it.
std::string portal_shortcut_id(const HotKey& key) {
    std::string id;
    if (key.alt)
        id += "alt+";
    if (key.control)
        id += "control+";
    if (key.shift)
        id += "shift+";
    if (key.super)
        id += "super+";
    return id + key.code;
}

// Both the address lookup and the connection are synchronous, so this blocks the caller until the
// bus has answered.
Result<std::unique_ptr<PortalHotKeys>> PortalHotKeys::create(const std::string& app_id) {
    GError* raw = nullptr;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (!address)
        return make_error("there is no session bus: " + describe(error.get()));
    // A connection of its own: the portal ties an app id to the connection
    // that names it, before that connection's first request, and GTK may have
    // asked the portal for settings on the shared one already.
    raw = nullptr;
    // The message bus flag makes GIO register with the bus and obtain the unique name that
    // sender_part() needs.
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    error.reset(raw);
    if (!bus)
        return make_error("cannot reach the session bus: " + describe(error.get()));
    // With exit-on-close set, GIO would end the whole process when the bus connection is lost.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    return std::unique_ptr<PortalHotKeys>(std::make_unique<PortalHotKeysImpl>(bus, app_id));
}

}  // namespace bw::platform::gtk
