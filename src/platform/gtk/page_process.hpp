#pragma once

// A web view's web process as the engine reports it (ended, stopped
// answering), and questions put to the user in a dialog over a window. Main
// thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/platform.hpp"

namespace bw::platform::gtk {

class WebProcessWatch {
public:
    explicit WebProcessWatch(WebKitWebView* view);
    ~WebProcessWatch();
    WebProcessWatch(const WebProcessWatch&) = delete;
    WebProcessWatch& operator=(const WebProcessWatch&) = delete;

    void on_ended(std::function<void(WebProcessEnd)> callback) {
        m_ended.push_back(std::move(callback));
    }
    void on_responsiveness(std::function<void(bool)> callback) {
        m_responsiveness.push_back(std::move(callback));
    }
    void end() { webkit_web_view_terminate_web_process(m_view); }

private:
    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                              gpointer self);
    static void on_responsive_changed(GObject*, GParamSpec*, gpointer self);

    WebKitWebView* m_view;
    std::vector<gulong> m_signals;
    std::vector<std::function<void(WebProcessEnd)>> m_ended;
    std::vector<std::function<void(bool)>> m_responsiveness;
};

// A dialog over `parent` with the question's buttons; see Window::ask.
std::unique_ptr<Subscription> ask_in_dialog(GtkWindow* parent, const Question& question,
                                            QuestionAnswer answered);

}  // namespace bw::platform::gtk
