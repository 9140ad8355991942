// Times the shell's signature check and unpacking of a 100 MiB update package
// against the minisign and tar commands on the same package, in one run, and
// prints each ratio beside its limit. Exits 0 whatever the figures are.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "services/updater/base64.hpp"
#include "services/updater/package.hpp"
#include "services/updater/signature.hpp"

namespace fs = std::filesystem;
using namespace bw::updater;

namespace {

constexpr std::size_t package_goal = 100u << 20;
constexpr int rounds = 5;

std::string quoted(const fs::path& path) {
    std::string text = "'";
    for (char c : path.string()) {
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench: failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string read_file(const fs::path& path) {
    std::string bytes(fs::file_size(path), '\0');
    std::ifstream(path, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Number of entries and bytes of regular files below `root`.
std::pair<std::size_t, std::uintmax_t> tally(const fs::path& root) {
    std::pair<std::size_t, std::uintmax_t> count{0, 0};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ++count.first;
        if (entry.is_regular_file()) {
            count.second += entry.file_size();
        }
    }
    return count;
}

// The median of `rounds` timings of `step`, in seconds; `before` runs
// untimed ahead of each.
double median_seconds(
    const std::function<void()>& step, const std::function<void()>& before = [] {}) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        before();
        auto start = std::chrono::steady_clock::now();
        step();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char* what, double ours, const char* yardstick, double theirs, double limit) {
    double ratio = ours / theirs;
    std::printf("%-28s shell %8.1f ms   %-16s %8.1f ms   ratio %.2f (limit %.1f) %s\n", what,
                ours * 1000, yardstick, theirs * 1000, ratio, limit,
                ratio <= limit ? "ok" : "OVER");
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "bw-bench-updater-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path dir = pattern;

    // A bundle of files that compress the way an application's do: some
    // binary noise, some repetitive text, so gzip has work both ways.
    fs::path bundle = dir / "Brindlewick";
    fs::create_directories(bundle / "lib");
    std::mt19937_64 random(1);
    std::size_t written = 0;
    for (int file = 0; written < package_goal; ++file) {
        std::string bytes(4u << 20, '\0');
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            auto word = random();
            std::memcpy(bytes.data() + i, &word, 8);
        }
        std::ofstream(bundle / "lib" / ("part" + std::to_string(file)), std::ios::binary) << bytes;
        std::string text;
        while (text.size() < (1u << 20)) {
            text += "function render_" + std::to_string(text.size()) + "() { return 42; }\n";
        }
        std::ofstream(bundle / ("script" + std::to_string(file) + ".js")) << text;
        written += bytes.size() + text.size() / 8;  // what the text adds once compressed, roughly
    }
    fs::path package_path = dir / "package.tar.gz";
    sh("tar czf " + quoted(package_path) + " -C " + quoted(dir) + " Brindlewick");
    sh("minisign -G -W -p " + quoted(dir / "key.pub") + " -s " + quoted(dir / "key.sec") +
       " >/dev/null");
    sh("minisign -S -s " + quoted(dir / "key.sec") + " -m " + quoted(package_path) + " -x " +
       quoted(dir / "package.minisig") + " >/dev/null");

    std::string package = read_file(package_path);
    std::string signature = base64::encode(read_file(dir / "package.minisig"));
    std::string key = base64::encode(read_file(dir / "key.pub"));
    std::printf("package: %.1f MiB (%s)\n", static_cast<double>(package.size()) / (1 << 20),
                package_path.c_str());

    double minisign = median_seconds([&] {
        sh("minisign -V -H -q -p " + quoted(dir / "key.pub") + " -m " + quoted(package_path) +
           " -x " + quoted(dir / "package.minisig"));
    });
    double check = median_seconds([&] {
        if (!verify_signature(package, signature, key).ok()) {
            std::fprintf(stderr, "bench: the shell refused minisign's signature\n");
            std::exit(1);
        }
    });
    // The shell checks the package it holds in memory after the download;
    // minisign reads it from the file, which the page cache holds by now.
    report("signature check", check, "minisign -V", minisign, 1.2);

    fs::path tar_out = dir / "tar-out";
    fs::path shell_out = dir / "shell-out";
    auto fresh = [](const fs::path& path) {
        fs::remove_all(path);
        fs::create_directories(path);
        sync();
    };
    double tar =
        median_seconds([&] { sh("tar xzf " + quoted(package_path) + " -C " + quoted(tar_out)); },
                       [&] { fresh(tar_out); });
    double unpack = median_seconds(
        [&] {
            if (!unpack_package(package, shell_out).ok()) {
                std::fprintf(stderr, "bench: unpacking failed\n");
                std::exit(1);
            }
        },
        [&] { fresh(shell_out); });
    report("unpacking", unpack, "tar xzf", tar, 1.2);
    // tar keeps the top folder, the shell drops it.
    if (tally(tar_out / "Brindlewick") != tally(shell_out)) {
        std::fprintf(stderr, "bench: the shell unpacked something else than tar\n");
        return 1;
    }

    fs::remove_all(dir);
    return 0;
}
