#pragma once

// Downloads of the page: saved into the user's Downloads folder under a safe
// name that never replaces a file, through a partial file that becomes the
// real one only when every byte has arrived.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "support/result.hpp"
#include "window/navigation.hpp"

namespace bw::window {

// The suggested name as a file name of its own: path separators and control
// characters become "_", leading dots and white space and trailing dots and
// white space go, and a name longer than 200 bytes is cut before its
// extension at a character boundary. "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// `name` with " (n)" before its extension ("report (2).txt"); `name` itself
// for 0. A name whose only dot leads it, or that has none, gets it at the end.
std::string numbered_name(const std::string& name, unsigned n);

// Moves `partial` into `folder` as `name`, or as the first numbered name that
// no file has. No file is ever replaced, not even one that appears meanwhile.
Result<std::filesystem::path> move_into_place(const std::filesystem::path& partial,
                                              const std::filesystem::path& folder,
                                              const std::string& name);

// How a download ended: the file's name in the folder when it finished, else
// the name it was to have and why it failed.
struct DownloadOutcome {
    bool finished = false;
    std::string name;
    std::string reason;
};

enum class DownloadVerdict {
    allow,
    // The user's last gesture, if any, was not in one of the hosted page's own
    // documents, or is too long past.
    no_gesture_at_home,
    // More downloads than a user starts by hand in a minute.
    too_many,
};

// Which downloads may start: only one that the user started within a
// gesture in a document of the hosted origin (or of the shell's own pages),
// and at most `per_minute` of those in any minute. A frame of another origin
// starts none.
class DownloadGate {
public:
    static constexpr std::size_t per_minute = 5;
    // How long after a click or key press a download counts as its result:
    // the server may take a while to answer.
    static constexpr std::chrono::milliseconds gesture_window{5000};

    explicit DownloadGate(NavigationRules rules) : m_rules(std::move(rules)) {}

    DownloadVerdict admit(const platform::DownloadStart& start,
                          std::chrono::steady_clock::time_point now);

private:
    NavigationRules m_rules;
    std::deque<std::chrono::steady_clock::time_point> m_recent;
};

class DownloadFile final : public platform::DownloadTarget {
public:
    // Makes `folder` when it is missing. `report` hears of the end once, from
    // finished() or failed().
    static Result<std::unique_ptr<DownloadFile>> create(
        const std::filesystem::path& folder, std::string_view suggested_name,
        std::function<void(const DownloadOutcome&)> report);

    const std::filesystem::path& partial_path() const override { return m_partial; }
    void finished() override;
    void failed(const std::string& reason) override;

private:
    DownloadFile(std::filesystem::path folder, std::string name, std::filesystem::path partial,
                 std::function<void(const DownloadOutcome&)> report)
        : m_folder(std::move(folder)),
          m_name(std::move(name)),
          m_partial(std::move(partial)),
          m_report(std::move(report)) {}

    void remove_partial() const;

    std::filesystem::path m_folder;
    std::string m_name;
    std::filesystem::path m_partial;
    std::function<void(const DownloadOutcome&)> m_report;
};

}  // namespace bw::window
