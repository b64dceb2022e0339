// Windows side of the tool's platform seam (see tool_os.h): spool files in
// the temporary folder, Ctrl-C and Ctrl-Break held back while a conversion
// writes, console detection and colours, file identity, path splitting, the
// random seed and the environment; the card files unpack writes, the
// private folder, the editor and the console events of an edit.
//
// Paths are the 8-bit strings of the command line in the ANSI code page and
// go to the "A" functions unchanged, as the library takes them.
// rand_s is declared only when this is defined before <stdlib.h>.
#define _CRT_RAND_S
#include "os/tool_os.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace kal_tool {

namespace {

// The exit status of a process that Ctrl-C ended (STATUS_CONTROL_C_EXIT).
constexpr UINT kInterruptedExit = 0xC000013A;

// The system's reason for an error code, without the trailing period and
// line end.
std::string win_reason(DWORD code) {
    char buffer[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ' || buffer[n - 1] == '.'))
        --n;
    if (n == 0) return "error " + std::to_string(code);
    return std::string(buffer, n);
}

// A system error code as the errno value the tool's explanations name.
int errno_of(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return EINVAL;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    default: return EIO;
    }
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Windows' reserved device names that stand for the process's own console.
bool names_console(const std::string &path) {
    std::string p = path;
    if (p.size() > 4 && (p.compare(0, 4, "\\\\.\\") == 0 || p.compare(0, 4, "//./") == 0)) p = p.substr(4);
    for (char &c : p) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return p == "CON" || p == "CONIN$" || p == "CONOUT$";
}

// What GetFileInformationByHandle tells of an open handle.
OsFileInfo info_of_handle(HANDLE h) {
    OsFileInfo info;
    info.exists = true;
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK) return info;  // a console, NUL, a pipe: no regular file
    BY_HANDLE_FILE_INFORMATION by = {};
    if (!GetFileInformationByHandle(h, &by)) return info;
    info.directory = (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.regular = !info.directory;
    info.device = by.dwVolumeSerialNumber;
    info.inode = (static_cast<std::uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
    info.size = (static_cast<std::uint64_t>(by.nFileSizeHigh) << 32) | by.nFileSizeLow;
    return info;
}

// Write all n bytes to the handle; false on an error (GetLastError set).
bool write_all(HANDLE h, const char *p, std::size_t n) {
    while (n > 0) {
        const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!WriteFile(h, p, chunk, &done, nullptr) || done == 0) return false;
        p += done;
        n -= done;
    }
    return true;
}

// Open the spool file `path` for the tool's own use; every sharing mode, so
// that the library, another instance of this function and DeleteFile may
// use the name meanwhile.
HANDLE open_spool(const std::string &path, DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

// The state the console event handler reads.  It lives at file scope
// because the handler gets nothing but the event; the system runs it on a
// thread of its own, so it takes the lock like any other thread.  `spools`
// names the spool files alive, for removal when the run is cut short.
constexpr int kMaxSpools = 8;
struct ConsoleState {
    CRITICAL_SECTION lock;
    bool ready = false;          // lock initialised, handler installed
    bool guarding = false;       // a SignalGuard lives
    DWORD event = 0;             // the event held back, +1 (0: none)
    HANDLE call_done = nullptr;  // set when the guarded call is over
    std::string spools[kMaxSpools];
    // An edit (InterruptScope): events are noted, not acted on, and Ctrl-C
    // and Ctrl-Break are the editor's alone while it runs.
    bool noting = false;
    bool editor_running = false;
    int noted = 0;                 // the event noted, as a signal number (0: none)
    HANDLE reader = nullptr;       // the noting thread, whose console read an event cancels
    HANDLE edit_done = nullptr;    // set when the edit's clean-up is over
};
ConsoleState console;

// Remove every spool file named in the state; the lock is held.  A file
// still open (with FILE_SHARE_DELETE) goes when its last handle closes,
// which ending the process does.
void remove_spools_locked() {
    for (std::string &name : console.spools) {
        if (!name.empty()) (void)DeleteFileA(name.c_str());
        name.clear();
    }
}

// Name a file for removal by the console handler (a spool), and take the
// name back.  More names than slots: only
// their owners' destructors remove the rest.
void register_removal(const std::string &name) {
    if (console.ready) EnterCriticalSection(&console.lock);
    for (std::string &slot : console.spools) {
        if (slot.empty()) {
            slot = name;
            break;
        }
    }
    if (console.ready) LeaveCriticalSection(&console.lock);
}

void unregister_removal(const std::string &name) {
    if (console.ready) EnterCriticalSection(&console.lock);
    for (std::string &slot : console.spools) {
        if (slot == name) slot.clear();
    }
    if (console.ready) LeaveCriticalSection(&console.lock);
}

// True when an edit noted a console event.
bool console_noted() {
    EnterCriticalSection(&console.lock);
    const bool noted = console.noted != 0;
    LeaveCriticalSection(&console.lock);
    return noted;
}

// The signal number an edit notes for a console event.
int signal_of(DWORD event) {
    if (event == CTRL_C_EVENT) return SIGINT;
    if (event == CTRL_BREAK_EVENT) return SIGBREAK;
    return SIGTERM;  // closing the console, logging off, shutting down
}

BOOL WINAPI on_console_event(DWORD event) {
    EnterCriticalSection(&console.lock);
    if (console.noting && !console.guarding) {
        const bool keys = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
        if (keys && console.editor_running) {
            // The editor's keys: it shares the console and handles them.
            LeaveCriticalSection(&console.lock);
            return TRUE;
        }
        if (console.noted == 0) console.noted = signal_of(event);
        if (console.reader != nullptr) (void)CancelSynchronousIo(console.reader);
        LeaveCriticalSection(&console.lock);
        if (keys) return TRUE;
        // The system ends the process when this returns: let the edit clean
        // up first (the editor gets the same event and ends too).
        (void)WaitForSingleObject(console.edit_done, 4000);
        return FALSE;
    }
    if (!console.guarding) {
        // Nothing is being written: clean up and let the default action end
        // the process.
        remove_spools_locked();
        LeaveCriticalSection(&console.lock);
        return FALSE;
    }
    if (console.event == 0) console.event = event + 1;
    LeaveCriticalSection(&console.lock);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;  // the guard's end exits
    // Closing the console, logging off, shutting down: the system ends the
    // process when this returns (or a few seconds later), so wait here for
    // the call in progress to end; the guard's destructor then exits.
    (void)WaitForSingleObject(console.call_done, 4000);
    EnterCriticalSection(&console.lock);
    remove_spools_locked();
    LeaveCriticalSection(&console.lock);
    return FALSE;
}

}  // namespace

void os_start_run() {
    // A closed standard descriptor gets NUL opened the wrong way round, so
    // that reads from a stand-in standard input and writes to a stand-in
    // standard output fail, as they would have.
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) >= 0) continue;
        const int stand_in = _open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
        if (stand_in >= 0 && stand_in != fd) {
            (void)_dup2(stand_in, fd);
            _close(stand_in);
        }
    }

    // Standard input is bytes, as every other file the tool reads (the card
    // lines of `pack -`: no CR LF folding, and Ctrl-Z ends nothing).
    (void)_setmode(kStdin, _O_BINARY);

    // Colour and cursor sequences on a console (the progress line uses one).
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = GetStdHandle(which);
        DWORD mode = 0;
        if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode))
            (void)SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }

    unsigned seed = 0;
    if (rand_s(&seed) != 0) {
        seed = static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(GetTickCount()) ^
               (static_cast<unsigned>(GetCurrentProcessId()) << 16);
    }
    std::srand(seed);

    if (!console.ready) {
        InitializeCriticalSection(&console.lock);
        console.call_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        console.edit_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        console.ready = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    }
}

