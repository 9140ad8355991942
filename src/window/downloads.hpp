#pragma once

// Downloads of the page: saved into the user's Downloads folder under a safe
// name that never replaces a file, through a partial file that becomes the
// real one only when every byte has arrived.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "support/result.hpp"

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
