// Windows side of the platform layer (see platform.h), built into kal.dll:
// descriptors, opening targets, the primitives that commit them
// (platform_os.h), the lock on rand(), and the location of the library.
//
// Files go through the C runtime's descriptors opened in binary mode, so card
// files are plain bytes here exactly as on POSIX: the library folds CR LF
// itself and Ctrl-Z is an ordinary character.  Paths are the host's 8-bit
// strings in the ANSI code page and are handed to the "A" functions as they
// are.
//
// A target is written into a temporary file created exclusively beside it and
// moved over the target only on success.  The temporary's name has a fixed
// length and does not depend on the target's (".kal-PPPPPPPP-CC.tmp", see
// platform.h), so it never makes a path too long that the target's is not.
// Windows refuses to replace a file that another program holds open without
// delete sharing (virus scanners and indexers do this for a moment after
// every write), so the final move is retried for a short while on exactly
// those two refusals.
#include "platform/platform.h"
#include "platform/platform_os.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kal {

namespace {

// How long the final move keeps trying while another program holds the
// target open, and the pause between attempts.
constexpr DWORD kReplaceRetryMs = 2000;
constexpr DWORD kReplacePauseMs = 50;

// Attributes a replaced file keeps; the others (directory, compression,
// encryption, ...) describe the storage and cannot be set on a file.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Length of the directory prefix of `path`, up to and including its last
// separator or the colon of a drive ("C:name"); 0 for a bare name.
std::size_t dir_prefix_len(const std::string &path) {
    auto cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? 0 : cut + 1;
}

// What an existing target path names.
enum class target_kind { absent, regular, held_open, device, refused };

// Look at the target without changing it.  Opening for writing with every
// sharing mode tells a device (NUL, CON, a pipe) from a disk file and refuses
// what the caller may not write (read-only attribute or access rights); a
// sharing violation means a disk file that someone else has open.
target_kind classify_target(const std::string &path, DWORD &attributes, HANDLE &device) {
    device = INVALID_HANDLE_VALUE;
    attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return target_kind::refused;
    // A read-only file is refused, never replaced behind its back.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return target_kind::refused;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND: return target_kind::absent;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return target_kind::held_open;
        default: return target_kind::refused;
        }
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        device = h;
        return target_kind::device;
    }
    CloseHandle(h);
    return target_kind::regular;
}

// Move the finished temporary over the target, retrying briefly while the
// target (or the fresh temporary, which scanners open as soon as it is
// closed) is held open by another program.
bool replace_target(const std::string &temp, const std::string &target) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (MoveFileExA(temp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD err = GetLastError();
        if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) return false;
        if (GetTickCount() - start >= kReplaceRetryMs) return false;
        Sleep(kReplacePauseMs);
    }
}
}  // namespace

int plat_open_read(const char *path) {
    if (path == nullptr || *path == '\0') return -1;
    int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return -1;
    struct _stati64 st;
    if (_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
        _close(fd);
        return -1;
    }
    return fd;
}

long long plat_os_read(int fd, void *buf, std::size_t n) {
    const unsigned chunk = n > INT_MAX ? INT_MAX : static_cast<unsigned>(n);
    return _read(fd, buf, chunk);
}

int plat_seek(int fd, std::int64_t offset) {
    return _lseeki64(fd, offset, SEEK_SET) < 0 ? -1 : 0;
}

std::int64_t plat_file_size(int fd) {
    struct _stati64 st;
    if (_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return st.st_size;
}

void plat_close(int fd) {
    if (fd >= 0) _close(fd);
}

namespace {
// The errors of opening a source that say the path names no file the caller
// can read; every other one (too many open files, not enough memory or
// system resources, a device error, a file another program holds locked,
// ...) is a file the system could not open at that moment.
bool names_no_readable_file(DWORD err) {
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: return true;
    default: return false;
    }
}

plat_open_error open_error_of(DWORD err) {
    return names_no_readable_file(err) ? plat_open_error::absent : plat_open_error::failed;
}
}  // namespace

int plat_open_regular(const char *path, plat_open_error &why) {
    why = plat_open_error::absent;
    if (path == nullptr || *path == '\0') return -1;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why = open_error_of(GetLastError());
        return -1;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = open_error_of(GetLastError());
        return -1;
    }
    // A device (NUL, CON) or a pipe is no regular file.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return -1;
    }
    // The C runtime's descriptor table is full: out of descriptors.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        why = plat_open_error::failed;
        return -1;
    }
    why = plat_open_error::none;
    return fd;
}

