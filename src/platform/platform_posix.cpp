// POSIX side of the platform layer (see platform.h): descriptors, opening
// targets for their safe replacement and the primitives that commit them
// (platform_os.h), the lock on rand(), and the location of the library.
//
// A regular target is replaced through a temporary in its directory: an
// unnamed file (O_TMPFILE) where the system has them, named only in the
// instant of the commit, else a named file created exclusively.  Every step
// on the directory goes through its descriptor, so only the target's own
// name and its directory's path ever reach the system as paths.
#include "platform/platform.h"
#include "platform/platform_os.h"

#ifndef __EMSCRIPTEN__
#include <dlfcn.h>
#endif
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace kal {

namespace {

std::string dir_of(const std::string &path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Read the start of a small system file into buf as a string; false when it
// cannot be read.  Allocates nothing.
bool read_small(const char *path, char *buf, std::size_t size) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t len = 0;
    while (len + 1 < size) {
        ssize_t r = ::read(fd, buf + len, size - 1 - len);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        len += static_cast<std::size_t>(r);
    }
    ::close(fd);
    buf[len] = '\0';
    return len > 0;
}

// True when the system protects symbolic links in sticky world-writable
// directories.
bool symlinks_protected() {
    char buf[16];
    return read_small("/proc/sys/fs/protected_symlinks", buf, sizeof buf) && buf[0] == '1';
}

// Held while the umask is set and restored, so that two calls on several
// threads never restore each other's stand-in value.
std::mutex umask_lock;

// The process umask: read from /proc where it is shown, so that the process
// state never changes; else set and at once restored.
mode_t process_umask() {
    char buf[2048];
    if (read_small("/proc/self/status", buf, sizeof buf)) {
        if (const char *line = std::strstr(buf, "\nUmask:")) {
            char *end = nullptr;
            const unsigned long v = std::strtoul(line + 7, &end, 8);
            if (end != line + 7 && v <= 0777) return static_cast<mode_t>(v);
        }
    }
    const std::lock_guard<std::mutex> held(umask_lock);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// May the symbolic link `path` (whose lstat is `link`) be followed?  The
// system's rule for protected links: in a directory that is sticky and
// world-writable, only a link of the caller or of the directory's owner.
bool may_follow(const std::string &path, const struct stat &link) {
    struct stat dir;
    if (stat(dir_of(path).c_str(), &dir) != 0) return false;
    if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return link.st_uid == geteuid() || link.st_uid == dir.st_uid;
}

// Parse a descriptor number as the system writes it in /proc/.../fd: decimal
// digits, no leading zero; -1 for anything else.
int parse_fd(const char *s) {
    if (*s < '0' || *s > '9' || (s[0] == '0' && s[1] != '\0')) return -1;
    long v = 0;
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9') return -1;
        v = v * 10 + (*s - '0');
        if (v > INT_MAX) return -1;
    }
    return static_cast<int>(v);
}

// The descriptor of this process that `path` names (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N, ...), or -1 when it names none.  Runs of
// slashes and "." components are ignored.
int descriptor_named(const std::string &path) {
    if (path.empty() || path[0] != '/') return -1;
    std::string norm;
    for (std::size_t i = 0; i < path.size();) {
        while (i < path.size() && path[i] == '/') ++i;
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i && !(j - i == 1 && path[i] == '.')) norm += "/" + path.substr(i, j - i);
        i = j;
    }
    if (norm == "/dev/stdin") return 0;
    if (norm == "/dev/stdout") return 1;
    if (norm == "/dev/stderr") return 2;
    char own[40];
    std::snprintf(own, sizeof own, "/proc/%ld/fd/", static_cast<long>(getpid()));
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", static_cast<const char *>(own)}) {
        const std::size_t n = std::strlen(prefix);
        if (norm.compare(0, n, prefix) == 0) return parse_fd(norm.c_str() + n);
    }
    return -1;
}

