/*
 * Reports the end and the responsiveness of a view's web process to registered callbacks, and puts
 * questions to the user in a GTK dialog. WebProcessWatch turns two engine signals into calls of
 * its callback lists, in the order they were added. A QuestionDialog lives as long as the
 * Subscription handed to the caller: a response closes the dialog and then calls the answer, while
 * dropping the subscription closes it without one.
 */
#include "platform/gtk/page_process.hpp"

#include <string>
#include <utility>

#include "platform/gtk/key_codes.hpp"

namespace bw::platform::gtk {
namespace {

class QuestionDialog final : public Subscription {
public:
    QuestionDialog(GtkWindow* parent, const Question& question, QuestionAnswer answered)
        : m_answered(std::move(answered)) {
        // The text goes in through "%s" so that a percent sign in it is shown and not read as a
        // format.
        m_dialog =
            gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                   GTK_BUTTONS_NONE, "%s", question.message.c_str());
        if (!question.detail.empty()) {
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(m_dialog), "%s",
                                                     question.detail.c_str());
        }
        gtk_window_set_title(GTK_WINDOW(m_dialog), question.title.c_str());
        // A button's index is its response id. GTK's own ids are negative, so the two cannot
        // clash.
        for (std::size_t i = 0; i < question.buttons.size(); ++i) {
            gtk_dialog_add_button(GTK_DIALOG(m_dialog),
                                  gtk_mnemonic(question.buttons[i]).c_str(),
                                  static_cast<gint>(i));
        }
        // An index past the end, such as 2 with two buttons, means no default button.
        if (question.default_button < question.buttons.size()) {
            gtk_dialog_set_default_response(GTK_DIALOG(m_dialog),
                                            static_cast<gint>(question.default_button));
        }
        m_signals.push_back(g_signal_connect(m_dialog, "response", G_CALLBACK(on_response), this));
        m_signals.push_back(g_signal_connect(m_dialog, "destroy", G_CALLBACK(on_destroy), this));
        gtk_window_present(GTK_WINDOW(m_dialog));
    }
    ~QuestionDialog() override { take_away(); }

private:
    // Clearing m_dialog first makes a second call do nothing, as when the destructor runs after a
    // response. The handlers go before the widget does, so on_destroy runs only when something
    // else destroys the dialog.
    void take_away() {
        GtkWidget* dialog = std::exchange(m_dialog, nullptr);
        if (!dialog)
            return;
        for (gulong id : m_signals)
            g_signal_handler_disconnect(dialog, id);
        gtk_widget_destroy(dialog);
    }

    // The answer may drop this subscription, so nothing of it is touched after.
    static void on_response(GtkDialog*, gint response, gpointer data) {
        auto* self = static_cast<QuestionDialog*>(data);
        self->take_away();
        // Moved to a local because the call may delete `self`, and m_answered with it.
        auto answered = std::move(self->m_answered);
        if (!answered)
            return;
        // Negative responses come from closing the dialog without a button, for example with
        // Escape, and are passed on as no choice. The third button gives 2.
        if (response >= 0) {
            answered(static_cast<std::size_t>(response));
        } else {
            answered(std::nullopt);
        }
    }

    // Its window went away and took it along.
    static void on_destroy(GtkWidget*, gpointer data) {
        // Keeps take_away from touching a widget that is already being destroyed. The answer is
        // not called on this path.
        static_cast<QuestionDialog*>(data)->m_dialog = nullptr;
    }

    GtkWidget* m_dialog = nullptr;
    std::vector<gulong> m_signals;
    QuestionAnswer m_answered;
};

}  // namespace

WebProcessWatch::WebProcessWatch(WebKitWebView* view) : m_view(view) {
    m_signals.push_back(
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this));
    m_signals.push_back(g_signal_connect(view, "notify::is-web-process-responsive",
                                         G_CALLBACK(on_responsive_changed), this));
}

// The handlers hold a bare `this`, so they must go while the view is still alive.
WebProcessWatch::~WebProcessWatch() {
    for (gulong id : m_signals)
        g_signal_handler_disconnect(m_view, id);
}

void WebProcessWatch::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer data) {
    auto* self = static_cast<WebProcessWatch*>(data);
    // Stands for every reason that the two tests below do not name.
    WebProcessEnd how = WebProcessEnd::crashed;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
        how = WebProcessEnd::exceeded_memory_limit;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        how = WebProcessEnd::ended_by_shell;
    // A callback may load a page, which can add callbacks; each runs on a copy.
    auto callbacks = self->m_ended;
    for (auto& callback : callbacks)
        callback(how);
}

void WebProcessWatch::on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebProcessWatch*>(data);
    // The signal carries no value, so the state is read from the view.
    const bool responsive = webkit_web_view_get_is_web_process_responsive(self->m_view) != FALSE;
    // Copied for the same reason as in on_terminated: a callback may add others while the loop
    // runs.
    auto callbacks = self->m_responsiveness;
    for (auto& callback : callbacks)
        callback(responsive);
}

// The caller must keep the result for as long as the question should stay open.
std::unique_ptr<Subscription> ask_in_dialog(GtkWindow* parent, const Question& question,
                                            QuestionAnswer answered) {
    return std::make_unique<QuestionDialog>(parent, question, std::move(answered));
}

}  // namespace bw::platform::gtk