void os_set_env(const char *name, const std::string &value) {
    // Both the C runtime's copy and the process environment, which the
    // library reads.
    (void)_putenv_s(name, value.c_str());
    (void)SetEnvironmentVariableA(name, value.c_str());
}

bool os_is_descriptor_path(const std::string &path) { return names_console(path); }

bool os_is_terminal(int fd) {
    // _isatty() is also true for NUL and printers; only a console has a mode.
    const intptr_t h = _get_osfhandle(fd);
    DWORD mode = 0;
    return h != -1 && h != -2 && GetConsoleMode(reinterpret_cast<HANDLE>(h), &mode) != 0;
}

OsFileInfo os_file_info(const std::string &path) {
    // No access asked for: only the file's identity and size.  Directories
    // open with backup semantics.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        OsFileInfo none;
        none.error = path.empty() ? ENOENT : errno_of(GetLastError());
        return none;
    }
    const OsFileInfo info = info_of_handle(h);
    CloseHandle(h);
    return info;
}

OsFileInfo os_fd_info(int fd) {
    const intptr_t h = _get_osfhandle(fd);
    if (h == -1 || h == -2) {
        OsFileInfo none;
        none.error = EBADF;
        return none;
    }
    return info_of_handle(reinterpret_cast<HANDLE>(h));
}

