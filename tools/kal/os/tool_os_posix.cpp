// POSIX side of the tool's platform seam (see tool_os.h): unnamed spools,
// the signal clean-up during conversions, file identity, terminals, the
// random seed and the environment; the card files unpack writes, the
// private folder, the editor and the interrupts of an edit; a batch's worker processes.
#include "os/tool_os.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <dirent.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <deque>
#include <vector>

namespace kal_tool {

namespace {

// Seed the C library's random generator, and the tool's own copy of it
// (os_key_material_source), from the system's entropy.
void seed_random();

#ifdef __GLIBC__
// The generator of os_key_material_source: the state rand() keeps (glibc's
// random() of 128 bytes: its TYPE_3, the same seeding), drawn by random_r,
// which takes no lock.  One per process, as rand()'s is: a worker seeds its
// copy afresh after the fork.
struct KeyMaterial {
    random_data data{};
    char state[128] = {};
    bool seeded = false;
};

KeyMaterial &key_material() {
    static KeyMaterial k;
    return k;
}

void draw_key_material(void *, int *values, std::size_t count) {
    KeyMaterial &k = key_material();
    if (!k.seeded) seed_random();
    for (std::size_t i = 0; i < count; ++i) {
        std::int32_t value;
        (void)random_r(&k.data, &value);
        values[i] = value;
    }
}
#endif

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

