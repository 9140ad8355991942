// The update check against feeds on loopback over real TLS: the test build
// trusts exactly the test certificate authority.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "services/updater/check.hpp"
#include "services/updater/http_client.hpp"

extern char** environ;

namespace bw::updater {
namespace {

namespace fs = std::filesystem;

// One feed server process; stops when the object goes.
class FeedServer {
public:
    // `ca_dir` empty: the server's certificate comes from an authority the
    // shell does not trust.
    FeedServer(const std::string& ca_dir, const std::string& san = "IP:127.0.0.1,DNS:localhost") {
        // The process id and the counter keep logs apart between test processes and between
        // servers of one process: the first server of process 4711 logs to bw-feed-log-4711-1, the
        // second to bw-feed-log-4711-2.
        m_log = fs::temp_directory_path() /
                ("bw-feed-log-" + std::to_string(getpid()) + "-" + std::to_string(++s_count));
        // A log left behind by an earlier process with the same id would otherwise be counted
        // among this server's requests.
        fs::remove(m_log);
        std::vector<std::string> args = {
            BRINDLEWICK_PYTHON, BRINDLEWICK_FEED_SERVER, "--log", m_log.string(), "--san", san};
        if (!ca_dir.empty()) {
            args.push_back("--ca-dir");
            args.push_back(ca_dir);
        }
        // `in` feeds the child's standard input and `out` carries its standard output back; index
        // 0 of each is the end to read from, index 1 the end to write to.
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child runs these actions in the order they are added. It must not keep `in[1]`:
        // holding the writing end of its own input, it would never see that input end, and the
        // destructor would wait for ever.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The pointers lead into the strings of `args`, so that vector must stay unchanged until
        // the spawn has returned. The null pointer marks the end of the list.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn does not search PATH, so the interpreter has to be given as a path. It
        // reports failure through its return value, which is zero on success.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start the feed server");
        }
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies by now. If this process kept `out[1]` open, a server that
        // died before printing its port would leave the read below hanging instead of ending it
        // with "no port".
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        FILE* from = fdopen(out[0], "r");
        char line[32] = {};
        // This blocks until the server has printed one line, so a finished constructor means that
        // the port is known. The line has to start with the number; std::stoi ignores the newline
        // after it and throws when there is no number.
        if (!from || !fgets(line, sizeof line, from))
            throw std::runtime_error("no port");
        fclose(from);
        m_port = std::stoi(line);
    }
    ~FeedServer() {
        // Closing the pipe ends the server's standard input, which is its signal to exit. It has
        // to come before the waitpid, which would otherwise wait for a process that nobody has
        // told to stop.
        close(m_stdin);
        int status = 0;
        waitpid(m_pid, &status, 0);
        // The log goes last, when the server has exited and can no longer write to it.
        fs::remove(m_log);
    }

    // `path` has to bring its own leading slash. The host is the literal address, which the
    // default `san` of the constructor covers with its IP entry.
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int port() const { return m_port; }

    // The requests seen so far.
    std::vector<nlohmann::json> requests() const {
        // The log is read anew from the start on each call, one JSON object to a line, so a caller
        // sees what has been written up to then. A log that does not exist reads as no requests.
        std::vector<nlohmann::json> seen;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);)
            seen.push_back(nlohmann::json::parse(line));
        return seen;
    }

private:
    static inline int s_count = 0;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
    fs::path m_log;
};