// Follow symbolic links until a path that is not one (or does not exist);
// a dangling link resolves to the file it names.  Stops early, with `fd`
// set, at a link that leads to one of this process's descriptors.  With
// `protect`, a link the system's protection would not follow is refused
// (EACCES).  Gives up after 40 hops, as the kernel does.
bool resolve_links(std::string &path, int &fd, bool protect) {
    fd = -1;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (protect && !may_follow(path, st)) {
            errno = EACCES;
            return false;
        }
        char buf[4096];
        ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
        if (n < 0) return false;
        buf[n] = '\0';
        path = buf[0] == '/' ? std::string(buf) : dir_of(path) + "/" + buf;
        fd = descriptor_named(path);
        if (fd >= 0) return true;
    }
    errno = ELOOP;
    return false;
}

// The temporary's name for `attempt` (0..255): ".kal-PPPPPPPP-CC.tmp".
void make_temp_name(char (&out)[24], unsigned attempt) {
    std::snprintf(out, sizeof out, ".kal-%08lx-%02x.tmp",
                  static_cast<unsigned long>(getpid()) & 0xffffffffUL, attempt & 0xffu);
}

// Write through a duplicate of the caller's descriptor `fd`, which must be
// open for writing.
int open_descriptor(plat_target &t, int fd, std::string &path) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
#ifdef O_PATH
    if (flags & O_PATH) {
        errno = EBADF;
        return -1;
    }
#endif
    if ((flags & O_ACCMODE) != O_WRONLY && (flags & O_ACCMODE) != O_RDWR) {
        errno = EBADF;
        return -1;
    }
    const int dup = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return -1;
    t.fd = dup;
    t.in_place = true;
    t.final_path = std::move(path);  // moves cannot throw with a file open
    return 0;
}

// Open an existing device, pipe or other non-regular file to write in
// place.  The system follows the path's links itself, with its own
// protection.
int open_in_place(plat_target &t, std::string &path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        // It changed since it was looked at: never write into a regular file.
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    t.fd = fd;
    t.in_place = true;
    t.final_path = std::move(path);
    return 0;
}

#ifdef O_TMPFILE
// An unnamed temporary in the directory, or -1 when the system or the file
// system has none (with errno 0), or another failure.  The link step at
// commit goes through /proc/self/fd, so a temporary that cannot be found
// there counts as none.
int open_unnamed(int dir_fd) {
    if (plat_faulted(plat_op::tmpfile)) {
        errno = 0;
        return -1;
    }
    int fd = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) errno = 0;
        return -1;
    }
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    struct stat via_proc, own;
    if (stat(proc, &via_proc) != 0 || fstat(fd, &own) != 0 || via_proc.st_dev != own.st_dev ||
        via_proc.st_ino != own.st_ino) {
        ::close(fd);
        errno = 0;
        return -1;
    }
    return fd;
}

// Give the unnamed temporary (open as `fd`) a temporary name in its
// directory; 0 or -1.
int link_unnamed(plat_target &t, int fd) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    for (unsigned attempt = 0; attempt < 256; ++attempt) {
        make_temp_name(t.temp_name, attempt);
        if (::linkat(AT_FDCWD, proc, t.dir_fd, t.temp_name, AT_SYMLINK_FOLLOW) == 0) return 0;
        // Without /proc, by the descriptor itself (where the system lets
        // this caller do that).
        if (errno != EEXIST && ::linkat(fd, "", t.dir_fd, t.temp_name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != EEXIST) break;
    }
    t.temp_name[0] = '\0';
    return -1;
}

