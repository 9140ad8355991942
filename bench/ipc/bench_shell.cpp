// The benchmark variant of the shell, never shipped: the shipped start-up
// routine with a hosted page of its own and commands that the IPC benchmark
// page calls through the bridge. Beside them it serves the same work without
// any bridge logic (the "benchraw" scheme and script message handler), so the
// page can measure both in one web view and one run.
//
// Standard output carries one line per report, "BENCH " followed by JSON, for
// the driver (run_ipc_bench.py). A memory mark waits for one line on standard
// input when standard input is a pipe, so the driver can read /proc first.

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/handlers.hpp"
#include "bridge/response.hpp"
#include "bridge/shell_bridge.hpp"
#include "lib/startup.hpp"
#include "support/url.hpp"

namespace bw::bench {
namespace {

using shell::Bytes;
using shell::InvokeResponse;
using shell::Json;

constexpr std::string_view raw_scheme = "benchraw";
constexpr std::string_view page_scheme = "benchpage";
constexpr std::string_view raw_handler = "benchraw";
constexpr std::string_view raw_reply_handler = "benchrawreply";
constexpr std::string_view hosted_url = "benchpage://localhost/";

platform::SchemeResponse raw_answer(std::string content_type, Bytes body, int status = 200) {
    platform::SchemeResponse response;
    response.status = status;
    response.content_type = content_type;
    // A page of another origin reads the content type only from the header.
    response.headers = {{"Access-Control-Allow-Origin", "*"},
                        {"Content-Type", std::move(content_type)}};
    response.body = std::move(body);
    return response;
}

platform::SchemeResponse json_answer(const std::string& json) {
    return raw_answer("application/json", Bytes(json.begin(), json.end()));
}

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::uint64_t number_of(const std::string& text) {
    return std::strtoull(text.c_str(), nullptr, 10);
}

// The query value of `key` in "a=1&b=2"; empty when absent.
std::string query_value(const std::string& query, std::string_view key) {
    std::istringstream fields(query);
    std::string field;
    while (std::getline(fields, field, '&')) {
        const auto equals = field.find('=');
        if (equals != std::string::npos && field.compare(0, equals, key) == 0) {
            return field.substr(equals + 1);
        }
    }
    return {};
}

// The value a channel or the raw loop carries in the small-value stream.
Json small_value(std::uint32_t index, std::size_t size) {
    return {{"i", index}, {"pad", std::string(size, 'x')}};
}

class BenchService final : public shell::Service {
public:
    explicit BenchService(std::filesystem::path pages) : m_pages(std::move(pages)) {}

    ~BenchService() override {
        m_stop = true;
        if (m_driver.joinable())
            m_driver.join();
    }

    std::string_view name() const override { return "bench"; }

    Result<void> init(shell::App& app) override {
        m_app = &app;
        struct stat input {};
        if (fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode)) {
            m_driven = true;
            m_driver = std::thread([this] { read_driver(); });
        }
        auto raw = app.register_scheme(std::string(raw_scheme),
                                       [this](platform::WebView*, platform::SchemeRequest request,
                                              platform::SchemeResponder respond) {
                                           serve_raw(std::move(request), std::move(respond));
                                       });
        if (!raw)
            return raw;
        return app.register_scheme(
            std::string(page_scheme),
            [this](platform::WebView*, platform::SchemeRequest request,
                   platform::SchemeResponder respond) { serve_page(request, std::move(respond)); });
    }

    void prepare_web_view(shell::App&, const shell::WindowConfig& window,
                          platform::WebViewSpec& desc) override {
        const std::string label = window.label;
        desc.message_handlers.emplace_back(
            std::string(raw_handler), [this, label](const std::string& text, const std::string&) {
                on_raw_message(label, text);
            });
        // The engine's own reply to a message, answered at once with the text
        // it was sent: the floor of a transport that answers by reply.
        desc.reply_message_handlers.emplace_back(
            std::string(raw_reply_handler),
            [](const std::string& text, const std::string&) -> std::optional<std::string> {
                return text;
            });
    }