// A file that cannot be opened gives an empty string, not an error, so a wrong name shows up only
// in the comparison that uses the text.
std::string manifest_file(const std::string& name) {
    std::ifstream in(std::string(BRINDLEWICK_MANIFESTS) + "/" + name + ".json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// All tests of the suite share one server, and its log keeps growing from test to test. A test
// must therefore compare the number of requests before and after its own check, or look at the
// last one only, and never expect an absolute count.
class UpdateCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_feed = new FeedServer(BRINDLEWICK_TEST_CA_DIR); }
    static void TearDownTestSuite() {
        delete s_feed;
        s_feed = nullptr;
    }

    CheckEnvironment environment(std::vector<std::string> paths,
                                 const std::string& current = "0.1.0") const {
        CheckEnvironment env;
        for (const auto& path : paths) {
            env.endpoints.push_back(path.rfind("https:", 0) == 0 ? path : s_feed->url(path));
        }
        // The parsed version is used without a test for failure, so `current` has to be a valid
        // semantic version.
        env.current_version = *semver::Version::parse(current);
        // A fixed path stands in for the installed bundle; the table test expects to find it
        // unchanged in the update handle.
        env.bundle_path = [] { return Result<fs::path>(fs::path("/opt/brindlewick")); };
        return env;
    }

    static inline FeedServer* s_feed = nullptr;
};

CheckOptions with_timeout(int ms) {
    CheckOptions options;
    options.timeout = std::chrono::milliseconds(ms);
    return options;
}

CheckOptions with_downgrades() {
    CheckOptions options;
    options.allow_downgrades = true;
    return options;
}

CheckOptions with_target(const std::string& target) {
    CheckOptions options;
    options.target = target;
    return options;
}

// NoUpdate is a success without an offer, so it is kept apart from Fails, whose message must match
// in full.
struct NoUpdate {};
struct Offered {
    std::string version;
    std::string download_url;
};
struct Fails {
    std::string message;
};
using Outcome = std::variant<NoUpdate, Offered, Fails>;

// The table rows are aggregates, so a row that leaves out the last member gets -1 and its request
// count goes unchecked.
struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::string current;
    CheckOptions options;
    Outcome expected;
    // How many requests the feed sees; -1 for any.
    int requests = -1;
};