int plat_target_open(plat_target &t, const char *path) {
    t = plat_target{};
    if (path == nullptr || *path == '\0') return -1;
    std::string p = path;

    DWORD attributes = 0;
    HANDLE device = INVALID_HANDLE_VALUE;
    switch (classify_target(p, attributes, device)) {
    case target_kind::refused: return -1;
    case target_kind::device: {
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(device), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(device);
            return -1;
        }
        t.fd = fd;
        t.in_place = true;
        t.final_path = std::move(p);
        return 0;
    }
    case target_kind::regular:
    case target_kind::held_open:
        t.replaces = true;
        if (attributes != INVALID_FILE_ATTRIBUTES) t.attributes = attributes & kKeptAttributes;
        break;
    case target_kind::absent: break;
    }

    const std::string prefix = p.substr(0, dir_prefix_len(p));
    for (unsigned attempt = 0; attempt < 256; ++attempt) {
        char name[24];
        std::snprintf(name, sizeof name, ".kal-%08lx-%02x.tmp",
                      static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        std::string temp = prefix + name;
        int fd = _open(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Moves: nothing may throw once the temporary exists.
        t.fd = fd;
        t.final_path = std::move(p);
        t.temp_path = std::move(temp);
        std::memcpy(t.temp_name, name, sizeof name);
        return 0;
    }
    return -1;
}

long long plat_os_write(int fd, const char *p, std::size_t n) {
    const unsigned chunk = n > INT_MAX ? INT_MAX : static_cast<unsigned>(n);
    return _write(fd, p, chunk);
}

// No reservation here: the writes go on as they would without one.
int plat_os_reserve(int, std::int64_t, std::int64_t) { return 1; }

int plat_os_sync(int fd) { return _commit(fd); }

int plat_os_close(int fd) { return _close(fd); }

int plat_os_seal(plat_target &) { return 0; }

bool plat_os_has_temporary(const plat_target &t) { return !t.in_place && !t.temp_path.empty(); }

int plat_os_put_in_place(plat_target &t) {
    if (t.attributes != 0) (void)SetFileAttributesA(t.temp_path.c_str(), static_cast<DWORD>(t.attributes));
    return replace_target(t.temp_path, t.final_path) ? 0 : -1;
}

void plat_os_remove_temporary(plat_target &t) {
    // A hidden or system attribute just set does not stop the delete.
    (void)SetFileAttributesA(t.temp_path.c_str(), FILE_ATTRIBUTE_NORMAL);
    (void)DeleteFileA(t.temp_path.c_str());
}

void plat_os_release(plat_target &t) { t.temp_path.clear(); }

namespace {
// rand()'s lock; a slim reader/writer lock needs no constructor.
SRWLOCK rand_lock = SRWLOCK_INIT;
}  // namespace

void plat_rand(int *values, std::size_t n) {
    AcquireSRWLockExclusive(&rand_lock);
    for (std::size_t i = 0; i < n; ++i) values[i] = std::rand();
    ReleaseSRWLockExclusive(&rand_lock);
}

std::string plat_library_dir() {
    // The module that holds this function: kal.dll itself, not the host's
    // executable, so the key file is found beside the library.
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&plat_library_dir), &self))
        return {};
    std::string name(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(self, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        // Truncated: a long path; try again with more room.
        if (name.size() >= 32768) return {};
        name.resize(name.size() * 2);
    }
    const std::size_t cut = name.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".") : name.substr(0, cut);
}

std::string plat_getenv(const char *name) {
    // The process environment, so that a host which sets a variable with
    // SetEnvironmentVariable is seen as well as one that uses the C runtime.
    char small[512];
    DWORD n = GetEnvironmentVariableA(name, small, sizeof small);
    if (n == 0) return {};
    if (n < sizeof small) return std::string(small, n);
    std::string value(n, '\0');
    n = GetEnvironmentVariableA(name, value.data(), n);
    if (n == 0 || n >= value.size()) return {};
    value.resize(n);
    return value;
}

void plat_warn_box(const char *text, const char *caption) {
    MessageBeep(0xFFFFFFFF);
    MessageBoxA(GetFocus(), text, caption, MB_ICONWARNING | MB_OK);
}

}  // namespace kal