// Give the unnamed temporary (open as `fd`) of a target that did not exist
// the target's own name at once: one change of the directory instead of two
// (a temporary name, then the rename), which is what many files committed
// into one directory at a time wait for.  It ends as link_unnamed and the
// rename would: where every temporary name is taken the commit fails as it
// always has.  0 when done, -1 when the commit fails, 1 for the usual road
// (a file has taken the target's name since it was opened, and is replaced
// as any existing one; or the link failed for a reason the usual road meets
// as well).
int link_new_target(plat_target &t, int fd) {
    bool free_name = false;
    for (unsigned attempt = 0; attempt < 256 && !free_name; ++attempt) {
        char name[24];
        make_temp_name(name, attempt);
        struct stat st;
        if (::fstatat(t.dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (errno != ENOENT) return 1;
        free_name = true;
    }
    if (!free_name) return -1;
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, t.dir_fd, t.name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST && ::linkat(fd, "", t.dir_fd, t.name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return 1;
}
#endif

// A named temporary, created exclusively in the directory; -1 on failure.
int open_named(plat_target &t) {
    for (unsigned attempt = 0; attempt < 256; ++attempt) {
        make_temp_name(t.temp_name, attempt);
        int fd = ::openat(t.dir_fd, t.temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    t.temp_name[0] = '\0';
    return -1;
}

// Prepare the replacement of the regular or absent file `path` through a
// temporary in its directory.
int open_replacement(plat_target &t, std::string &path) {
    std::string name = base_of(path);
    const std::string dir = dir_of(path);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return -1;
    }
    // From here on nothing allocates, so nothing can throw with a file open.
#ifdef O_PATH
    const int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (dir_fd < 0) return -1;
    auto fail = [&] {
        const int err = errno;
        ::close(dir_fd);
        t.dir_fd = -1;
        errno = err;
        return -1;
    };
    struct stat st;
    mode_t mode;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return fail();
        }
        if (!S_ISREG(st.st_mode)) {  // it changed since it was looked at
            errno = EAGAIN;
            return fail();
        }
        // A read-only target is refused, never replaced behind its back.
        if (faccessat(dir_fd, name.c_str(), W_OK, 0) != 0) return fail();
        t.replaces = true;
        mode = st.st_mode & 07777;
        t.owner = st.st_uid;
        t.group = st.st_gid;
    } else if (errno != ENOENT) {
        return fail();
    } else {
        mode = 0666 & ~process_umask();
    }

    t.dir_fd = dir_fd;
    int fd = -1;
#ifdef O_TMPFILE
    fd = open_unnamed(dir_fd);
    if (fd < 0 && errno != 0) return fail();
#endif
    if (fd < 0 && (fd = open_named(t)) < 0) return fail();
    t.fd = fd;
    t.mode = mode;
    t.name = std::move(name);
    t.final_path = std::move(path);
    return 0;
}

}  // namespace

long long plat_os_write(int fd, const char *p, std::size_t n) {
    for (;;) {
        const ssize_t w = ::write(fd, p, n);
        if (w >= 0) return w;
        if (errno == EINTR) continue;
        // A caller's descriptor may be non-blocking: wait until it takes more.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            if (::poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return -1;
    }
}

int plat_os_reserve(int fd, std::int64_t offset, std::int64_t n) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    // fallocate, never posix_fallocate: where the file system cannot
    // reserve, the C library would write the whole span with zeros instead.
    int rc;
    do rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(n));
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    return errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV || errno == EINVAL ? 1 : -1;
#else
    (void)fd;
    (void)offset;
    (void)n;
    return 1;
#endif
}

int plat_os_sync(int fd) { return fsync(fd); }

int plat_os_close(int fd) { return ::close(fd); }

int plat_os_seal(plat_target &t) {
    // A replaced file keeps its owner and group where the caller may give
    // them (as root, replacing another user's project, which would otherwise
    // pass to root); elsewhere the call is refused and the file is the
    // caller's, as any new file.  Before the bits: a change of owner clears
    // the set-id bits.
    if (t.replaces) (void)fchown(t.fd, static_cast<uid_t>(t.owner), static_cast<gid_t>(t.group));
    // Private until now; the final bits only just before the name.
    (void)fchmod(t.fd, static_cast<mode_t>(t.mode));
    if (t.temp_name[0] == '\0' && (t.hold_fd = fcntl(t.fd, F_DUPFD_CLOEXEC, 0)) < 0) return -1;
    return 0;
}

bool plat_os_has_temporary(const plat_target &t) { return t.dir_fd >= 0; }

namespace {
// The target's bytes are on disk; so must be the name that leads to them
// (a new target's link, a replaced one's rename), or a power cut could
// leave no file or bring back the old one after the caller was told the
// file is saved.  Best effort: the target is in place whatever the sync
// says, and some file systems refuse to sync a directory.
void sync_directory(const plat_target &t) {
    if (!t.sync) return;
    const int dir = ::openat(t.dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)fsync(dir);
        ::close(dir);
    }
}
}  // namespace

