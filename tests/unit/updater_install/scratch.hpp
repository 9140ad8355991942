#pragma once

// Helpers of the updater's install tests: a scratch directory that goes when
// the test ends, and running the real tools (tar, minisign) on it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace bw::updater::testing {

namespace fs = std::filesystem;

inline std::string quoted(const fs::path& path) {
    std::string text = "'";
    for (char c : path.string()) {
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

// Runs a shell command line made by the test itself; fails the test when it
// does not end with status 0.
inline void sh(const std::string& command) {
    int status = std::system(command.c_str());
    ASSERT_EQ(status, 0) << command;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

inline bool is_empty_dir(const fs::path& path) {
    return fs::is_directory(path) && fs::is_empty(path);
}

class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "bw-updater-test-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        m_path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        // Folders unpacked read-only must be writable again to be removed.
        std::system(("chmod -R u+rwx " + quoted(m_path) + " 2>/dev/null").c_str());
        fs::remove_all(m_path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

// Packs the folder `folder` below `parent` into a .tar.gz with the real tar;
// `extra` goes before the folder name (for example a --transform).
inline std::string pack(const fs::path& parent, const std::string& folder,
                        const std::string& extra = "") {
    fs::path archive = parent / (folder + ".tar.gz");
    sh("tar czf " + quoted(archive) + " -C " + quoted(parent) + " " + extra + " " + folder +
       " 2>/dev/null");
    return read_file(archive);
}

}  // namespace bw::updater::testing
