/*
 * Decides whether a download may start and carries an admitted one to its final name. The gate
 * checks the gesture behind the request and the rate of recent starts. A download file then cleans
 * the suggested name and picks a hidden partial path in the target folder. Its end either moves
 * the partial file to the first free name or deletes it, and the outcome goes to the report
 * callback.
 */
#include "window/downloads.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace bw::window {
namespace {

// In bytes. The partial name adds 19 (two dots, 12 hex digits, ".part") and ".wkdownload" 11 more,
// so 230 at most, within the 255 that Linux file systems commonly allow.
constexpr std::size_t longest_name = 200;
constexpr unsigned most_numbers = 9999;

// UTF-8 continuation bytes have the form 10xxxxxx; a cut just before one would split a character.
bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// Where the extension starts: the last dot, unless it leads the name. Two
// parts for a compressed tar archive ("x.tar.gz").
std::size_t extension_start(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name.size();
    // In "x.tar.gz" the last dot is at 5 and ".tar" starts at 1, which is returned. The bare name
    // ".tar.gz" has its last dot at 4 and splits there.
    if (dot > 4 && name.compare(dot - 4, 4, ".tar") == 0)
        return dot - 4;
    return dot;
}

std::string random_tag() {
    std::random_device source;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string tag;
    for (int i = 0; i < 12; ++i)
        tag += "0123456789abcdef"[digit(source)];
    return tag;
}

// Links first where the file system cannot rename without replacing.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL comes from a file system without RENAME_NOREPLACE, ENOSYS from a kernel without the
    // call. Other errors, EEXIST among them, go to the caller, which tries the next number only on
    // EEXIST.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // link() also fails with EEXIST when the target exists, so the fallback replaces nothing
    // either.
    if (link(from.c_str(), to.c_str()) != 0)
        return errno;
    unlink(from.c_str());
    return 0;
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    std::string name;
    for (char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        name += (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) ? '_' : c;
    }
    // Runs after the replacement above, so "../x" is first ".._x" and ends as "_x". A name of dots
    // and blanks alone becomes empty here.
    const auto first = name.find_first_not_of(". \t");
    name.erase(0, first == std::string::npos ? name.size() : first);
    while (!name.empty() && (name.back() == '.' || blank(name.back())))
        name.pop_back();
    if (name.size() > longest_name) {
        const std::size_t ext = extension_start(name);
        std::string extension = name.substr(ext);
        // A long tail after a dot is hardly an extension; dropping it also keeps the subtraction
        // below from wrapping around.
        if (extension.size() > 16)
            extension.clear();
        std::size_t keep = longest_name - extension.size();
        // Steps back until the first byte cut off begins a character. With ".tar.gz" kept, the
        // search starts at 193.
        while (keep > 0 && continuation(static_cast<unsigned char>(name[keep])))
            --keep;
        name = name.substr(0, keep) + extension;
    }
    return name.empty() ? "download" : name;
}

std::string numbered_name(const std::string& name, unsigned n) {
    if (n == 0)
        return name;
    const std::size_t ext = extension_start(name);
    return name.substr(0, ext) + " (" + std::to_string(n) + ")" + name.substr(ext);
}

Result<std::filesystem::path> move_into_place(const std::filesystem::path& partial,
                                              const std::filesystem::path& folder,
                                              const std::string& name) {
    for (unsigned n = 0; n <= most_numbers; ++n) {
        const std::filesystem::path target = folder / numbered_name(name, n);
        const int error = move_without_replacing(partial, target);
        if (error == 0)
            return target;
        // Only a taken name is worth another number; other errors would meet the next name as
        // well.
        if (error != EEXIST) {
            return make_error("cannot move the download into place: " +
                              std::string(std::strerror(error)));
        }
    }
    return make_error("every name for the download is taken");
}

DownloadVerdict DownloadGate::admit(const platform::DownloadStart& start,
                                    std::chrono::steady_clock::time_point now) {
    if (start.gesture_origin.empty() || start.gesture_age < std::chrono::milliseconds{0} ||
        start.gesture_age > gesture_window || !from_home(start.gesture_origin, m_rules)) {
        return DownloadVerdict::no_gesture_at_home;
    }
    // Starts are appended in time order, so the oldest is in front. After five at 0, 10, 20, 30
    // and 40 seconds, one at 50 is refused and one at 60 allowed. Refused starts are not recorded
    // and do not prolong the wait.
    while (!m_recent.empty() && now - m_recent.front() >= std::chrono::minutes{1})
        m_recent.pop_front();
    if (m_recent.size() >= per_minute)
        return DownloadVerdict::too_many;
    m_recent.push_back(now);
    return DownloadVerdict::allow;
}

// Creates the folder but not the partial file, only its path. That path lies in the same folder as
// the target, so the final move stays within one directory.
Result<std::unique_ptr<DownloadFile>> DownloadFile::create(
    const std::filesystem::path& folder, std::string_view suggested_name,
    std::function<void(const DownloadOutcome&)> report) {
    std::string name = safe_file_name(suggested_name);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return make_error("cannot make the Downloads folder: " + error.message());
    // Hidden and with a name of its own, so that it meets no other file.
    std::filesystem::path partial = folder / ("." + name + "." + random_tag() + ".part");
    return std::unique_ptr<DownloadFile>(
        new DownloadFile(folder, std::move(name), std::move(partial), std::move(report)));
}

void DownloadFile::finished() {
    auto placed = move_into_place(m_partial, m_folder, m_name);
    if (!placed) {
        remove_partial();
        m_report({false, m_name, placed.error().message});
        return;
    }
    // Reports the name really used, which may carry a number that `m_name` lacks.
    m_report({true, placed->filename().string(), ""});
}

void DownloadFile::failed(const std::string& reason) {
    remove_partial();
    m_report({false, m_name, reason});
}

// The engine may keep its bytes in a file of its own beside the partial one.
void DownloadFile::remove_partial() const {
    std::error_code ignored;
    std::filesystem::remove(m_partial, ignored);
    std::filesystem::remove(m_partial.string() + ".wkdownload", ignored);
}

}  // namespace bw::window