    void print(const Json& line) {
        const std::lock_guard lock(m_output);
        std::cout << "BENCH " << line.dump(-1, ' ', false, Json::error_handler_t::replace)
                  << std::endl;
    }

private:
    // The lower limit of every figure: answers at once, with no parsing,
    // checks or dispatch beyond choosing the work by path.
    void serve_raw(platform::SchemeRequest request, platform::SchemeResponder respond) {
        if (request.method == "OPTIONS") {
            m_preflights.fetch_add(1);
            auto answer = raw_answer("text/plain", {});
            answer.headers.emplace_back("Access-Control-Allow-Headers", "*");
            return respond(std::move(answer));
        }
        auto address = url::parse(request.uri);
        const std::string path = address ? address->path : std::string();
        if (path == "/noop")
            return respond(json_answer("null"));
        if (path == "/noop-bridge-headers") {
            // The answer with the headers the bridge's answers carry.
            auto answer = json_answer("null");
            answer.headers.emplace_back("Access-Control-Expose-Headers", "Brindlewick-Response");
            answer.headers.emplace_back("Brindlewick-Response", "ok");
            return respond(std::move(answer));
        }
        if (path == "/upload" || path == "/download" || path == "/report") {
            // Read the way the bridge reads a body: a piece per turn of the loop.
            request.read_body(raw_body_limit, [this, path, respond = std::move(respond)](
                                                  platform::SchemeBody body) mutable {
                serve_raw_body(path, body.bytes, std::move(respond));
            });
            return;
        }
        if (path == "/take") {
            const auto id =
                static_cast<std::uint32_t>(number_of(query_value(address->query, "id")));
            Bytes payload;
            {
                const std::lock_guard lock(m_payloads_mutex);
                if (auto it = m_payloads.find(id); it != m_payloads.end()) {
                    payload = std::move(it->second);
                    m_payloads.erase(it);
                }
            }
            return respond(raw_answer("application/octet-stream", std::move(payload)));
        }
        if (path == "/key") {
            // Only this benchmark variant hands its key to the page, for the
            // diagnostics that call the ipc scheme and handler directly.
            return respond(json_answer(Json(m_app->invoke_key()).dump()));
        }
        if (path == "/config") {
            const char* config = std::getenv("BRINDLEWICK_BENCH_CONFIG");
            return respond(json_answer(config ? config : "{}"));
        }
        if (path == "/mark") {
            // Held before it is announced, so the driver's answer finds it.
            hold_until_driver(std::move(respond));
            print({{"mark", query_value(address->query, "name")}});
            return;
        }
        if (path == "/done") {
            print({{"done", true}});
            respond(json_answer("null"));
            m_app->exit(0);
            return;
        }
        respond(raw_answer("text/plain", {}, 404));
    }

    static constexpr std::size_t raw_body_limit = std::size_t{1} << 30;

    void serve_raw_body(const std::string& path, const Bytes& body,
                        platform::SchemeResponder respond) {
        if (path == "/upload")
            return respond(json_answer(std::to_string(body.size())));
        if (path == "/download")
            return respond(raw_answer("application/octet-stream", Bytes(number_of(text_of(body)))));
        Json report = Json::parse(body.begin(), body.end(), nullptr, false);
        print({{"report", report}, {"preflights", m_preflights.load()}});
        respond(json_answer("null"));
    }

    void serve_page(const platform::SchemeRequest& request, platform::SchemeResponder respond) {
        auto address = url::parse(request.uri);
        std::string name = address ? address->path.substr(1) : std::string();
        if (name.empty())
            name = "page.html";
        const bool known = name == "page.html" || name == "message.html" || name == "page.js";
        std::ifstream file(m_pages / name, std::ios::binary);
        if (!known || !file)
            return respond(raw_answer("text/plain", {}, 404));
        Bytes body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const bool script = name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0;
        respond(raw_answer(script ? "text/javascript" : "text/html", std::move(body)));
    }

