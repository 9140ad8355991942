/*
 * Follows a download from the suggested name to the finished file, and checks the gate that
 * decides whether it may start. The file tests work in real temporary folders, since name clashes
 * and clean-up show only on disk. DownloadFile hands out a partial path, something else writes
 * there, and finished() or failed() then settles the file and reports an outcome. The gate is
 * given its times by the test, so nothing waits.
 */
#include "window/downloads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace bw::window {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test and removes it with everything inside when the test ends,
// including after a failed ASSERT.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "bw-downloads-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer it is given, so the pattern has to be a writable
        // string and not a temporary.
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
    // Lists direct entries only, hidden ones included, so a leftover partial file would show up in
    // a comparison.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(path)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }
};

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Downloads, suggested_names_are_made_safe) {
    // Leading dots and spaces go, and so do trailing ones, while slashes, backslashes and control
    // characters turn into underscores. "../../.bashrc" thus loses its first two dots and becomes
    // "_.._.bashrc". A name with nothing left falls back to "download", but "./" keeps its
    // replaced slash and stays "_".
    const std::pair<std::string, std::string> cases[] = {
        {"report.txt", "report.txt"},
        {"../../.bashrc", "_.._.bashrc"},
        {"/etc/passwd", "_etc_passwd"},
        {"a\\b.txt", "a_b.txt"},
        {"...hidden", "hidden"},
        {" . .x", "x"},
        {"name.txt. . ", "name.txt"},
        {"line\nbreak\x7f.txt", "line_break_.txt"},
        {"", "download"},
        {"..", "download"},
        {"./", "_"},
        {"na\xC3\xAFve.txt", "na\xC3\xAFve.txt"},
    };
    for (const auto& [suggested, safe] : cases) {
        EXPECT_EQ(safe_file_name(suggested), safe) << suggested;
    }
    // A long name keeps its extension and is cut before a character, not inside it.
    std::string longer;
    // 150 characters of two bytes make 300 bytes, well over the 200 allowed even before the
    // extension.
    for (int i = 0; i < 150; ++i)
        longer += "\xC3\xA9";
    const std::string made = safe_file_name(longer + ".pdf");
    EXPECT_LE(made.size(), 200u);
    EXPECT_EQ(made.substr(made.size() - 4), ".pdf");
    // The extension is four bytes and each character before it two, so an odd size would mean one
    // was split.
    EXPECT_EQ(made.size() % 2, 0u);
}

TEST(Downloads, numbers_go_before_the_extension) {
    EXPECT_EQ(numbered_name("report.txt", 0), "report.txt");
    EXPECT_EQ(numbered_name("report.txt", 1), "report (1).txt");
    // Both parts of a double extension stay together behind the number.
    EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive (2).tar.gz");
    EXPECT_EQ(numbered_name("README", 3), "README (3)");
    // A dot at the front begins a hidden name, not an extension, so the number goes last.
    EXPECT_EQ(numbered_name(".profile", 1), ".profile (1)");
}

TEST(Downloads, clashing_names_never_replace_a_file) {
    TempFolder folder;
    write(folder.path / "report.txt", "first");
    write(folder.path / "report (1).txt", "second");
    // Numbers 0 and 1 are taken, so "third" lands on (2) and "fourth", finding that taken as well,
    // on (3).
    for (const char* text : {"third", "fourth"}) {
        const fs::path partial = folder.path / ".partial";
        write(partial, text);
        auto placed = move_into_place(partial, folder.path, "report.txt");
        ASSERT_TRUE(placed) << placed.error().message;
        EXPECT_EQ(read(*placed), text);
    }
    // The exact set also shows that ".partial" was moved away and not copied.
    EXPECT_EQ(folder.names(), (std::set<std::string>{"report.txt", "report (1).txt",
                                                     "report (2).txt", "report (3).txt"}));
    EXPECT_EQ(read(folder.path / "report.txt"), "first");
    EXPECT_EQ(read(folder.path / "report (1).txt"), "second");
    EXPECT_EQ(read(folder.path / "report (3).txt"), "fourth");
}

