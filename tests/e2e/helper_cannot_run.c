/* Preloaded into a plug-in host to make the web view's helper program
   impossible to run, as on a system that forbids running it: running any
   file named like JUCE's helper fails with EACCES. Everything else runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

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
