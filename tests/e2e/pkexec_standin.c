/* Stands in for pkexec where no polkit authority can answer, as an
 * administrator who agrees. Installed setuid root by the test. It notes its
 * arguments in the file "asked" beside it; while the "prompt" is open it runs
 * the executable "attack" beside it, if there is one, as the calling user with
 * the same arguments, as that user's other processes could; then it runs the
 * program as root with a clean environment, as pkexec does. */
#define _GNU_SOURCE
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2)
        return 127;
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 16);
    if (length <= 0)
        return 127;
    self[length] = '\0';
    char* slash = strrchr(self, '/');
    if (slash == NULL)
        return 127;

    strcpy(slash, "/asked");
    FILE* asked = fopen(self, "w");
    if (asked == NULL)
        return 127;
    for (int i = 1; i < argc; ++i)
        fprintf(asked, "%s%c", argv[i], '\0');
    fclose(asked);

    strcpy(slash, "/attack");
    if (access(self, X_OK) == 0) {
        pid_t child = fork();
        if (child == 0) {
            if (setgid(getgid()) != 0 || setuid(getuid()) != 0)
                _exit(127);
            argv[0] = self;
            execv(self, argv);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }

    if (setgid(0) != 0 || setuid(0) != 0)
        return 127;
    char* environment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", NULL};
    execve(argv[1], argv + 1, environment);
    return 127;
}