    // The raw script message: a command word and numbers; every answer is a
    // script evaluated in the page, as the bridge's message transport answers.
    void on_raw_message(const std::string& label, const std::string& text) {
        std::istringstream words(text);
        std::string verb;
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        words >> verb >> first >> second;
        if (verb == "rt") {
            evaluate(label, "window.__benchRaw.reply(" + std::to_string(first) + ")");
        } else if (verb == "rt-bridge-reply") {
            // The raw round trip answered with the script the bridge writes.
            evaluate(label, bridge::callback_script(static_cast<std::uint32_t>(first), "null"));
        } else if (verb == "stream") {
            for (std::uint32_t i = 0; i < first; ++i) {
                evaluate(label, "window.__benchRaw.value(" + small_value(i, second).dump() + ")");
            }
            evaluate(label, "window.__benchRaw.end(" + std::to_string(first) + ")");
        } else if (verb == "stream-bridge-scripts") {
            // The raw loop delivering the scripts a channel writes, to channel ID.
            std::uint64_t id = 0;
            words >> id;
            const bridge::Channel channel(
                static_cast<std::uint32_t>(id),
                [this, label](std::string script) { evaluate(label, script); }, nullptr);
            for (std::uint32_t i = 0; i < first; ++i)
                channel.send(small_value(i, second));
        } else if (verb == "large") {
            for (std::uint32_t i = 0; i < first; ++i) {
                const std::uint32_t id = m_next_payload.fetch_add(1);
                {
                    const std::lock_guard lock(m_payloads_mutex);
                    m_payloads.insert_or_assign(id, Bytes(second));
                }
                evaluate(label, "window.__benchRaw.fetchValue(" + std::to_string(id) + ")");
            }
            evaluate(label, "window.__benchRaw.end(" + std::to_string(first) + ")");
        }
    }

    void evaluate(const std::string& label, const std::string& script) {
        if (platform::Window* window = m_app->window(label)) {
            window->web_view().evaluate_script(script);
        }
    }

    void hold_until_driver(platform::SchemeResponder respond) {
        {
            const std::lock_guard lock(m_marks_mutex);
            if (m_driven) {
                m_marks.push_back(std::move(respond));
                return;
            }
        }
        respond(json_answer("null"));
    }

    // Each line on standard input releases the oldest waiting mark; at its end
    // every mark is released at once.
    void read_driver() {
        std::string pending;
        while (!m_stop) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (poll(&input, 1, 50) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            std::deque<platform::SchemeResponder> released;
            {
                const std::lock_guard lock(m_marks_mutex);
                if (n <= 0) {
                    m_driven = false;
                    released.swap(m_marks);
                } else {
                    pending.append(buffer, static_cast<std::size_t>(n));
                    for (auto end = pending.find('\n'); end != std::string::npos;
                         end = pending.find('\n')) {
                        pending.erase(0, end + 1);
                        if (m_marks.empty())
                            continue;
                        released.push_back(std::move(m_marks.front()));
                        m_marks.pop_front();
                    }
                }
            }
            for (auto& respond : released)
                respond(json_answer("null"));
            if (n <= 0)
                return;
        }
    }

