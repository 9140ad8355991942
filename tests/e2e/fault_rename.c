/* Preloaded into the shell by the fault tests: fails one rename of an update
 * install with ENOSPC, as a file system that must grow a directory for the
 * new name does when the disk is full. BRINDLEWICK_FAULT_RENAME picks it:
 * "exchange" is the atomic exchange of the unpacked folder and the bundle;
 * "aside" is the move of the old bundle into the backup folder, "into-place"
 * the move of the unpacked folder to the bundle's path, the two renames an
 * install falls back to where the file system cannot exchange (which these
 * two make it look like: the exchange fails with EINVAL). Every other rename
 * goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

static int in_name(const char* path, const char* prefix) {
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    return strncmp(base, prefix, strlen(prefix)) == 0;
}

static int chosen(const char* from, const char* to) {
    const char* which = getenv("BRINDLEWICK_FAULT_RENAME");
    if (which == NULL)
        return 0;
    if (strcmp(which, "aside") == 0) {
        const char* slash = strrchr(to, '/');
        return slash != NULL && strcmp(slash, "/current_app") == 0;
    }
    if (strcmp(which, "into-place") == 0)
        return in_name(from, "brindlewick-updated-app-");
    return 0;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    static int (*real_renameat2)(int, const char*, int, const char*, unsigned);
    const char* which = getenv("BRINDLEWICK_FAULT_RENAME");
    if (which != NULL && in_name(from, "brindlewick-updated-app-")) {
        errno = strcmp(which, "exchange") == 0 ? ENOSPC : EINVAL;
        return -1;
    }
    if (real_renameat2 == NULL)
        real_renameat2 =
            (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    return real_renameat2(from_dir, from, to_dir, to, flags);
}

int rename(const char* from, const char* to) {
    static int (*real_rename)(const char*, const char*);
    if (chosen(from, to)) {
        errno = ENOSPC;
        return -1;
    }
    if (real_rename == NULL)
        real_rename = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real_rename(from, to);
}