std::string os_resolve_links(const std::string &path, int *error) {
    if (error != nullptr) *error = 0;
    return path;
}

std::string os_dir_of(const std::string &path) {
    const auto cut = path.find_last_of("\\/:");
    if (cut == std::string::npos) return ".";
    if (path[cut] == ':') return path.substr(0, cut + 1);                           // "C:name"
    if (cut == 0) return path.substr(0, 1);                                          // "\name"
    if (cut == 2 && path[1] == ':') return path.substr(0, 3);                        // "C:\name"
    return path.substr(0, cut);
}

std::string os_join(const std::string &dir, const std::string &name) {
    return !dir.empty() && is_separator(dir.back()) ? dir + name : dir + "\\" + name;
}

int os_write_access(const std::string &path) {
    // The library refuses a read-only file and never replaces it.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return errno_of(GetLastError());
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? EACCES : 0;
}

int os_folder_write_access(const std::string &) {
    // Access lists decide; only an attempt would tell, and this only looks.
    return 0;
}

int os_probe_in_place(const std::string &path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    CloseHandle(h);
    return 0;
}

Spool::Spool() {
    char base[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) {
        error_ = "cannot find the temporary folder: " + win_reason(GetLastError()) + " (TMP or TEMP names it)";
        folder_failed_ = true;
        return;
    }
    dir_.assign(base, n);
    if (dir_.size() > 3 && is_separator(dir_.back())) dir_.pop_back();
    // A fresh name: the process id and a counter, created exclusively.
    DWORD last = ERROR_FILE_EXISTS;
    std::string name;
    for (unsigned attempt = 0; attempt < 0x10000 && last == ERROR_FILE_EXISTS; ++attempt) {
        char leaf[40];
        std::snprintf(leaf, sizeof leaf, "kal-spool-%08lx-%04x.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                      attempt);
        name = os_join(dir_, leaf);
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            last = ERROR_SUCCESS;
            break;
        }
        last = GetLastError();
    }
    if (last != ERROR_SUCCESS) {
        error_ = "cannot create a temporary file in '" + dir_ + "': " + win_reason(last) +
                 " (TMP or TEMP names another folder)";
        folder_failed_ = true;
        return;
    }
    // Known to the console handler before anything can be written to it.
    register_removal(name);
    path_ = name;
}

Spool::~Spool() {
    if (path_.empty()) return;
    unregister_removal(path_);
    (void)DeleteFileA(path_.c_str());
}

std::uint64_t Spool::size() const { return os_file_info(path_).size; }