    std::filesystem::path m_pages;
    shell::App* m_app = nullptr;
    std::mutex m_output;
    std::mutex m_payloads_mutex;
    std::unordered_map<std::uint32_t, Bytes> m_payloads;
    std::atomic<std::uint32_t> m_next_payload{0};
    std::atomic<std::uint64_t> m_preflights{0};
    std::mutex m_marks_mutex;
    std::deque<platform::SchemeResponder> m_marks;
    bool m_driven = false;
    std::atomic<bool> m_stop{false};
    std::thread m_driver;
};

// Streams `count` values on the channel named by "onEvent": small JSON
// objects, or raw bytes of `size` when "bytes" is true. Runs on the main
// thread like the raw loop it is measured against.
void bench_stream(shell::App& app, shell::Invocation& call) {
    const shell::Args args(call);
    auto count = args.required<std::uint32_t>("count");
    auto size = args.required<std::uint64_t>("size");
    auto bytes = args.optional<bool>("bytes");
    if (!count || !size || !bytes) {
        const Error& error = !count ? count.error() : !size ? size.error() : bytes.error();
        return call.respond(InvokeResponse::fail(error.message));
    }
    auto parts = bridge::bridge_parts(app);
    if (!parts)
        return call.respond(InvokeResponse::fail("no bridge"));
    {
        auto channel = parts->channels.bind(call, "onEvent");
        if (!channel)
            return call.respond(InvokeResponse::fail(channel.error().message));
        for (std::uint32_t i = 0; i < *count; ++i) {
            if (bytes->value_or(false)) {
                channel->send_bytes(Bytes(*size));
            } else {
                channel->send(small_value(i, *size));
            }
        }
    }
    call.respond(InvokeResponse::ok(nullptr));
}

// The commands that need nothing but the call.
bool simple_bench_commands(shell::Invocation& call) {
    if (call.command == "bench_noop") {
        call.respond(InvokeResponse::ok(nullptr));
    } else if (call.command == "bench_upload") {
        const auto* body = std::get_if<Bytes>(&call.body);
        call.respond(InvokeResponse::ok(body ? body->size() : 0));
    } else if (call.command == "bench_download") {
        auto size = shell::Args(call).required<std::uint64_t>("size");
        call.respond(size ? InvokeResponse::ok_raw(Bytes(*size))
                          : InvokeResponse::fail(size.error().message));
    } else {
        return false;
    }
    return true;
}

bool bench_commands(shell::App& app, shell::Invocation& call) {
    if (call.command == "bench_stream") {
        bench_stream(app, call);
        return true;
    }
    return simple_bench_commands(call);
}

// The native half alone, without WebKit: the work the bridge does for one
// request on the main thread, against what the raw handlers do, in
// microseconds per request.
class NativeBench {
public:
    NativeBench()
        : m_tables(acl::Tables::built_in(*url::parse(hosted_url))),
          m_dispatcher(m_key, m_tables, *url::parse("brindlewick-app://localhost/"),
                       *url::parse("brindlewick-app://localhost/"), m_plugins,
                       simple_bench_commands, std::cerr),
          m_webview{"main",
                    "main",
                    {"brindlewick-app", std::string(raw_scheme), std::string(page_scheme)}} {}