int plat_os_put_in_place(plat_target &t) {
#ifdef O_TMPFILE
    if (t.temp_name[0] == '\0' && !t.replaces) {
        const int rc = link_new_target(t, t.hold_fd);
        if (rc == 0) sync_directory(t);
        if (rc <= 0) return rc;
    }
    if (t.temp_name[0] == '\0' && link_unnamed(t, t.hold_fd) != 0) return -1;
#endif
    if (::renameat(t.dir_fd, t.temp_name, t.dir_fd, t.name.c_str()) != 0) return -1;
    sync_directory(t);
    return 0;
}

void plat_os_remove_temporary(plat_target &t) {
    // An unnamed temporary goes with its last descriptor.
    if (t.temp_name[0] != '\0') ::unlinkat(t.dir_fd, t.temp_name, 0);
}

void plat_os_release(plat_target &t) {
    if (t.dir_fd >= 0) ::close(t.dir_fd);
    t.dir_fd = -1;
    if (t.hold_fd >= 0) ::close(t.hold_fd);
    t.hold_fd = -1;
    t.temp_name[0] = '\0';
}

int plat_open_read(const char *path) {
    if (path == nullptr || *path == '\0') return -1;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long long plat_os_read(int fd, void *buf, std::size_t n) {
    for (;;) {
        ssize_t r = ::read(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

int plat_seek(int fd, std::int64_t offset) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

std::int64_t plat_file_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

void plat_close(int fd) {
    if (fd >= 0) ::close(fd);
}

namespace {
// The errors of stat or open that say the path names no file the caller can
// read; every other one (EMFILE, ENFILE, ENOMEM, EIO, ...) is a file the
// system could not open at that moment.
bool names_no_readable_file(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENXIO:
    case ENODEV: return true;
    default: return false;
    }
}

plat_open_error open_error_of(int err) {
    return names_no_readable_file(err) ? plat_open_error::absent : plat_open_error::failed;
}
}  // namespace

int plat_open_regular(const char *path, plat_open_error &why) {
    why = plat_open_error::absent;
    if (path == nullptr || *path == '\0') return -1;
    struct stat st;
    if (stat(path, &st) != 0) {
        why = open_error_of(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) return -1;
    // Without waiting, in case the path has become a FIFO since stat.
    int fd;
    do fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = open_error_of(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        why = plat_open_error::failed;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = plat_open_error::failed;
        ::close(fd);
        return -1;
    }
    why = plat_open_error::none;
    return fd;
}

int plat_target_open(plat_target &t, const char *path) {
    t = plat_target{};
    if (path == nullptr || *path == '\0') return -1;
    std::string p = path;

    // A descriptor of the caller's first, by the path's text: the system
    // would show a pipe's link as "pipe:[N]", and reopening a file would
    // lose the descriptor's offset and append mode.
    int fd = descriptor_named(p);
    if (fd >= 0) return open_descriptor(t, fd, p);

    struct stat st;
    if (stat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (!S_ISREG(st.st_mode)) return open_in_place(t, p);
    } else if (errno != ENOENT) {
        return -1;
    }

    // Links are followed here, not by the system, so that the temporary
    // lands beside the file that is replaced.
    if (!resolve_links(p, fd, symlinks_protected())) return -1;
    if (fd >= 0) return open_descriptor(t, fd, p);
    return open_replacement(t, p);
}

namespace {
// rand()'s lock; constant-initialised, so it is ready before any call.
std::mutex rand_lock;
}  // namespace

void plat_rand(int *values, std::size_t n) {
    const std::lock_guard<std::mutex> held(rand_lock);
    for (std::size_t i = 0; i < n; ++i) values[i] = std::rand();
}

#ifdef __EMSCRIPTEN__
// A WebAssembly module is no file of the file system: its data lives in the
// module's own in-memory file system, where the build puts the default key
// file (/kal/kal.key).
std::string plat_library_dir() { return "/kal"; }
#else
std::string plat_library_dir() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&plat_library_dir), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    std::string self = info.dli_fname;
    char *real = realpath(self.c_str(), nullptr);
    if (real != nullptr) {
        self = real;
        std::free(real);
    }
    auto slash = self.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}
#endif

std::string plat_getenv(const char *name) {
    const char *v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

void plat_warn_box(const char *text, const char *caption) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace kal
