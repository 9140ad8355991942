#include "services/updater/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace bw::updater {

namespace fs = std::filesystem;

namespace {

struct ReadCloser {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
struct WriteCloser {
    void operator()(archive* handle) const { archive_write_free(handle); }
};
using ArchiveReader = std::unique_ptr<archive, ReadCloser>;
using ArchiveWriter = std::unique_ptr<archive, WriteCloser>;

Error archive_failure(archive* handle) {
    const char* text = archive_error_string(handle);
    return make_error(text != nullptr ? text : "The update package could not be unpacked");
}

constexpr mode_t unsafe_mode_bits = S_ISUID | S_ISGID | S_IWGRP | S_IWOTH;

// The disk writer names only the step that failed ("Write failed") and keeps
// the system's reason in its errno; the reason ("No space left on device")
// is what tells the user what to do.
Error disk_failure(archive* writer) {
    std::string text = archive_failure(writer).message;
    if (const int code = archive_errno(writer); code > 0) {
        const std::string reason = std::error_code(code, std::generic_category()).message();
        if (text.find(reason) == std::string::npos) {
            text += ": " + reason;
        }
    }
    return make_error(std::move(text));
}

// The entry's path without its first component, as a relative path that
// stays below the destination; nothing for the top-level folder itself.
Result<std::optional<fs::path>> inner_path(const char* entry_path) {
    if (entry_path == nullptr) {
        return make_error(std::string(entry_outside_folder));
    }
    std::string_view text(entry_path);
    auto slash = text.find('/');
    if (slash == 0) {
        return make_error(std::string(entry_outside_folder));
    }
    if (slash == std::string_view::npos) {
        return std::optional<fs::path>();
    }
    text.remove_prefix(slash + 1);
    while (text.starts_with("./")) {
        text.remove_prefix(2);
    }
    fs::path rest(text);
    if (rest.is_absolute() || rest.has_root_name() || rest.has_root_directory()) {
        return make_error(std::string(entry_outside_folder));
    }
    fs::path clean;
    for (const auto& part : rest) {
        if (part == "..") {
            return make_error(std::string(entry_outside_folder));
        }
        if (part.empty() || part == ".") {
            continue;
        }
        clean /= part;
    }
    if (clean.empty()) {
        return std::optional<fs::path>();
    }
    return std::optional<fs::path>(clean);
}

// Walks the folders above `inner` below `root`, creating the missing ones.
// A symbolic link or a non-folder on the way fails: a link unpacked earlier
// must not carry a later entry elsewhere.
Result<void> make_parents(const fs::path& root, const fs::path& inner, bool create) {
    fs::path at = root;
    for (const auto& part : inner.parent_path()) {
        at /= part;
        struct stat info {};
        if (lstat(at.c_str(), &info) != 0) {
            if (errno != ENOENT || !create) {
                return make_error(std::error_code(errno, std::generic_category()).message());
            }
            if (mkdir(at.c_str(), 0755) != 0) {
                return make_error(std::error_code(errno, std::generic_category()).message());
            }
            continue;
        }
        if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
            return make_error(std::string(entry_outside_folder));
        }
    }
    return success();
}

Result<void> copy_data(archive* reader, archive* writer) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            return success();
        }
        if (status < ARCHIVE_OK) {
            return archive_failure(reader);
        }
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_OK) {
            return disk_failure(writer);
        }
    }
}

}  // namespace

Result<void> unpack_package(std::string_view package, const fs::path& destination) {
    std::error_code error;
    // Resolved once, so that the link checks below see no link of the
    // destination's own parents (on macOS /tmp itself is one).
    fs::path root = fs::canonical(destination, error);
    if (error) {
        return make_error(error.message());
    }

    ArchiveReader reader(archive_read_new());
    ArchiveWriter writer(archive_write_disk_new());
    if (!reader || !writer) {
        return make_error("The update package could not be unpacked: out of memory");
    }
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
        return archive_failure(reader.get());
    }

    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status < ARCHIVE_WARN) {
            return archive_failure(reader.get());
        }
        auto inner = inner_path(archive_entry_pathname(entry));
        if (!inner) {
            return inner.error();
        }
        const char* hardlink = archive_entry_hardlink(entry);
        auto type = archive_entry_filetype(entry);
        if (hardlink == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            return make_error(std::string(unsupported_entry));
        }
        if (!inner->has_value()) {
            // The top-level folder itself: the destination stands for it.
            continue;
        }
        const fs::path& relative = **inner;
        // A package comes from the network: nothing in it may be writable by
        // other users or run with another user's rights once installed.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & ~unsafe_mode_bits);
        if (auto made = make_parents(root, relative, true); !made) {
            return made.error();
        }
        fs::path target = root / relative;
        archive_entry_set_pathname(entry, target.c_str());
        if (hardlink != nullptr) {
            auto link_inner = inner_path(hardlink);
            if (!link_inner) {
                return link_inner.error();
            }
            if (!link_inner->has_value()) {
                return make_error(std::string(entry_outside_folder));
            }
            if (auto checked = make_parents(root, **link_inner, false); !checked) {
                return checked.error();
            }
            fs::path link_target = root / **link_inner;
            archive_entry_set_hardlink(entry, link_target.c_str());
        }
        if (archive_write_header(writer.get(), entry) < ARCHIVE_OK) {
            return disk_failure(writer.get());
        }
        if (archive_entry_size(entry) > 0) {
            if (auto copied = copy_data(reader.get(), writer.get()); !copied) {
                return copied.error();
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_OK) {
            return disk_failure(writer.get());
        }
    }
    // Folder modes and times are set last, once everything inside is written.
    if (archive_write_close(writer.get()) < ARCHIVE_OK) {
        return disk_failure(writer.get());
    }
    return success();
}

}  // namespace bw::updater