    seed_random();
}

namespace {
// A seed from the system's entropy, else the clock and the process id.
unsigned system_seed() {
    unsigned seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) return seed;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    const bool got = fd >= 0 && ::read(fd, &seed, sizeof seed) == static_cast<ssize_t>(sizeof seed);
    if (fd >= 0) ::close(fd);
    if (got) return seed;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned>(now.tv_sec) ^ static_cast<unsigned>(now.tv_nsec) ^
           (static_cast<unsigned>(getpid()) << 16);
}

void seed_random() {
    const unsigned seed = system_seed();
    std::srand(seed);
    // Another seed where the system gives one (the clock's would be the same).
    const unsigned own = system_seed();
    os_seed_key_material(own != seed ? own : ~seed);
}

// Read exactly n bytes; false at the end or on an error.
bool read_exact(int fd, void *buf, std::size_t n) {
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Send all n bytes; false when the other side is gone (never SIGPIPE).
bool send_all(int fd, const void *buf, std::size_t n) {
    const auto *p = static_cast<const char *>(buf);
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// A child's loop: a job number in, the job's text out (its number and
// length first), until the parent closes its side.
[[noreturn]] void worker_main(int fd, const std::function<std::string(std::size_t)> &run) {
    seed_random();
    for (std::uint64_t job; read_exact(fd, &job, sizeof job);) {
        const std::string text = run(static_cast<std::size_t>(job));
        const std::uint64_t head[2] = {job, text.size()};
        if (!send_all(fd, head, sizeof head) || !send_all(fd, text.data(), text.size())) break;
    }
    _exit(0);  // never the parent's exit handlers or stdio buffers
}

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::deque<std::size_t> given;  // jobs sent and not yet answered, in order
    std::string in;                 // bytes received and not yet taken
};
}  // namespace

OsRandomSource os_key_material_source() {
#ifdef __GLIBC__
    return draw_key_material;
#else
    return nullptr;
#endif
}

void os_seed_key_material(unsigned seed) {
#ifdef __GLIBC__
    KeyMaterial &k = key_material();
    // As srand(seed) seeds rand()'s state: initstate of 128 bytes is TYPE_3.
    k.data = random_data{};
    (void)initstate_r(seed, k.state, sizeof k.state, &k.data);
    k.seeded = true;
#else
    (void)seed;
#endif
}

unsigned os_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

bool os_run_workers(std::size_t count, unsigned workers, const std::function<std::string(std::size_t)> &run,
                    const std::function<void(std::size_t, const std::string *)> &done) {
    // Nothing buffered may be written twice, by a child as well.
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<Worker> pool;
    // Two jobs in hand for each child, so that it never waits for the next;
    // its first two as soon as it is there, so that it starts on them while
    // the next children are made.
    std::size_t next = 0;
    const auto give = [&](Worker &w) {
        while (next < count && w.given.size() < 2) {
            const std::uint64_t job = next;
            if (!send_all(w.fd, &job, sizeof job)) return;  // its end shows as the socket's end
            w.given.push_back(next++);
        }
        if (next == count && w.given.empty()) ::shutdown(w.fd, SHUT_WR);  // no more: the child ends
    };
    for (unsigned w = 0; w < workers && w < count; ++w) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) break;
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) {
            ::close(pair[0]);
            ::close(pair[1]);
            break;
        }
        if (pid == 0) {
            // The child: none of the other workers' sockets, and an end
            // when the parent ends (SIGTERM: the conversion's clean-up runs).
            for (const Worker &other : pool) ::close(other.fd);
            ::close(pair[0]);
            (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(0);
            worker_main(pair[1], run);
        }
        ::close(pair[1]);
        Worker worker;
        worker.pid = pid;
        worker.fd = pair[0];
        pool.push_back(std::move(worker));
        give(pool.back());
    }
    if (pool.empty()) return false;

    std::size_t open = pool.size();
    std::vector<struct pollfd> fds;
    while (open > 0) {
        fds.clear();
        for (const Worker &w : pool) fds.push_back({w.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < pool.size(); ++i) {
            Worker &w = pool[i];
            if (w.fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            ssize_t r;
            do r = ::recv(w.fd, buf, sizeof buf, 0);
            while (r < 0 && errno == EINTR);
            if (r > 0) {
                w.in.append(buf, static_cast<std::size_t>(r));
                std::uint64_t head[2];
                while (w.in.size() >= sizeof head) {
                    std::memcpy(head, w.in.data(), sizeof head);
                    if (w.in.size() < sizeof head + head[1]) break;
                    const std::string text = w.in.substr(sizeof head, head[1]);
                    w.in.erase(0, sizeof head + head[1]);
                    if (!w.given.empty()) w.given.pop_front();
                    done(static_cast<std::size_t>(head[0]), &text);
                    give(w);
                }
                continue;
            }
            // The child has ended: what it was given and did not answer is
            // lost; what nobody was given yet goes to the others.
            ::close(w.fd);
            w.fd = -1;
            fds[i].fd = -1;
            --open;
            for (const std::size_t job : w.given) done(job, nullptr);
            w.given.clear();
            (void)waitpid(w.pid, nullptr, 0);
            w.pid = -1;
            if (open == 0) {
                // The last one gone with jobs left: none of them ran.
                for (; next < count; ++next) done(next, nullptr);
            }
        }
        // pool entries whose fd closed take no part in the next poll.
        std::vector<Worker> alive;
        for (Worker &w : pool)
            if (w.fd >= 0) alive.push_back(std::move(w));
        pool.swap(alive);
    }
    for (Worker &w : pool) {
        if (w.fd >= 0) ::close(w.fd);
        for (const std::size_t job : w.given) done(job, nullptr);
        if (w.pid > 0) (void)waitpid(w.pid, nullptr, 0);
    }
    return true;
}

void os_set_env(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

std::string os_get_env(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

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
    std::uint64_t kept = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = "cannot read " + what + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        if ((kept += static_cast<std::uint64_t>(n)) > kSpoolLimit) {
            error_ = "cannot read " + what + ": it gives more than " + kSpoolLimitText +
                     ", more than a command keeps of a stream";
            return false;
        }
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

bool Spool::fill_from_bytes(std::string_view bytes) {
    if (!write_all(fd_, bytes.data(), bytes.size())) {
        error_ = "cannot write to the temporary folder '" + dir_ + "': " + std::strerror(errno);
        folder_failed_ = true;
        return false;
    }
    (void)::lseek(fd_, 0, SEEK_SET);
    return true;
}

long long os_read_stdin(char *buffer, std::size_t size, std::string &error) {
    for (;;) {
        const ssize_t n = ::read(kStdin, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = std::strerror(errno);
        return n;
    }
}

bool os_write_stdout(std::string_view bytes, std::string &error) {
    // A reader that went away is a failed write (EPIPE), not a SIGPIPE that
    // ends the process.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool swapped = sigaction(SIGPIPE, &ignore, &before) == 0;
    const bool ok = write_all(kStdout, bytes.data(), bytes.size());
    const int saved = errno;
    if (swapped) (void)sigaction(SIGPIPE, &before, nullptr);
    if (!ok) error = std::strerror(saved);
    return ok;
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

// ---- unpack, pack, edit and rekey ---------------------------------------------------

std::string os_stdin_path() { return "/dev/stdin"; }

namespace {

// The signal an edit noted: file scope because a handler gets nothing but
// the signal number; written by the handler only, read by the tool.
volatile sig_atomic_t noted_signal = 0;
constexpr int kNoted[] = {SIGINT, SIGTERM, SIGHUP};

void note_signal(int sig) { noted_signal = sig; }

}  // namespace

PrivateDir::PrivateDir() {
    const char *base = std::getenv("TMPDIR");
    const std::string parent = base != nullptr && *base != '\0' ? std::string(base) : std::string("/tmp");
    // Others who may write to the parent may rename the folder and put
    // their own in its place unless the sticky bit keeps them to their own
    // entries.
    struct stat up = {};
    if (::stat(parent.c_str(), &up) != 0) {
        error_ = "cannot use the temporary folder '" + parent + "': " + std::strerror(errno);
        return;
    }
    if ((up.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (up.st_mode & S_ISVTX) == 0) {
        error_ = "the temporary folder '" + parent +
                 "' may be written by other users and has no sticky bit, so a folder in it cannot be kept "
                 "private; set TMPDIR to a folder of your own";
        return;
    }
    std::string dir = parent + "/kal-edit-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        error_ = "cannot create a private folder in '" + parent + "': " + std::strerror(errno);
        return;
    }
    // mkdtemp makes it 0700; it is opened once and used by descriptor.
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st = {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        error_ = "cannot make the folder '" + dir + "' private";
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        (void)::rmdir(dir.c_str());
        return;
    }
    path_ = dir;
}

PrivateDir::~PrivateDir() {
    if (path_.empty()) return;
    if (!keep_) {
        // The folder's entries by descriptor, then the folder itself: what
        // is removed is what was made, wherever its path leads now.
        const int dup = ::dup(fd_);
        if (DIR *d = dup >= 0 ? ::fdopendir(dup) : nullptr) {
            ::rewinddir(d);  // the descriptor's position is shared with every earlier listing
            while (const dirent *e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                (void)::unlinkat(fd_, name.c_str(), 0);
            }
            ::closedir(d);
        } else if (dup >= 0) {
            ::close(dup);
        }
        (void)::rmdir(path_.c_str());
    }
    ::close(fd_);
}

std::FILE *PrivateDir::open_file(const std::string &name, bool write) const {
    const int flags = write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    const int fd = ::openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE *file = ::fdopen(fd, write ? "wb" : "rb");
    if (file == nullptr) ::close(fd);
    return file;
}

bool PrivateDir::holds_more_than(const std::string &name) const {
    const int dup = ::dup(fd_);
    DIR *d = dup >= 0 ? ::fdopendir(dup) : nullptr;
    if (d == nullptr) {
        if (dup >= 0) ::close(dup);
        return true;  // unknown: kept
    }
    ::rewinddir(d);  // the descriptor's position is shared with every earlier listing
    bool more = false;
    while (const dirent *e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (entry != "." && entry != ".." && entry != name) more = true;
    }
    ::closedir(d);
    return more;
}

FileLock::FileLock(const std::string &path) {
    // A file replaced between the open and the lock (another edit's write)
    // is opened and locked again, so the lock is on the file the path names.
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = "cannot open '" + path + "': " + std::strerror(errno);
            return;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            ::close(fd_);
            fd_ = -1;
            if (why == EWOULDBLOCK) {
                state_ = State::busy;
            } else {
                error_ = "cannot lock '" + path + "': " + std::strerror(why);
            }
            return;
        }
        struct stat locked = {}, named = {};
        if (::fstat(fd_, &locked) == 0 && ::stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino) {
            state_ = State::held;
            return;
        }
        ::close(fd_);
        fd_ = -1;
    }
    error_ = "cannot lock '" + path + "': it is replaced again and again";
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool os_editor_is_set() {
    for (const char *name : {"VISUAL", "EDITOR"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

bool os_entropy(unsigned char *out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = getrandom(out + done, n - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (done == n) return true;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (done < n) {
        const ssize_t got = ::read(fd, out + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return done == n;
}

bool os_write_secret(const std::string &path, const std::string &bytes, bool replace, std::string &error) {
    if (replace && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot replace '" + path + "': " + std::strerror(errno);
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno == EEXIST ? "'" + path + "' exists; --force replaces it"
                                : "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const int why = errno;
    const bool ok = done == bytes.size() && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
        error = "cannot write '" + path + "': " + std::strerror(ok ? errno : why);
        (void)::unlink(path.c_str());
        return false;
    }
    return true;
}

int os_run_program(const std::vector<std::string> &argv, std::string *out) {
    int pipe_fds[2] = {-1, -1};
    if (out != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (out != nullptr) (void)::dup2(pipe_fds[1], 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (out != nullptr) ::close(pipe_fds[1]);
    if (pid < 0) {
        if (out != nullptr) ::close(pipe_fds[0]);
        return -1;
    }
    if (out != nullptr) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out->append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipe_fds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool os_text_is_utf8() {
    // The locale as the environment gives it, read without setting it for
    // the process (the tool's own output stays in the C locale).
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return false;
    const std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset == "UTF-8" || codeset == "utf8";
}

std::string os_editor_command() {
    for (const char *name : {"VISUAL", "EDITOR"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "vi";
}

EditorRun os_run_editor(const std::string &command, const std::string &file) {
    EditorRun run;
    // The terminal's interrupt and quit keys are the editor's while it runs.
    struct sigaction ignore = {}, old_int = {}, old_quit = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)sigaction(SIGINT, &ignore, &old_int);
    (void)sigaction(SIGQUIT, &ignore, &old_quit);
    const std::string script = command + " \"$@\"";
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) (void)sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        (void)sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), command.c_str(), file.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        run.error = std::string("cannot start the editor: ") + std::strerror(errno);
    } else {
        run.started = true;
        int status = 0;
        pid_t got;
        // A SIGTERM or SIGHUP sent to the tool is passed on to the editor
        // (a hang-up of the terminal reaches both), which can then save its
        // recovery file and end; the tool waits for it and keeps the text.
        bool passed_on = false;
        for (;;) {
            const int sig = noted_signal;
            if (!passed_on && (sig == SIGTERM || sig == SIGHUP)) {
                (void)::kill(pid, sig);
                passed_on = true;
            }
            got = ::waitpid(pid, &status, 0);
            if (got >= 0 || errno != EINTR) break;
        }
        if (got == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
        if (got == pid && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    }
    (void)sigaction(SIGINT, &old_int, nullptr);
    (void)sigaction(SIGQUIT, &old_quit, nullptr);
    return run;
}

InterruptScope::InterruptScope() : previous_(new struct sigaction[3]) {
    auto *noted_previous = static_cast<struct sigaction *>(previous_);
    noted_signal = 0;
    struct sigaction action = {};
    action.sa_handler = note_signal;
    action.sa_flags = 0;  // no restart: a read of the terminal returns
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) {
        (void)sigaction(kNoted[i], nullptr, &noted_previous[i]);
        // A signal the run was started with ignored stays ignored.
        if (noted_previous[i].sa_handler != SIG_IGN) (void)sigaction(kNoted[i], &action, nullptr);
    }
}

InterruptScope::~InterruptScope() {
    auto *noted_previous = static_cast<struct sigaction *>(previous_);
    for (int i = 0; i < 3; ++i) (void)sigaction(kNoted[i], &noted_previous[i], nullptr);
    delete[] noted_previous;
}

int InterruptScope::signal() const { return noted_signal; }

void InterruptScope::reraise() {
    const int sig = noted_signal;
    if (sig == 0) return;
    const auto *noted_previous = static_cast<const struct sigaction *>(previous_);
    for (int i = 0; i < 3; ++i) (void)sigaction(kNoted[i], &noted_previous[i], nullptr);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)sigaction(sig, &dfl, nullptr);
    (void)raise(sig);
}

bool os_read_answer(std::string &line) {
    line.clear();
    for (;;) {
        if (noted_signal != 0) return false;
        char c;
        const ssize_t n = ::read(kStdin, &c, 1);
        if (n < 0 && errno == EINTR) continue;  // the loop looks at the signal
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        line.push_back(c);
    }
}

}  // namespace kal_tool