// The request count tells apart outcomes that look the same from outside. For the 204 case, a
// count of 1 shows that the second endpoint was never asked, while a count of 2 would mean that
// the loop went on.
TEST_F(UpdateCheck, endpoint_loop_manifest_rules_and_version_decision) {
    // The order of the two keys is part of the expected text: the one with the bundle type comes
    // before plain target-arch.
    const std::string fallback_message =
        "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
        "the response `platforms` object";
    // The rows fix which failure survives the loop. A served manifest wipes out earlier failures,
    // as with no_version followed by dynamic. A 404 leaves no failure of its own, so no_version
    // followed by 404 still reports the missing member, and three non-2xx answers in a row end in
    // the general `no_valid_release`. A 204 or a body that is not JSON stops the loop where it
    // stands.
    const std::vector<Case> cases = {
        {"204 ends the check at once",
         {"/status/204", "/manifest/dynamic"},
         "0.1.0",
         {},
         NoUpdate{},
         1},
        {"a time-out is forgotten when a later endpoint serves a manifest",
         {"/sleep/3000/manifest/dynamic", "/manifest/dynamic"},
         "0.1.0",
         with_timeout(300),
         Offered{"1.2.0", "https://127.0.0.1/p.tar.gz"},
         2},
        {"a manifest without version, then a 404, fails with the missing member",
         {"/manifest/no_version", "/status/404"},
         "0.1.0",
         {},
         Fails{"missing field `version`"},
         2},
        {"leading v is dropped",
         {"/manifest/dynamic"},
         "0.1.0",
         {},
         Offered{"1.2.0", "https://127.0.0.1/p.tar.gz"},
         1},
        {"build metadata decides between equal versions",
         {"/manifest/build_2"},
         "0.1.0+1",
         {},
         Offered{"0.1.0+2", "https://127.0.0.1/p.tar.gz"}},
        {"the same version is not wanted", {"/manifest/same"}, "0.1.0", {}, NoUpdate{}},
        {"the same version is not wanted with downgrades either",
         {"/manifest/same"},
         "0.1.0",
         with_downgrades(),
         NoUpdate{}},
        {"an older version is not wanted", {"/manifest/older"}, "0.1.0", {}, NoUpdate{}},
        {"an older version is wanted with downgrades",
         {"/manifest/older"},
         "0.1.0",
         with_downgrades(),
         Offered{"0.0.9", "https://127.0.0.1/p.tar.gz"}},
        {"no platform entry fails even when the version is not newer",
         {"/manifest/darwin_only"},
         "0.1.0",
         {},
         Fails{fallback_message}},
        {"the static form falls back to target-arch",
         {"/manifest/static"},
         "0.1.0",
         {},
         Offered{"2.0.0", "https://127.0.0.1/linux.tar.gz"}},
        {"a given target is the only key tried",
         {"/manifest/static"},
         "0.1.0",
         with_target("darwin-aarch64"),
         Offered{"2.0.0", "https://127.0.0.1/mac.tar.gz"}},
        {"a given target that is missing",
         {"/manifest/static"},
         "0.1.0",
         with_target("plan9"),
         Fails{"the platform `plan9` was not found in the response `platforms` object"}},
        {"non-2xx answers are skipped silently",
         {"/status/404", "/status/500", "/status/301"},
         "0.1.0",
         {},
         Fails{std::string(no_valid_release)},
         3},
        {"a manifest failure is forgotten when a later endpoint serves one",
         {"/manifest/no_version", "/manifest/dynamic"},
         "0.1.0",
         {},
         Offered{"1.2.0", "https://127.0.0.1/p.tar.gz"},
         2},
        {"a body that is not JSON ends the check at once",
         {"/text/not_json", "/manifest/dynamic"},
         "0.1.0",
         {},
         Fails{"parse error at line 1, column 29: syntax error while parsing value - unexpected "
               "end of input; expected '[', '{', or a literal"},
         1},
        {"an invalid date is a manifest failure",
         {"/manifest/bad_date"},
         "0.1.0",
         {},
         Fails{"invalid value for `pub_date`: the month is out of range"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier rows and tests have already filled the shared log, so only the difference from
        // this number belongs to the current row.
        const std::size_t before = s_feed->requests().size();
        auto result = check(environment(c.endpoints, c.current), c.options);
        if (const auto* fails = std::get_if<Fails>(&c.expected)) {
            // The ASSERT macros return from the test body, so a row that fails one also ends the
            // rows after it; a failed EXPECT lets the loop go on.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, fails->message);
        } else if (std::holds_alternative<NoUpdate>(c.expected)) {
            ASSERT_TRUE(result) << result.error().message;
            // Two layers have to be told apart: the outer result says whether the check worked,
            // the inner optional whether it found something to offer.
            EXPECT_FALSE(result->has_value());
        } else {
            const auto& offered = std::get<Offered>(c.expected);
            ASSERT_TRUE(result) << result.error().message;
            ASSERT_TRUE(result->has_value());
            EXPECT_EQ((*result)->version.to_string(), offered.version);
            EXPECT_EQ((*result)->download_url, offered.download_url);
            EXPECT_EQ((*result)->current_version.to_string(), c.current);
            EXPECT_EQ((*result)->bundle_path, fs::path("/opt/brindlewick"));
        }
        if (c.requests >= 0) {
            EXPECT_EQ(s_feed->requests().size() - before, static_cast<std::size_t>(c.requests));
        }
    }
}

// The path holds the braces percent-encoded, with %7B%7B for the opening pair, and the query holds
// them bare; both spellings must be filled in. The plus of 0.1.0+1 has to arrive as %2B, since
// servers commonly read a bare plus in a query as a space.
TEST_F(UpdateCheck, placeholders_are_filled_in_path_and_query_with_plus_encoded) {
    const std::string endpoint =
        s_feed->url("/status/404/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D") +
        "?v={{current_version}}&t={{target}}&b={{bundle_type}}";
    const std::size_t before = s_feed->requests().size();
    auto result = check(environment({endpoint}, "0.1.0+1"), {});
    // The 404 makes the check fail, which does no harm here: the server has logged the request by
    // then, and the log is what this test reads.
    ASSERT_FALSE(result);
    const auto seen = s_feed->requests();
    // The count is asserted first because back() on an empty vector is undefined.
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back()["path"], "/status/404/linux/x86_64/0.1.0%2B1?v=0.1.0%2B1&t=linux&b=app");
}

// The names in the request are lowered before the comparison but `name` is not, so callers must
// pass it in lower case. Every match is returned, so comparing with a vector of one value also
// shows that the header was not sent twice.
std::vector<std::string> header_values(const nlohmann::json& request, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& pair : request["headers"]) {
        std::string key = pair[0];
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF.
        for (auto& ch : key)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (key == name)
            values.push_back(pair[1]);
    }
    return values;
}

