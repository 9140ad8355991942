/*
 * Decides where a web context keeps its data, stores its cookies in a SQLite file there and clears
 * the data on request. keep_cookies prepares the folder, then the file, and only then gives the
 * path to WebKit, so the permissions are in place before the engine opens it. Clearing is
 * asynchronous and reports through a callback.
 */
#include "platform/gtk/web_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/gtk/gobject_ptr.hpp"

namespace bw::platform::gtk {
namespace {

constexpr const char* cookie_file = "cookies.sqlite";

// Reads errno, so it must be called before another call can change it.
Error system_error(const std::string& what, const std::filesystem::path& path) {
    return Error{what + " " + path.string() + ": " + std::strerror(errno)};
}

// A folder of ours that only we may enter: made 0700, or narrowed to it.
Result<void> private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    // The error is not examined here: if the parent is still missing, mkdir fails and reports it.
    std::filesystem::create_directories(folder.parent_path(), error);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return system_error("cannot make", folder);
    struct stat status {};
    // lstat does not follow links, so a symbolic link in place of the folder is refused below.
    if (lstat(folder.c_str(), &status) != 0)
        return system_error("cannot read", folder);
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid())
        return make_error(folder.string() + " is not a folder of this user");
    // An existing folder with mode 0755 is narrowed to 0700; one that already fits is left alone.
    if ((status.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0)
        return system_error("cannot restrict", folder);
    return success();
}

// The file the engine opens, made 0600 first: SQLite keeps the mode of a file
// it finds and gives its journals the same.
Result<void> private_file(const std::filesystem::path& path) {
    // Creates the file if needed and keeps existing content. O_NOFOLLOW makes a symbolic link at
    // this path an error.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return system_error("cannot open", path);
    struct stat status {};
    const bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                    ((status.st_mode & 07777) == 0600 || fchmod(fd, 0600) == 0);
    // close may change errno, which system_error needs for its message.
    const int saved = errno;
    close(fd);
    errno = saved;
    if (!ok)
        return system_error("cannot restrict", path);
    return success();
}

}  // namespace

std::filesystem::path website_data_folder(WebKitWebContext* context) {
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    if (const char* base = webkit_website_data_manager_get_base_data_directory(manager))
        return base;
    // The program name may be unset, hence the fixed fallback.
    const char* program = g_get_prgname();
    return std::filesystem::path(g_get_user_data_dir()) / (program ? program : "brindlewick");
}

Result<void> keep_cookies(WebKitWebContext* context) {
    const std::filesystem::path folder = website_data_folder(context);
    if (auto made = private_folder(folder); !made)
        return made;
    const std::filesystem::path file = folder / cookie_file;
    if (auto made = private_file(file); !made)
        return made;
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager), file.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return success();
}

void clear_website_data(WebKitWebContext* context, std::function<void(Result<void>)> done) {
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    // Moved to the heap because the operation finishes after this function has returned.
    auto* pending = new std::function<void(Result<void>)>(std::move(done));
    // A timespan of 0 covers data of any age.
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership back, so the callback is freed on both return paths.
            std::unique_ptr<std::function<void(Result<void>)>> callback(
                static_cast<std::function<void(Result<void>)>*>(data));
            GError* raw = nullptr;
            const gboolean cleared = webkit_website_data_manager_clear_finish(
                WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw);
            GErrorPtr error(raw);
            if (!cleared)
                return (*callback)(make_error(error ? error->message : "the engine kept the data"));
            (*callback)(success());
        },
        pending);
}

}  // namespace bw::platform::gtk