    Json run(int rounds) {
        // Headers as WebKit hands them over for a bridge request.
        const std::vector<std::pair<std::string, std::string>> scheme_headers = {
            {"Content-Type", "application/json"},
            {"Origin", "benchpage://localhost"},
            {"Referer", "benchpage://localhost/"},
            {"Accept", "*/*"},
            {"User-Agent",
             "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
             "Version/60.5 Safari/605.1.15"},
            {"Brindlewick-Callback", "3735928559"},
            {"Brindlewick-Error", "3405691582"},
            {"Brindlewick-Invoke-Key", m_key},
        };
        const std::string message =
            R"({"__BRINDLEWICK_INVOKE_KEY__":")" + m_key +
            R"(","__BRINDLEWICK_REPLY__":true,"cmd":"bench_noop","callback":3735928559,)"
            R"("error":3405691582,"payload":{},"options":{"customProtocolIpcBlocked":true}})";
        std::size_t sink = 0;
        Json result;
        // An answer given at once goes as the message's reply.
        const auto answers = std::make_shared<const bridge::MessageAnswers>(bridge::MessageAnswers{
            [&sink](std::string script) { sink += script.size(); }, [] { return true; }, [] {}});
        result["scheme_bridge_us"] = time_per_call(rounds, [&] {
            // What the bridge's scheme handler does between WebKit and the answer.
            bridge::handle_scheme_request(
                m_dispatcher, "POST", "ipc://localhost/bench_noop", to_headers(scheme_headers),
                Bytes{'{', '}'}, &m_webview, [&sink](bridge::HttpAnswer answer) {
                    platform::SchemeResponse response;
                    for (auto& [name, value] : answer.headers) {
                        if (name == "Content-Type")
                            response.content_type = value;
                        response.headers.emplace_back(name, value);
                    }
                    response.body = std::move(answer.body);
                    sink += response.body.size() + response.headers.size();
                });
        });
        result["scheme_raw_us"] = time_per_call(rounds, [&] {
            auto address = url::parse("benchraw://localhost/noop");
            if (address && address->path == "/noop")
                sink += json_answer("null").body.size();
        });
        result["message_bridge_us"] = time_per_call(rounds, [&] {
            auto reply = bridge::handle_message_with_reply(
                m_dispatcher, message, "benchpage://localhost/message.html", m_webview, answers);
            sink += reply ? reply->size() : 0;
        });
        result["message_raw_us"] = time_per_call(rounds, [&] {
            std::istringstream words("rt 12345");
            std::string verb;
            std::uint64_t id = 0;
            words >> verb >> id;
            sink += ("window.__benchRaw.reply(" + std::to_string(id) + ")").size();
        });
        const bridge::Channel channel(
            1234567890, [&sink](std::string script) { sink += script.size(); }, nullptr);
        std::uint32_t index = 0;
        result["channel_value_bridge_us"] =
            time_per_call(rounds, [&] { channel.send(small_value(index++, 16)); });
        index = 0;
        result["channel_value_raw_us"] = time_per_call(rounds, [&] {
            sink += ("window.__benchRaw.value(" + small_value(index++, 16).dump() + ")").size();
        });
        // An 8 MiB result, from the command's answer to what goes to WebKit.
        const int large_rounds = std::max(rounds / 2000, 5);
        const shell::Bytes download_body = to_bytes(R"({"size":8388608})");
        auto download_headers = scheme_headers;
        result["download_8mib_bridge_us"] = time_per_call(large_rounds, [&] {
            bridge::handle_scheme_request(m_dispatcher, "POST", "ipc://localhost/bench_download",
                                          to_headers(download_headers), download_body, &m_webview,
                                          [&sink](bridge::HttpAnswer answer) {
                                              platform::SchemeResponse response;
                                              response.body = std::move(answer.body);
                                              sink += response.body.size() +
                                                      response.body[response.body.size() / 2];
                                          });
        });
        result["download_8mib_raw_us"] = time_per_call(large_rounds, [&] {
            const auto answer = raw_answer("application/octet-stream", Bytes(8 * 1024 * 1024));
            sink += answer.body.size() + answer.body[answer.body.size() / 2];
        });
        // What the timed calls answered, so that a run that only measured a
        // refusal shows.
        bridge::handle_scheme_request(m_dispatcher, "POST", "ipc://localhost/bench_noop",
                                      to_headers(scheme_headers), Bytes{'{', '}'}, m_webview,
                                      [&result](bridge::HttpAnswer answer) {
                                          result["scheme_answer"] = text_of(answer.body);
                                      });
        result["message_answer"] =
            bridge::handle_message_with_reply(
                m_dispatcher, message, "benchpage://localhost/message.html", m_webview, answers)
                .value_or("(no reply)");
        result["checksum"] = sink;
#ifdef NDEBUG
        result["optimized"] = true;
#else
        result["optimized"] = false;
#endif
        return result;
    }

private:
    static shell::Headers to_headers(const std::vector<std::pair<std::string, std::string>>& list) {
        shell::Headers headers;
        for (const auto& [name, value] : list)
            headers[name] = value;
        return headers;
    }

    template <class F>
    static double time_per_call(int rounds, F&& call) {
        for (int i = 0; i < rounds / 10; ++i)
            call();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
            call();
        const std::chrono::duration<double, std::micro> spent =
            std::chrono::steady_clock::now() - start;
        return spent.count() / rounds;
    }

    std::string m_key = "bench-key-0123456789";
    acl::Tables m_tables;
    bridge::PluginStore m_plugins;
    bridge::Dispatcher m_dispatcher;
    bridge::WebViewContext m_webview;
};

}  // namespace
}  // namespace bw::bench

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--native") {
        bw::bench::NativeBench bench;
        std::cout << "BENCH " << bw::shell::Json{{"native", bench.run(std::atoi(argv[2]))}}.dump()
                  << std::endl;
        return 0;
    }
    bw::lib::StartupOptions options;
    options.settings.hosted_url = std::string(bw::bench::hosted_url);
    const char* pages = std::getenv("BRINDLEWICK_BENCH_PAGES");
    const std::filesystem::path directory = pages ? pages : BRINDLEWICK_BENCH_PAGES;
    options.extra_services.push_back(
        [directory] { return std::make_unique<bw::bench::BenchService>(directory); });
    options.extra_commands = bw::bench::bench_commands;
    return bw::lib::run(std::move(options), std::cerr);
}
