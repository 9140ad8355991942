#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "scratch.hpp"
#include "services/updater/package.hpp"

namespace bw::updater {
namespace {

using namespace testing;

// While it lives, files this process writes may not grow beyond `bytes`: the
// system then refuses the write as it does on a full disk, with its own reason.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_old_handler)(int) = nullptr;
};

TEST(UnpackPackageFaults, a_write_the_system_refuses_is_reported_with_the_systems_reason) {
    Scratch dir;
    write_file(dir / "App/small", "x");
    write_file(dir / "App/large", std::string(1 << 20, 'z'));
    auto package = pack(dir.path(), "App");
    fs::create_directories(dir / "out");

    auto result = [&] {
        FileSizeLimit limit(64 * 1024);
        return unpack_package(package, dir / "out");
    }();
    ASSERT_FALSE(result.ok());
    const std::string reason = std::error_code(EFBIG, std::generic_category()).message();
    EXPECT_EQ(result.error().message, "Write failed: " + reason);
}

}  // namespace
}  // namespace bw::updater