TEST_F(UpdateCheck, request_headers_accept_and_user_agent) {
    CheckOptions given;
    given.headers = {{"Accept", "application/vnd.feed+json"}, {"X-Channel", "beta"}};
    // An Accept from the caller must take the place of the default and not join it; the second
    // check below, without headers, shows the default application/json.
    auto result = check(environment({"/manifest/dynamic"}), given);
    ASSERT_TRUE(result) << result.error().message;
    auto request = s_feed->requests().back();
    EXPECT_EQ(header_values(request, "accept"),
              std::vector<std::string>{"application/vnd.feed+json"});
    EXPECT_EQ(header_values(request, "x-channel"), std::vector<std::string>{"beta"});
    EXPECT_EQ(header_values(request, "user-agent"),
              std::vector<std::string>{std::string(http::user_agent)});
    // The handle keeps the caller's headers, not the Accept the check adds.
    EXPECT_EQ((*result)->headers, given.headers);

    result = check(environment({"/manifest/dynamic"}), {});
    ASSERT_TRUE(result) << result.error().message;
    request = s_feed->requests().back();
    EXPECT_EQ(header_values(request, "accept"), std::vector<std::string>{"application/json"});
    EXPECT_TRUE((*result)->headers.empty());
}

// The 7 is an arbitrary handle number that has to come back as `rid`. The expected order is not
// alphabetical, since sorted keys would put `body` first, so the answer needs a JSON type that
// keeps insertion order.
TEST_F(UpdateCheck, result_members_in_order_and_raw_json_as_received) {
    auto result = check(environment({"/manifest/ordered"}), {});
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->has_value());
    auto answer = check_result(7, **result);
    ASSERT_TRUE(answer) << answer.error().message;
    std::vector<std::string> keys;
    for (const auto& item : answer->items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body",
                                              "rawJson"}));
    // dump() writes compact JSON without a final newline, so the newlines that end the file are
    // cut off first. The file itself has to be stored in that compact form for the texts to match.
    std::string stored = manifest_file("ordered");
    while (!stored.empty() && stored.back() == '\n')
        stored.pop_back();
    EXPECT_EQ((*answer)["rawJson"].dump(), stored);
    EXPECT_EQ(answer->dump(),
              "{\"rid\":7,\"currentVersion\":\"0.1.0\",\"version\":\"0.2.0\",\"date\":\"2026-12-"
              "01T10:00:00Z\",\"body\":\"Ordered\",\"rawJson\":" +
                  stored + "}");
}

TEST_F(UpdateCheck, failed_requests_report_the_client_text_and_the_last_one_wins) {
    // A port that nothing listens on: the feed's own port once it has gone.
    int closed_port = 0;
    {
        // The block ends the server's life before the check starts: its destructor waits for the
        // process to exit, and with it the listening socket is closed.
        FeedServer gone(BRINDLEWICK_TEST_CA_DIR);
        closed_port = gone.port();
    }
    const std::string refused = "https://127.0.0.1:" + std::to_string(closed_port) + "/x.json";
    // The 404 that follows is skipped without becoming a failure of its own, so the message is
    // still that of the refused connection.
    auto result = check(environment({refused, "/status/404"}), {});
    ASSERT_FALSE(result);
    // Only the start of the message is compared, because the port number behind it changes from
    // run to run.
    EXPECT_NE(result.error().message.find("Failed to connect to 127.0.0.1 port"), std::string::npos)
        << result.error().message;

    result = check(environment({"/sleep/2000/manifest/dynamic"}), with_timeout(200));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("timed out"), std::string::npos)
        << result.error().message;
}

