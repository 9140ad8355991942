/*
 * Lets a test outside the process drive a running shell: commands arrive as lines in the FIFO
 * "commands", and events and answers leave as JSON lines in "events.log". init prepares the log,
 * the plugin handlers and the dispatcher, then starts a thread on which listen splits the input
 * into lines and execute carries them out. Work on windows goes from that thread to the main one
 * through run_on_main, which returns when the work is done. Both execute and on_run_event report
 * through write, whose mutex keeps their lines apart.
 */
#include "probe_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>

#include "bridge/shell_bridge.hpp"
#include "window/main_window.hpp"

namespace bw::testing {
namespace {

// Takes a snapshot of one window as JSON. The state command collects it on the main thread.
nlohmann::json window_state(platform::Window& window) {
    const platform::Size inner = window.inner_size();
    const platform::Position outer = window.outer_position();
    nlohmann::json state = {
        {"label", window.label()},
        {"title", window.title()},
        {"visible", window.is_visible()},
        {"focused", window.is_focused()},
        {"minimized", window.is_minimized()},
        {"maximized", window.is_maximized()},
        {"fullscreen", window.is_fullscreen()},
        {"inner", {inner.width, inner.height}},
        {"position", {outer.x, outer.y}},
        {"url", window.web_view().url()},
        {"zoom", window.web_view().zoom_level()},
    };
    const platform::Rect view = window.web_view().bounds();
    state["view"] = {view.position.x, view.position.y, view.size.width, view.size.height};
    // Without a find bar the member is there but null, whereas without a monitor the "monitor"
    // member is missing altogether; a test has to look for each in its own way.
    if (auto find_bar = window.find_bar()) {
        state["find_bar"] = {find_bar->first, find_bar->second};
    } else {
        state["find_bar"] = nullptr;
    }
    if (auto monitor = window.current_monitor()) {
        state["monitor"] = {monitor->geometry.position.x, monitor->geometry.position.y,
                            monitor->geometry.size.width, monitor->geometry.size.height};
    }
    return state;
}

// Gives the listed plugin commands an entry for the local context and "main", the label that
// invoke puts on its calls.
acl::CommandTable test_grants() {
    acl::CommandTable table;
    for (const char* command :
         {"plugin:window-state|save_window_state", "plugin:window-state|restore_state",
          "plugin:window-state|filename", "plugin:notification|notify",
          "plugin:notification|is_permission_granted", "plugin:notification|request_permission"}) {
        table[command] = {acl::GrantEntry{acl::local_context(), {"main"}, {}, std::nullopt}};
    }
    return table;
}

url::Url local_page() { return url::parse("brindlewick-app://localhost/").value(); }

}  // namespace

ProbeService::ProbeService(std::filesystem::path directory)
    : m_directory(std::move(directory)), m_test_grants(test_grants(), {}, {}, false) {}

ProbeService::~ProbeService() {
    // The flag must be set before the join, or listen would not return. It looks at the flag again
    // after a poll of at most 50 ms, once a command in progress is finished. Destroying a thread
    // that is still joinable would end the process, and the joinable test covers an init that
    // failed before starting it.
    m_stop = true;
    if (m_listener.joinable()) m_listener.join();
}

Result<void> ProbeService::init(shell::App& app) {
    // Opened for appending, so lines from an earlier run in the same directory stay in front of
    // the new ones.
    m_log.open(m_directory / "events.log", std::ios::app);
    if (!m_log) return make_error("probe cannot open its log");
    const auto fifo = m_directory / "commands";
    // A FIFO that is already there is used as it is, so a test may create it before the shell
    // starts.
    if (mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) {
        return make_error("probe cannot make its command FIFO");
    }
    // The handlers keep a bare pointer to the service and a reference to the app, so both have to
    // outlive m_plugins' use of them.
    for (const auto& service : app.services()) {
        shell::Service* raw = service.get();
        m_plugins.register_plugin(std::string(raw->name()), [&app, raw](shell::Invocation& call) {
            return raw->handle_command(app, call);
        });
    }
    // Takes the same invoke key that invoke later puts into its requests.
    m_dispatcher = std::make_unique<bridge::Dispatcher>(
        app.invoke_key(), m_test_grants, local_page(), local_page(), m_plugins,
        [](shell::Invocation&) { return false; });
    write({{"event", "init"}});
    // Comes last because a command may already be waiting in the FIFO, and running it can need the
    // log, the plugins and the dispatcher at once.
    m_listener = std::thread([this, &app] { listen(app); });
    return success();
}

void ProbeService::on_run_event(shell::App& app, const shell::RunEvent& event) {
    switch (event.kind) {
        case shell::RunEvent::Kind::ready:
            write({{"event", "ready"}, {"tray", app.tray("main") != nullptr}});
            break;
        case shell::RunEvent::Kind::window_created: {
            // Seen after the shell's own services have reacted to the new window.
            nlohmann::json line = {{"event", "window_created"}, {"label", event.window_label}};
            if (platform::Window* window = app.window(event.window_label)) {
                line["state"] = window_state(*window);
            }
            write(line);
            break;
        }
        case shell::RunEvent::Kind::exit:
            write({{"event", "exit"}, {"status", event.exit_status}});
            // After hold-exit this keeps the handler of the exit event busy for up to 600 waits of
            // 50 ms, about 30 seconds. The exit line is written first, so a test can see it and
            // act while the process is still there.
            for (int i = 0; m_hold_exit && i < 600; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            break;
        case shell::RunEvent::Kind::opened:
            write({{"event", "opened"}, {"urls", event.urls}});
            break;
    }
}

void ProbeService::write(const nlohmann::json& line) {
    std::lock_guard lock(m_mutex);
    // dump() without an indent keeps a value on one line, with line breaks inside strings escaped,
    // so a reader can split the log at newlines. endl flushes, which lets a waiting test see the
    // line right away.
    m_log << line.dump() << std::endl;
}

void ProbeService::listen(shell::App& app) {
    const auto fifo = m_directory / "commands";
    // Opened read-write so that the FIFO never reports end-of-file between writers.
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) return;
    std::string pending;
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        // The timeout is there for the loop's condition: without it an idle FIFO would block the
        // thread and m_stop would go unnoticed.
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) continue;
        // A read may stop in the middle of a command, so the rest waits in `pending`: "sta"
        // followed by "te\nclo" runs "state" and keeps "clo" for the next read.
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            execute(app, command);
        }
    }
    close(fd);
}

