/* Runs one program from exec to exit and prints, as one JSON object: start
   (CLOCK_MONOTONIC seconds, the clock of Python's time.monotonic), wall
   seconds, exit status and the program's peak resident memory in KiB.

   The kernel counts into a program's peak the memory of the process it was
   exec'd from; spawned from this small program (posix_spawn shares its
   memory until the exec) that floor is this program's, not a Python
   interpreter's. */
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double seconds(const struct timespec* t) {
    return (double)t->tv_sec + (double)t->tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    if (posix_spawn(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) {
        perror(argv[1]);
        return 2;
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    printf("{\"start\": %.9f, \"wall\": %.9f, \"status\": %d, \"maxrss_kib\": %ld}\n",
           seconds(&start), seconds(&end) - seconds(&start), code, usage.ru_maxrss);
    return 0;
}
