#pragma once

// What the launcher hands the desktop half when it loads it: the launch's
// arguments, the random bytes its invoke key was made of and the outcome of
// the hand-over probe. Plain C data, so that neither half depends on how the
// other was linked. The entry's name carries the form's version: a desktop
// half of another form is not found, and the launch stops.

#include <cstddef>

extern "C" {

enum brindlewick_probe_outcome {
    brindlewick_probe_claimed = 1,       // this launch holds the role (listener_fd, if bound)
    brindlewick_probe_without_role = 2,  // the launch runs on without a listener
};

struct brindlewick_launch {
    int argc;
    const char* const* argv;
    const unsigned char* key_random;
    std::size_t key_random_size;
    int probe_outcome;
    // The bound hand-over listener, or -1; its socket path and the socket
    // file's device and inode.
    int listener_fd;
    const char* listener_path;
    unsigned long long listener_device;
    unsigned long long listener_inode;
};

using brindlewick_desktop_main = int (*)(const brindlewick_launch*);
}

#define BRINDLEWICK_DESKTOP_ENTRY brindlewick_desktop_main_v1
#define BRINDLEWICK_DESKTOP_EXPORT extern "C" __attribute__((visibility("default")))

namespace bw::launcher {

// The desktop half beside the launcher's executable.
inline constexpr const char* desktop_library_name = "libbrindlewick-desktop.so";
inline constexpr const char* desktop_entry_name = "brindlewick_desktop_main_v1";

}  // namespace bw::launcher
