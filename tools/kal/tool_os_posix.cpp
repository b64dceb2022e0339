// POSIX side of the tool's platform seam (see tool_os.h): unnamed spools,
// the signal clean-up during conversions, file identity, terminals, the
// random seed and the environment.
#include "tool_os.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kal_tool {

namespace {

// write() until all n bytes are out; false on an error (errno set).
bool write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

OsFileInfo info_of(const struct stat &st) {
    OsFileInfo info;
    info.exists = true;
    info.regular = S_ISREG(st.st_mode);
    info.directory = S_ISDIR(st.st_mode);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    info.size = static_cast<std::uint64_t>(st.st_size);
    return info;
}

// The signals a conversion guards against.
constexpr int kGuarded[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
constexpr int kGuardedCount = sizeof kGuarded / sizeof kGuarded[0];

// The state the signal handler reads.  It has to live at file scope: a
// handler gets nothing but the signal number.  It is written only while the
// guarded signals are blocked, and read only by the handler.
struct GuardState {
    volatile sig_atomic_t active = 0;
    volatile sig_atomic_t dir_fd = -1;  // the target's directory, or -1
    char dir[PATH_MAX] = {};            // its path, when it could not be opened
    char name[32] = {};                 // ".kal-<pid>-00.tmp", the digits filled in by the handler
    struct sigaction previous[kGuardedCount] = {};
    bool installed[kGuardedCount] = {};
};
GuardState guard;

// Remove every name the library may have given a temporary of this process
// in the target's directory, then end the process with the signal.  Only
// async-signal-safe calls.
void on_fatal_signal(int sig) {
    // errno as the interrupted code left it, for the instant between the
    // return and the signal's delivery.
    const int saved_errno = errno;
    if (guard.active != 0) {
        static const char hex[] = "0123456789abcdef";
        char name[sizeof guard.name];
        std::memcpy(name, guard.name, sizeof name);
        const std::size_t digits = std::strlen(name) - 6;  // the "00" before ".tmp"
        char full[PATH_MAX + sizeof name + 1];
        const std::size_t dir_len = std::strlen(guard.dir);
        for (int i = 0; i < 256; ++i) {
            name[digits] = hex[i >> 4];
            name[digits + 1] = hex[i & 15];
            if (guard.dir_fd >= 0) {
                (void)unlinkat(guard.dir_fd, name, 0);
            } else if (dir_len != 0 && dir_len + 1 + sizeof name < sizeof full) {
                std::memcpy(full, guard.dir, dir_len);
                full[dir_len] = '/';
                std::memcpy(full + dir_len + 1, name, sizeof name);
                (void)unlink(full);
            }
        }
    }
    // The action was reset to the default on entry (SA_RESETHAND); the
    // signal stays blocked until the handler returns and then ends the run,
    // so that the exit status names it.
    (void)raise(sig);
    errno = saved_errno;
}

// Hold the guarded signals back while the guard state or a spool's name
// changes; the destructor puts the signal mask back as it was.
class BlockGuarded {
public:
    BlockGuarded() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : kGuarded) sigaddset(&set, sig);
        (void)sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~BlockGuarded() { (void)sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    BlockGuarded(const BlockGuarded &) = delete;
    BlockGuarded &operator=(const BlockGuarded &) = delete;

private:
    sigset_t saved_;
};

}  // namespace

void os_start_run() {
    // A closed descriptor is opened on /dev/null the wrong way round: reads
    // from a stand-in standard input and writes to a stand-in standard
    // output fail, as they would have.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int stand_in = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (stand_in >= 0 && stand_in != fd) {
            (void)dup2(stand_in, fd);
            ::close(stand_in);
        }
    }

    unsigned seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
        const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        const bool got = fd >= 0 && ::read(fd, &seed, sizeof seed) == static_cast<ssize_t>(sizeof seed);
        if (fd >= 0) ::close(fd);
        if (!got) {
            struct timespec now = {};
            clock_gettime(CLOCK_REALTIME, &now);
            seed = static_cast<unsigned>(now.tv_sec) ^ static_cast<unsigned>(now.tv_nsec) ^
                   (static_cast<unsigned>(getpid()) << 16);
        }
    }
    std::srand(seed);
}

void os_set_env(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

bool os_is_descriptor_path(const std::string &path) {
    if (path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/stderr") return true;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t n = std::strlen(prefix);
        if (path.size() > n && path.compare(0, n, prefix) == 0 &&
            path.find_first_not_of("0123456789", n) == std::string::npos) {
            return true;
        }
    }
    return false;
}

bool os_utc_time(std::time_t t, std::tm &out) { return gmtime_r(&t, &out) != nullptr; }

bool os_is_terminal(int fd) { return isatty(fd) != 0; }

OsFileInfo os_file_info(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        OsFileInfo none;
        none.error = errno;
        return none;
    }
    return info_of(st);
}