TEST_F(UpdateCheck, a_certificate_from_another_authority_or_for_another_host_is_refused) {
    // An empty directory leaves out --ca-dir, which gives the server a certificate from an
    // authority outside the test's trust.
    FeedServer untrusted("");
    auto result = check(environment({untrusted.url("/manifest/dynamic")}), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "SSL certificate problem: unable to get local issuer certificate");
    // An empty log shows that the connection was given up during the handshake, before any HTTP
    // request went out.
    EXPECT_TRUE(untrusted.requests().empty());

    FeedServer other_host(BRINDLEWICK_TEST_CA_DIR, "DNS:feed.brindlewick.example");
    result = check(environment({other_host.url("/manifest/dynamic")}), {});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("no alternative certificate subject name matches"),
              std::string::npos)
        << result.error().message;
    EXPECT_TRUE(other_host.requests().empty());
}

TEST_F(UpdateCheck, the_proxy_option_is_used_for_every_request) {
    // A proxy that is not there: the request fails at the proxy, which shows
    // that the option reached the client.
    CheckOptions options;
    options.proxy = "http://127.0.0.1:9/";
    auto result = check(environment({"/manifest/dynamic"}), options);
    ASSERT_FALSE(result);
    // The feed is running, so a request that went round the proxy would have succeeded; naming
    // port 9 in the failure ties it to the proxy.
    EXPECT_NE(result.error().message.find("127.0.0.1 port 9"), std::string::npos)
        << result.error().message;
}