bool Spool::fill_from(int fd, const std::string &what) {
    HANDLE out = open_spool(path_, GENERIC_WRITE);
    if (out == INVALID_HANDLE_VALUE) {
        error_ = "cannot keep a copy of " + what + " in the temporary folder '" + dir_ + "': " +
                 win_reason(GetLastError());
        folder_failed_ = true;
        return false;
    }
    // The bytes as they are: no CR LF folding, and Ctrl-Z ends nothing.
    const int mode = _setmode(fd, _O_BINARY);
    char buffer[65536];
    bool ok = true;
    std::uint64_t kept = 0;
    for (;;) {
        const int n = _read(fd, buffer, sizeof buffer);
        if (n < 0) {
            error_ = "cannot read " + what + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        if ((kept += static_cast<std::uint64_t>(n)) > kSpoolLimit) {
            error_ = "cannot read " + what + ": it gives more than " + std::string(kSpoolLimitText) +
                     ", more than a command keeps of a stream";
            ok = false;
            break;
        }
        if (!write_all(out, buffer, static_cast<std::size_t>(n))) {
            error_ = "cannot keep a copy of " + what + " in the temporary folder '" + dir_ + "': " +
                     win_reason(GetLastError());
            folder_failed_ = true;
            ok = false;
            break;
        }
    }
    if (mode != -1) (void)_setmode(fd, mode);
    CloseHandle(out);
    return ok;
}

bool Spool::fill_from_file(const std::string &path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = "cannot open '" + path + "': " + win_reason(GetLastError());
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        error_ = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    const bool filled = fill_from(fd, "'" + path + "'");
    _close(fd);
    return filled;
}

bool Spool::fill_from_bytes(std::string_view bytes) {
    HANDLE out = open_spool(path_, GENERIC_WRITE);
    bool ok = out != INVALID_HANDLE_VALUE;
    if (ok) {
        LARGE_INTEGER end{};
        ok = SetFilePointerEx(out, end, nullptr, FILE_END) && write_all(out, bytes.data(), bytes.size());
    }
    if (!ok) {
        error_ = "cannot write to the temporary folder '" + dir_ + "': " + win_reason(GetLastError());
        folder_failed_ = true;
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return ok;
}

long long os_read_stdin(char *buffer, std::size_t size, std::string &error) {
    // Standard input is in binary mode from os_start_run() on.
    const int n = _read(kStdin, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    if (n < 0) {
        // A pipe whose writer went away reads as its end.
        if (errno == EPIPE) return 0;
        error = std::strerror(errno);
    }
    return n;
}

bool os_write_stdout(std::string_view bytes, std::string &error) {
    (void)_setmode(kStdout, _O_BINARY);
    for (std::size_t done = 0; done < bytes.size();) {
        const int n = _write(kStdout, bytes.data() + done, static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 30)));
        if (n <= 0) {
            error = std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Spool::head(std::size_t n) const {
    std::string bytes;
    HANDLE h = open_spool(path_, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    bytes.resize(n);
    std::size_t got = 0;
    while (got < n) {
        const DWORD want = n - got > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n - got);
        DWORD r = 0;
        if (!ReadFile(h, bytes.data() + got, want, &r, nullptr) || r == 0) break;
        got += r;
    }
    CloseHandle(h);
    bytes.resize(got);
    return bytes;
}

bool os_copy_to_stdout(const Spool &spool, std::string &error) {
    HANDLE in = open_spool(spool.path(), GENERIC_READ);
    if (in == INVALID_HANDLE_VALUE) {
        error = "cannot read the converted file back: " + win_reason(GetLastError());
        return false;
    }
    // The converted bytes unchanged (the library wrote the line ends), then
    // standard output back in text mode for the tool's own lines.
    std::fflush(stdout);
    const int mode = _setmode(kStdout, _O_BINARY);
    char buffer[65536];
    bool ok = true;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &n, nullptr)) {
            error = "cannot read the converted file back: " + win_reason(GetLastError());
            ok = false;
            break;
        }
        if (n == 0) break;
        const char *p = buffer;
        for (DWORD left = n; left > 0;) {
            const int w = _write(kStdout, p, left);
            if (w <= 0) {
                error = std::string("cannot write standard output: ") + std::strerror(errno);
                ok = false;
                break;
            }
            p += w;
            left -= static_cast<DWORD>(w);
        }
        if (!ok) break;
    }
    if (mode != -1) (void)_setmode(kStdout, mode);
    CloseHandle(in);
    return ok;
}

SignalGuard::SignalGuard(const std::string &) {
    // The library writes its temporary beside the target and removes it
    // itself when the call fails; letting the call end is what leaves
    // nothing behind.
    if (!console.ready) return;
    EnterCriticalSection(&console.lock);
    console.guarding = true;
    (void)ResetEvent(console.call_done);
    LeaveCriticalSection(&console.lock);
}

SignalGuard::~SignalGuard() {
    if (!console.ready) return;
    EnterCriticalSection(&console.lock);
    console.guarding = false;
    const DWORD event = console.event;
    if (event != 0) remove_spools_locked();
    LeaveCriticalSection(&console.lock);
    (void)SetEvent(console.call_done);
    if (event != 0) {
        std::fflush(nullptr);
        ExitProcess(kInterruptedExit);
    }
}

// ---- a batch's workers, the environment ----------------------------------------------

unsigned os_cpu_count() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
}

// The runtime's rand() keeps its state per thread and takes no lock: the
// imports draw through it inside kal_imp.
OsRandomSource os_key_material_source() { return nullptr; }

void os_seed_key_material(unsigned) {}

bool os_run_workers(std::size_t, unsigned, const std::function<std::string(std::size_t)> &,
                    const std::function<void(std::size_t, const std::string *)> &) {
    // Windows has no fork: a worker would have to be a new kal.exe given the
    // whole batch again.  The batch runs in this process, one job after the
    // other, with the same output and the same results.
    return false;
}

std::string os_get_env(const char *name) {
    // The process environment, which os_set_env and the host also set.
    std::string value(256, '\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return "";  // unset, or empty
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // too small: n is the size needed, with its NUL
    }
}

// ---- unpack, pack, edit and rekey ---------------------------------------------------

