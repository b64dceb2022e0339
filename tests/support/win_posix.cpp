// Windows forms of the POSIX calls the tests make for their set-up (see
// win_posix.h).
#include "support/win_posix.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <direct.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
int setenv(const char *name, const char *value, int overwrite) {
    if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
    // An empty value would remove the C runtime's copy; the process
    // environment keeps it, empty, as POSIX does.
    if (*value != '\0') (void)_putenv_s(name, value);
    return SetEnvironmentVariableA(name, value) ? 0 : -1;
}

int unsetenv(const char *name) {
    (void)_putenv_s(name, "");
    return SetEnvironmentVariableA(name, nullptr) || GetLastError() == ERROR_ENVVAR_NOT_FOUND ? 0 : -1;
}

int mkdir(const char *path, unsigned) { return _mkdir(path); }

char *mkdtemp(char *templ) {
    const std::size_t n = std::strlen(templ);
    if (n < 6 || std::strcmp(templ + n - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const unsigned value = (GetCurrentProcessId() * 7919u + GetTickCount() + ++counter) & 0xffffffu;
        std::snprintf(templ + n - 6, 7, "%06x", value);
        if (CreateDirectoryA(templ, nullptr)) return templ;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    errno = EEXIST;
    return nullptr;
}
#endif
