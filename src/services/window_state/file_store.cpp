/*
 * Reads a file whole, and replaces one so that its old contents survive a failed write.
 * replace_file goes through write_synced and write_all to fill a temporary file, and renames it
 * only once its bytes have been flushed and the descriptor closed.
 */
#include "services/window_state/file_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bw::window_state {
namespace {

Error system_error(const std::string& what, const std::filesystem::path& path) {
    return make_error("cannot " + what + " " + path.string() + ": " + std::strerror(errno));
}

// Owns the descriptor and closes it when a function returns early. Copying is barred since two
// owners would close the same number twice; a negative one, from a failed open, is left alone.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    // Closes now so that a failing close can be reported.
    bool close() {
        // Forgotten before the call, so the destructor does not close the number again, even when
        // the close fails.
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// write may take fewer bytes than asked: of 100 it might take 60, and the loop goes on with the
// remaining 40. An interrupted call is repeated.
Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return system_error("write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return success();
}

Result<void> write_synced(const std::filesystem::path& path, std::string_view bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return system_error("create", path);
    auto written = write_all(file.get(), bytes, path);
    if (!written)
        return written;
    if (::fsync(file.get()) != 0)
        return system_error("flush", path);
    if (!file.close())
        return system_error("close", path);
    return success();
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return make_error("cannot open " + path.string());
    std::ostringstream contents;
    // Copying nothing sets the fail bit of `contents`, not of `file`, so an empty file gives an
    // empty string and no error.
    contents << file.rdbuf();
    if (file.bad())
        return make_error("cannot read " + path.string());
    return contents.str();
}

Result<void> create_private_directories(const std::filesystem::path& directory) {
    std::filesystem::path partial;
    for (const auto& part : directory) {
        partial /= part;
        if (partial == partial.root_path())
            continue;
        // An existing entry is accepted here whatever it is, and keeps its mode; the stat below
        // catches a final one that is not a directory.
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST)
            continue;
        return system_error("create the directory", partial);
    }
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0)
        return system_error("reach", directory);
    if (!S_ISDIR(info.st_mode))
        return make_error(directory.string() + " is not a directory");
    return success();
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    auto written = write_synced(temporary, bytes);
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        // Built from errno before the unlink below, which may change it.
        written = system_error("replace", path);
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // The rename itself reaches the disk with the directory.
    FileDescriptor directory(
        ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: the new file is already in place, so a directory that cannot be opened or
    // flushed does not turn the result into an error.
    if (directory.get() >= 0)
        ::fsync(directory.get());
    return success();
}

}  // namespace bw::window_state
