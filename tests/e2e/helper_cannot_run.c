/* Preloaded into a plug-in host to make the web view's helper program
   impossible to run, as on a system that forbids running it: running any
   file named like JUCE's helper fails with EACCES. Everything else runs.

   A forked copy of the host that leaves through exit() runs the host's own
   exit handlers, which act on what it still shares with the host (its X
   connection, its files). With LUTEWYRM_FORKED_EXIT_LOG naming a file, an
   exit handler of ours notes in it every copy that did. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static pid_t host;

static void noteForkedExit (void)
{
    const char* path = getenv ("LUTEWYRM_FORKED_EXIT_LOG");

    if (getpid() == host || path == 0)
        return;

    int fd = open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);

    if (fd >= 0)
    {
        static const char line[] = "a forked copy of the host ran its exit handlers\n";
        (void) write (fd, line, sizeof line - 1);
        close (fd);
    }
}

__attribute__ ((constructor)) static void watchExits (void)
{
    host = getpid();
    atexit (noteForkedExit);
}

static int isHelper (const char* path)
{
    const char* base = strrchr (path, '/');
    base = base != 0 ? base + 1 : path;

    return strcmp (base, "juce_linux_subprocess_helper") == 0
        || strstr (base, "_juce_linux_subprocess") != 0;
}

int execv (const char* path, char* const argv[])
{
    /* In the forked child only async-signal-safe calls may come first, so
       the helper is refused before anything else is looked up. */
    if (path != 0 && isHelper (path))
    {
        errno = EACCES;
        return -1;
    }

    int (*realExecv) (const char*, char* const[]) = (int (*) (const char*, char* const[])) dlsym (RTLD_NEXT, "execv");
    return realExecv (path, argv);
}