TEST(Downloads, a_finished_download_moves_in_and_a_failed_one_leaves_nothing) {
    TempFolder folder;
    // Neither level exists yet, so create() has to make both.
    const fs::path downloads = folder.path / "made" / "Downloads";
    std::vector<DownloadOutcome> outcomes;
    auto report = [&](const DownloadOutcome& o) { outcomes.push_back(o); };

    auto done = DownloadFile::create(downloads, "../report.txt", report);
    ASSERT_TRUE(done) << done.error().message;
    auto failing = DownloadFile::create(downloads, "report.txt", report);
    ASSERT_TRUE(failing);
    // Partial files are fresh names in the folder itself, none the same.
    EXPECT_EQ((*done)->partial_path().parent_path(), downloads);
    EXPECT_NE((*done)->partial_path(), (*failing)->partial_path());
    // create() only picks the name; the file appears once the download writes to it.
    EXPECT_FALSE(fs::exists((*done)->partial_path()));

    write((*done)->partial_path(), "bytes");
    write((*failing)->partial_path(), "half");
    // A companion file with this suffix has to go along with the partial one when the download
    // fails.
    write((*failing)->partial_path().string() + ".wkdownload", "half");
    (*done)->finished();
    (*failing)->failed("Connection reset");

    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].finished);
    EXPECT_EQ(outcomes[0].name, "_report.txt");
    EXPECT_FALSE(outcomes[1].finished);
    EXPECT_EQ(outcomes[1].name, "report.txt");
    EXPECT_EQ(outcomes[1].reason, "Connection reset");
    // The "../" in the suggested name would have put a file here, beside "made", had it been
    // followed.
    EXPECT_EQ(folder.names(), std::set<std::string>{"made"});
    EXPECT_EQ(std::set<std::string>{"_report.txt"}, [&] {
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(downloads))
            found.insert(e.path().filename());
        return found;
    }());
}

TEST(Downloads, a_folder_that_cannot_be_made_is_an_error) {
    TempFolder folder;
    // A regular file stands where a parent directory is needed, so creation fails whatever rights
    // the test runs with.
    write(folder.path / "file", "x");
    auto made = DownloadFile::create(folder.path / "file" / "Downloads", "a.txt",
                                     [](const DownloadOutcome&) {});
    EXPECT_FALSE(made);
}

TEST(DownloadGate, only_a_users_gesture_in_the_hosted_page_starts_downloads_a_few_a_minute) {
    NavigationRules rules;
    rules.hosted = *url::parse("http://127.0.0.1:8080/");
    rules.own_schemes = {"brindlewick-app"};
    DownloadGate gate(rules);
    using V = DownloadVerdict;
    using std::chrono::milliseconds;
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours{1};
    // The download's own address stays on the hosted origin in every call, so the verdict can
    // depend only on the gesture's origin, its age and the time of asking.
    auto ask = [&](const char* origin, int age_ms, milliseconds at) {
        return gate.admit({"http://127.0.0.1:8080/f", origin, milliseconds{age_ms}}, start + at);
    };
    // No gesture, one in a frame of another origin (another host or port),
    // or one too long past: refused, and none of them counts.
    EXPECT_EQ(ask("", 0, milliseconds{0}), V::no_gesture_at_home);
    EXPECT_EQ(ask("http://localhost:8080", 10, milliseconds{0}), V::no_gesture_at_home);
    EXPECT_EQ(ask("http://127.0.0.1:9090", 10, milliseconds{0}), V::no_gesture_at_home);
    // "null" is how an opaque origin is written, for example that of a sandboxed frame, and it
    // matches no allowed origin.
    EXPECT_EQ(ask("null", 10, milliseconds{0}), V::no_gesture_at_home);
    EXPECT_EQ(ask("http://127.0.0.1:8080", 5001, milliseconds{0}), V::no_gesture_at_home);
    // The hosted page's and the shell's own pages' gestures: a few a minute.
    for (std::size_t i = 0; i < DownloadGate::per_minute; ++i) {
        // Alternating the two origins shows that they draw on one shared allowance.
        const char* origin = i % 2 ? "brindlewick-app://localhost" : "http://127.0.0.1:8080";
        EXPECT_EQ(ask(origin, 100, milliseconds{i * 1000}), V::allow) << i;
    }
    EXPECT_EQ(ask("http://127.0.0.1:8080", 100, milliseconds{30000}), V::too_many);
    // A minute after the first, one more.
    EXPECT_EQ(ask("http://127.0.0.1:8080", 100, milliseconds{60000}), V::allow);
    // At 60000 the admission made at 0 no longer counts, and that request took its place. The next
    // one to lapse was made at 1000 and counts until 61000, so 60500 is too early. The refusal at
    // 30000 used up no place, or the request at 60000 would have failed.
    EXPECT_EQ(ask("http://127.0.0.1:8080", 100, milliseconds{60500}), V::too_many);
}

}  // namespace
}  // namespace bw::window