// Runs on the probe's own thread, like any thread that is not the main one.
void ProbeService::execute(shell::App& app, const std::string& command) {
    std::istringstream words(command);
    std::string verb;
    words >> verb;
    if (verb == "show") {
        window::show_main_window(app);
        write({{"done", verb}});
    } else if (verb == "state") {
        // The list is built on the main thread and handed back as the result, so the log line is
        // written from this thread afterwards.
        auto state = app.run_on_main([&app] {
            nlohmann::json all = nlohmann::json::array();
            for (platform::Window* window : app.windows()) all.push_back(window_state(*window));
            return all;
        });
        write({{"state", state}});
    } else if (verb == "close") {
        app.run_on_main([&app] {
            if (platform::Window* main = app.window("main")) main->request_close();
        });
        write({{"done", verb}});
    } else if (verb == "resize") {
        double width = 0;
        double height = 0;
        // Numbers that are missing leave the zeros in place, so a bare "resize" asks for 0 by 0.
        words >> width >> height;
        app.run_on_main([&app, width, height] {
            if (platform::Window* main = app.window("main")) (void)main->set_inner_size({width, height});
        });
        write({{"done", verb}});
    } else if (verb == "stream") {
        // stream CALLBACK COUNT SIZE: COUNT values on a channel to the main
        // page, each an object padded to about SIZE bytes, then the end marker.
        std::uint32_t id = 0;
        int count = 0;
        std::size_t size = 0;
        words >> id >> count >> size;
        auto parts = bridge::bridge_parts(app);
        if (!parts) return write({{"error", "no bridge"}});
        {
            // No call here ends the stream: the channel goes out of scope with the inner block,
            // before the done line is written.
            bridge::Channel channel = parts->channels.open("main", id);
            for (int i = 0; i < count; ++i) {
                channel.send({{"i", i}, {"pad", std::string(size, 'x')}});
            }
        }
        write({{"done", verb}});
    } else if (verb == "emit") {
        // emit EVENT JSON: to every listener.
        std::string event;
        words >> event;
        std::string payload;
        // Takes the rest of the line, so the JSON may contain spaces; the blank left in front is
        // whitespace to the parser. The text has to be valid JSON, since this form of parse throws
        // on anything else.
        std::getline(words, payload);
        auto parts = bridge::bridge_parts(app);
        if (!parts) return write({{"error", "no bridge"}});
        parts->events.emit(event, nlohmann::json::parse(payload));
        write({{"done", verb}});
    } else if (verb == "invoke") {
        // invoke COMMAND JSON: through the dispatcher, as the main window's local page.
        std::string name;
        words >> name;
        std::string args;
        std::getline(words, args);
        invoke(app, name, args);
    } else if (verb == "eval") {
        // eval SCRIPT: evaluated in the main window's current document.
        std::string script;
        std::getline(words, script);
        // Holding `script` by reference works because run_on_main returns after the lambda has
        // run. The done line says that the script was handed over; its result is not reported.
        app.run_on_main([&app, &script] {
            if (platform::Window* main = app.window("main"))
                main->web_view().evaluate_script(script);
        });
        write({{"done", verb}});
    } else if (verb == "maximize" || verb == "unmaximize") {
        app.run_on_main([&app, on = verb == "maximize"] {
            if (platform::Window* main = app.window("main")) (void)main->set_maximized(on);
        });
        write({{"done", verb}});
    } else if (verb == "hold-exit") {
        // Has to come before quit, as the flag is read when the exit event arrives.
        m_hold_exit = true;
        write({{"done", verb}});
    } else if (verb == "quit") {
        // Writes no done line; the exit event's own line, with status 0, is what a test waits for.
        app.exit(0);
    } else {
        write({{"error", "unknown command " + command}});
    }
}