OsFileInfo os_fd_info(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        OsFileInfo none;
        none.error = errno;
        return none;
    }
    return info_of(st);
}

std::string os_resolve_links(const std::string &path, int *error) {
    if (error != nullptr) *error = 0;
    std::string p = path;
    for (int hop = 0;; ++hop) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        if (hop == 40) {
            if (error != nullptr) *error = ELOOP;
            return p;
        }
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buffer, sizeof buffer - 1);
        if (n < 0) {
            if (error != nullptr) *error = errno;
            return p;
        }
        buffer[n] = '\0';
        p = buffer[0] == '/' ? std::string(buffer) : os_dir_of(p) + "/" + buffer;
    }
}

std::string os_dir_of(const std::string &path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string os_join(const std::string &dir, const std::string &name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

int os_write_access(const std::string &path) { return ::access(path.c_str(), W_OK) == 0 ? 0 : errno; }

int os_folder_write_access(const std::string &dir) {
    return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int os_probe_in_place(const std::string &path) {
    // Opening without truncating changes nothing; a FIFO without a reader
    // refuses at once instead of blocking.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

Spool::Spool() {
    const char *base = std::getenv("TMPDIR");
    const bool from_env = base != nullptr && *base != '\0';
    dir_ = from_env ? base : "/tmp";
#ifdef O_TMPFILE
    fd_ = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd_ < 0) {
        // Without O_TMPFILE: a named file, unlinked at once.  The fatal
        // signals wait until its name is gone.
        std::string name = dir_ + "/.kal-spool-XXXXXX";
        const BlockGuarded blocked;
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) {
        // Say where the folder came from: a TMPDIR set long ago is easy to
        // forget.
        const std::string why = std::strerror(errno);
        error_ = from_env ? "cannot create a temporary file in TMPDIR '" + dir_ + "': " + why
                          : "cannot create a temporary file in '" + dir_ + "': " + why +
                                " (TMPDIR names another folder)";
        folder_failed_ = true;
        return;
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t Spool::size() const { return os_fd_info(fd_).size; }

bool Spool::fill_from(int fd, const std::string &what) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = "cannot read " + what + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        if (!write_all(fd_, buffer, static_cast<std::size_t>(n))) {
            error_ = "cannot keep a copy of " + what + " in the temporary folder '" + dir_ + "': " +
                     std::strerror(errno);
            folder_failed_ = true;
            return false;
        }
    }
    // The library opens the spool anew and reads it from its start; the
    // offset goes back there too, for a reader that shares this one.
    (void)::lseek(fd_, 0, SEEK_SET);
    return true;
}

bool Spool::fill_from_file(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    const bool filled = fill_from(fd, "'" + path + "'");
    ::close(fd);
    return filled;
}

std::string Spool::head(std::size_t n) const {
    std::string bytes(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_, bytes.data() + got, n - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    bytes.resize(got);
    return bytes;
}

bool os_copy_to_stdout(const Spool &spool, std::string &error) {
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(spool.fd(), buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("cannot read the converted file back: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        if (!write_all(kStdout, buffer, static_cast<std::size_t>(n))) {
            error = std::string("cannot write standard output: ") + std::strerror(errno);
            return false;
        }
        at += n;
    }
}

SignalGuard::SignalGuard(const std::string &target) {
    const BlockGuarded blocked;
    guard.dir_fd = -1;
    guard.dir[0] = '\0';
    std::snprintf(guard.name, sizeof guard.name, ".kal-%08x-00.tmp", static_cast<unsigned>(getpid()));
    if (!target.empty() && !os_is_descriptor_path(target)) {
        // The library writes its temporary beside the file the target's
        // links end at (a descriptor target it writes in place).
        const std::string dir = os_dir_of(os_resolve_links(target));
        if (dir.size() < sizeof guard.dir) std::memcpy(guard.dir, dir.c_str(), dir.size() + 1);
#ifdef O_PATH
        guard.dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
        guard.dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    }
    guard.active = 1;
    for (int i = 0; i < kGuardedCount; ++i) {
        struct sigaction current = {};
        guard.installed[i] = false;
        if (sigaction(kGuarded[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = on_fatal_signal;
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (const int sig : kGuarded) sigaddset(&action.sa_mask, sig);
        guard.installed[i] = sigaction(kGuarded[i], &action, &guard.previous[i]) == 0;
    }
}

SignalGuard::~SignalGuard() {
    const BlockGuarded blocked;
    for (int i = 0; i < kGuardedCount; ++i) {
        if (guard.installed[i]) (void)sigaction(kGuarded[i], &guard.previous[i], nullptr);
        guard.installed[i] = false;
    }
    guard.active = 0;
    if (guard.dir_fd >= 0) ::close(guard.dir_fd);
    guard.dir_fd = -1;
    guard.dir[0] = '\0';
}

}  // namespace kal_tool