std::string os_stdin_path() {
    // No path opens the handle of a redirected standard input: its readers
    // keep a copy in a spool instead.
    return "";
}

namespace {

// Remove a folder and everything in it; false when something stayed.
bool remove_tree(const std::string &dir) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(os_join(dir, "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            const std::string path = os_join(dir, name);
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                (void)remove_tree(path);
            } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                (void)RemoveDirectoryA(path.c_str());  // a junction: the link, never what it names
            } else {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
                    (void)SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                (void)DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return RemoveDirectoryA(dir.c_str()) != 0;
}

}  // namespace

PrivateDir::PrivateDir() {
    // The user's temporary folder is the user's alone; a folder made in it
    // inherits that access list.
    char base[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) {
        error_ = "cannot find the temporary folder: " + win_reason(GetLastError()) + " (TMP or TEMP names it)";
        return;
    }
    std::string parent(base, n);
    if (parent.size() > 3 && is_separator(parent.back())) parent.pop_back();
    unsigned draw = 0;
    if (rand_s(&draw) != 0) draw = GetTickCount();
    DWORD last = ERROR_ALREADY_EXISTS;
    for (unsigned attempt = 0; attempt < 256 && last == ERROR_ALREADY_EXISTS; ++attempt) {
        char leaf[40];
        std::snprintf(leaf, sizeof leaf, "kal-edit-%08lx-%04x", static_cast<unsigned long>(GetCurrentProcessId()),
                      (draw + attempt) & 0xffffu);
        const std::string dir = os_join(parent, leaf);
        if (CreateDirectoryA(dir.c_str(), nullptr)) {
            path_ = dir;
            return;
        }
        last = GetLastError();
    }
    error_ = "cannot create a private folder in '" + parent + "': " + win_reason(last);
}

PrivateDir::~PrivateDir() {
    if (path_.empty() || keep_) return;
    (void)remove_tree(path_);
}

std::FILE *PrivateDir::open_file(const std::string &name, bool write) const {
    return std::fopen(os_join(path_, name).c_str(), write ? "wb" : "rb");
}