// The flag is already set when the check starts. The environment keeps only a pointer to it, so
// the flag has to outlive the check.
TEST_F(UpdateCheck, a_check_ending_with_the_shell_stops_early) {
    std::atomic<bool> ending{true};
    auto env = environment({"/sleep/5000/manifest/dynamic"});
    env.cancelled = &ending;
    const auto started = std::chrono::steady_clock::now();
    auto result = check(env, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "the request was cancelled");
    // Four seconds leave room for a slow machine and are still less than the five the feed would
    // take to answer, so waiting for the answer fails the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST_F(UpdateCheck, checks_running_at_once_each_get_their_own_answer) {
    // A page may start a check while others still run, each on a worker of
    // its own; they share the client library's set-up and one cancel flag.
    std::atomic<bool> ending{false};
    auto offered = environment({"/sleep/200/manifest/dynamic"});
    auto refused = environment({"/status/404"});
    offered.cancelled = &ending;
    refused.cancelled = &ending;
    constexpr std::size_t checks = 6;
    // The vector gets its full size before the threads start and each thread writes only its own
    // element, so no lock is needed; the elements are read after all joins.
    std::vector<std::string> outcomes(checks);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < checks; ++i) {
        // `i` is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives the joins.
        threads.emplace_back([&, i] {
            const auto result = check(i % 2 == 0 ? offered : refused, {});
            // The order of the tests matters: the optional may be looked at only when the check
            // succeeded, and the version only when the optional holds something.
            outcomes[i] = !result    ? result.error().message
                          : !*result ? std::string("no update")
                                     : (*result)->version.to_string();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < checks; ++i)
        EXPECT_EQ(outcomes[i], i % 2 == 0 ? "1.2.0" : std::string(no_valid_release)) << i;
}

TEST_F(UpdateCheck, a_body_read_by_hooks_comes_in_chunks_of_what_each_read_brought) {
    // Every byte once and in order, each chunk announced after its bytes and
    // adding up to the body. The reader stops at its first bytes, so the rest
    // piles up in the connection: the read goes on to take all that waits
    // there into the same chunk, where one per TLS record would stop at 16 KiB.
    constexpr std::uint64_t size = 3 << 20;
    http::Request request;
    request.url = s_feed->url("/bytes/" + std::to_string(size));
    std::string body;
    std::vector<std::uint64_t> chunks;
    // Counts the bytes handed to on_body since the last on_chunk. Each announced length must equal
    // it, and it must be back at zero at the end, or some bytes were never announced.
    std::uint64_t unannounced = 0;
    http::Hooks hooks;
    hooks.on_body = [&](const http::Response& head, std::string_view bytes) {
        EXPECT_EQ(head.status, 200);
        // The body is empty only on the first call, so the pause happens once and gives the rest
        // of the data time to arrive.
        if (body.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        body.append(bytes);
        unannounced += bytes.size();
        return true;
    };
    hooks.on_chunk = [&](const http::Response& head, std::uint64_t length) {
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(length, unannounced);
        unannounced = 0;
        chunks.push_back(length);
    };
    auto response = http::get(request, hooks);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    // With an on_body hook the bytes go to the hook alone, and the response does not collect them
    // a second time.
    EXPECT_TRUE(response->body.empty());
    std::string expected(size, '\0');
    // The pattern repeats every 251 bytes, which does not divide a 16 KiB record: 16384 % 251 is
    // 69. A lost, doubled or swapped record therefore shifts the values and shows up in the
    // comparison.
    for (std::uint64_t i = 0; i < size; ++i)
        expected[i] = static_cast<char>(i % 251);
    // Equal sizes have to be certain here, because std::mismatch below walks `expected` by the
    // length of `body`.
    ASSERT_EQ(body.size(), size);
    // Comparing inside EXPECT_TRUE keeps 3 MiB of binary data out of the failure message, which
    // gives the first differing position instead.
    EXPECT_TRUE(body == expected)
        << "first difference at byte "
        << (std::mismatch(body.begin(), body.end(), expected.begin()).first - body.begin());
    EXPECT_EQ(unannounced, 0u);
    // front() needs at least one chunk. The bound that follows is 2 << 14 = 32768 bytes, the size
    // of two full TLS records, so a chunk made from a single record cannot pass it.
    ASSERT_FALSE(chunks.empty());
    // What waited in the connection (a receive window, at least 64 KiB here)
    // came with the first record, in the first chunk.
    EXPECT_GT(chunks.front(), std::uint64_t{2} << 14) << "one chunk per TLS record";
    std::cerr << "chunks:";
    for (auto length : chunks)
        std::cerr << ' ' << length;
    std::cerr << '\n';

    // A reader that refuses ends the request, and its bytes are not announced.
    std::uint64_t announced = 0;
    // Both hooks are replaced for the second request, so the counters and the body of the first
    // one stay as they were.
    hooks.on_body = [](const http::Response&, std::string_view) { return false; };
    hooks.on_chunk = [&](const http::Response&, std::uint64_t length) { announced += length; };
    auto refused = http::get(request, hooks);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the request was ended by its reader");
    EXPECT_EQ(announced, 0u);
}

TEST_F(UpdateCheck, round_trip_of_one_check) {
    // Reported, not asserted: the time of one whole check against loopback.
    auto env = environment({"/manifest/dynamic"});
    // One check runs before the clock starts, so that the cost of first use does not enter the
    // mean.
    ASSERT_TRUE(check(env, {}));
    constexpr int rounds = 20;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        ASSERT_TRUE(check(env, {}));
    // A floating-point count keeps the fractions: 50 ms for the 20 rounds prints as 2.5 ms.
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - started;
    std::cout << "one update check against loopback: " << spent.count() / rounds << " ms\n";
}

}  // namespace
}  // namespace bw::updater