// Sends one command through the dispatcher and waits on the probe's thread, which leaves the main
// thread free to produce the answer.
void ProbeService::invoke(shell::App& app, const std::string& command, const std::string& args) {
    bridge::InvokeRequest request;
    request.cmd = command;
    request.origin = url::parse("brindlewick-app://localhost").value();
    request.body = nlohmann::json::parse(args);
    request.invoke_key = app.invoke_key();
    // Shared between this call and the callback, because an answer may come after the wait below
    // has given up and this function has returned; the promise must still exist then.
    auto answer = std::make_shared<std::promise<shell::InvokeResponse>>();
    auto answered = answer->get_future();
    // `request` is taken by reference and moved from on the main thread, so it must not be used
    // after this call.
    app.run_on_main([this, &request, answer] {
        m_dispatcher->dispatch(std::move(request), {"main", "main", {}},
                               [answer](shell::InvokeResponse response) {
                                   answer->set_value(std::move(response));
                               });
    });
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        return write({{"invoked", command}, {"error", "no answer"}});
    }
    const shell::InvokeResponse response = answered.get();
    const bool ok = response.kind != shell::InvokeResponse::Kind::error;
    // The member is named "value" or "error" after the kind of response. Raw bytes are replaced by
    // a fixed text, and other answers are parsed so that they sit in the line as JSON, not as a
    // quoted string.
    write({{"invoked", command},
           {ok ? "value" : "error",
            response.kind == shell::InvokeResponse::Kind::ok_bytes
                ? nlohmann::json("(bytes)")
                : nlohmann::json::parse(response.json)}});
}

}  // namespace bw::testing