bool PrivateDir::holds_more_than(const std::string &name) const {
    WIN32_FIND_DATAA found;
    const HANDLE h = FindFirstFileA(os_join(path_, "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return true;
    bool more = false;
    do {
        const std::string entry = found.cFileName;
        if (entry != "." && entry != ".." && entry != name) more = true;
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return more;
}

FileLock::FileLock(const std::string &) : state_(State::held) {}

FileLock::~FileLock() = default;

bool os_text_is_utf8() { return false; }


bool os_entropy(unsigned char *out, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 4) {
        unsigned value = 0;
        if (rand_s(&value) != 0) return false;
        for (std::size_t k = 0; k < 4 && i + k < n; ++k) out[i + k] = static_cast<unsigned char>(value >> (8 * k));
    }
    return true;
}

bool os_write_secret(const std::string &path, const std::string &bytes, bool replace, std::string &error) {
    if (replace) (void)DeleteFileA(path.c_str());
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        error = why == ERROR_FILE_EXISTS ? "'" + path + "' exists; --force replaces it"
                                         : "cannot create '" + path + "': " + win_reason(why);
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(h);
    const DWORD why = GetLastError();
    CloseHandle(h);
    if (!ok) {
        error = "cannot write '" + path + "': " + win_reason(why);
        (void)DeleteFileA(path.c_str());
        return false;
    }
    return true;
}

bool os_editor_is_set() { return !os_get_env("VISUAL").empty() || !os_get_env("EDITOR").empty(); }

std::string os_editor_command() {
    for (const char *name : {"VISUAL", "EDITOR"}) {
        std::string value = os_get_env(name);
        if (!value.empty()) return value;
    }
    return "notepad";
}

namespace {

// One argument quoted for a program's command line as the C runtime splits
// it: inside quotes, backslashes double only before a quote.
std::string quoted_argument(const std::string &arg) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

// The program a command line starts: its first word, quoted or not.
std::string program_of(const std::string &command) {
    std::size_t at = command.find_first_not_of(" \t");
    if (at == std::string::npos) return "";
    if (command[at] == '"') {
        const std::size_t end = command.find('"', at + 1);
        return command.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    }
    const std::size_t end = command.find_first_of(" \t", at);
    return command.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool is_batch(const std::string &program) {
    if (program.size() < 4) return false;
    std::string ext = program.substr(program.size() - 4);
    for (char &c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".bat" || ext == ".cmd";
}

}  // namespace

EditorRun os_run_editor(const std::string &command, const std::string &file) {
    EditorRun run;
    if (file.find_first_of("\"\r\n") != std::string::npos) {
        run.error = "cannot start the editor: the text's path '" + file + "' cannot be passed on a command line";
        return run;
    }
    // The command is a command line of its own (it may hold options); the
    // file is one more argument after it, quoted, never part of the command.
    // A batch file runs under cmd.exe, which reads its whole line and would
    // take % ^ & in a name for its own: there the name comes from the
    // variable KAL_EDIT_FILE, expanded once inside quotes, where nothing in
    // it is read again.
    std::string line;
    const bool batch = is_batch(program_of(command));
    if (batch) {
        char system[MAX_PATH + 1];
        const UINT n = GetSystemDirectoryA(system, sizeof system);
        const std::string cmd = n > 0 && n <= MAX_PATH ? os_join(std::string(system, n), "cmd.exe") : "cmd.exe";
        line = quoted_argument(cmd) + " /d /v:off /s /c \"" + command + " \"%KAL_EDIT_FILE%\"\"";
        (void)SetEnvironmentVariableA("KAL_EDIT_FILE", file.c_str());
    } else {
        line = command + " " + quoted_argument(file);
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (console.ready) EnterCriticalSection(&console.lock);
    console.editor_running = true;
    if (console.ready) LeaveCriticalSection(&console.lock);
    std::fflush(nullptr);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        run.error = "cannot start the editor '" + command + "': " + win_reason(GetLastError());
    } else {
        run.started = true;
        CloseHandle(process.hThread);
        (void)WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 0;
        if (GetExitCodeProcess(process.hProcess, &status)) run.status = static_cast<int>(status);
        CloseHandle(process.hProcess);
    }
    if (batch) (void)SetEnvironmentVariableA("KAL_EDIT_FILE", nullptr);
    if (console.ready) EnterCriticalSection(&console.lock);
    console.editor_running = false;
    if (console.ready) LeaveCriticalSection(&console.lock);
    return run;
}

InterruptScope::InterruptScope() : previous_(nullptr) {
    if (!console.ready) return;
    HANDLE self = nullptr;
    (void)DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                          DUPLICATE_SAME_ACCESS);
    EnterCriticalSection(&console.lock);
    console.noting = true;
    console.noted = 0;
    console.reader = self;
    (void)ResetEvent(console.edit_done);
    LeaveCriticalSection(&console.lock);
}

InterruptScope::~InterruptScope() {
    if (!console.ready) return;
    EnterCriticalSection(&console.lock);
    console.noting = false;
    HANDLE self = console.reader;
    console.reader = nullptr;
    LeaveCriticalSection(&console.lock);
    if (self != nullptr) CloseHandle(self);
    (void)SetEvent(console.edit_done);
}

int InterruptScope::signal() const {
    if (!console.ready) return 0;
    EnterCriticalSection(&console.lock);
    const int noted = console.noted;
    LeaveCriticalSection(&console.lock);
    return noted;
}

void InterruptScope::reraise() {
    if (signal() == 0) return;
    // The edit's clean-up is over: the handler waiting on a closing console
    // may let the system end the process; this ends it first.
    std::fflush(nullptr);
    (void)SetEvent(console.edit_done);
    ExitProcess(kInterruptedExit);
}

bool os_read_answer(std::string &line) {
    line.clear();
    for (;;) {
        if (console.ready && console_noted()) return false;
        char c;
        const int n = _read(kStdin, &c, 1);
        if (n <= 0) {
            // Ctrl-C ends a console read before the handler has run on its
            // thread: give it a moment to note the event.
            if (os_is_terminal(kStdin)) Sleep(20);
            if (console.ready && console_noted()) return false;
            return !line.empty();
        }
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line.push_back(c);
    }
}

int os_run_program(const std::vector<std::string> &argv, std::string *out) {
    std::string line;
    for (const std::string &a : argv) line += (line.empty() ? "" : " ") + quoted_argument(a);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (out != nullptr && !CreatePipe(&read_end, &write_end, &inherit, 0)) return -1;
    if (read_end != nullptr) SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out != nullptr ? write_end : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    if (write_end != nullptr) CloseHandle(write_end);
    if (!started) {
        if (read_end != nullptr) CloseHandle(read_end);
        return -1;
    }
    if (read_end != nullptr) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) out->append(buffer, n);
        CloseHandle(read_end);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool got = GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return got ? static_cast<int>(code) : -1;
}

}  // namespace kal_tool
