// POSIX side of the platform layer (see platform.h): descriptors, the safe
// replacement of targets, and the location of the library itself.
#include "common/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Follow symbolic links until a path that is not one (or does not exist);
// a dangling link resolves to the file it names.  Gives up after 40 hops,
// as the kernel does.
bool resolve_links(std::string &path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char buf[4096];
        ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
        if (n < 0) return false;
        buf[n] = '\0';
        path = buf[0] == '/' ? std::string(buf) : dir_of(path) + "/" + buf;
    }
    errno = ELOOP;
    return false;
}

unsigned temp_counter = 0;
}  // namespace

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

long long plat_read(int fd, void *buf, std::size_t n) {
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
    if (!resolve_links(p)) return -1;

    struct stat st;
    mode_t mode = 0666;
    if (stat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (!S_ISREG(st.st_mode)) {
            int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) return -1;
            t.fd = fd;
            t.in_place = true;
            t.final_path = std::move(p);  // moves cannot throw with a file open
            return 0;
        }
        // A read-only target is refused, never replaced behind its back.
        if (access(p.c_str(), W_OK) != 0) return -1;
        t.replaces = true;
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return -1;
    }

    const std::string dir = dir_of(p);
    const std::string base = base_of(p);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".kal-tmp-%ld-%u", static_cast<long>(getpid()),
                      temp_counter++);
        std::string temp = dir + "/." + base + suffix;
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (t.replaces) (void)fchmod(fd, mode);
        // Moves: nothing may throw once the temporary exists, or it would
        // stay behind with its descriptor open.
        t.fd = fd;
        t.final_path = std::move(p);
        t.temp_path = std::move(temp);
        return 0;
    }
    return -1;
}

int plat_write(int fd, const void *buf, std::size_t n) {
    if (plat_faulted(plat_op::write)) {
        errno = EIO;
        return -1;
    }
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (w == 0) return -1;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

int plat_target_commit(plat_target &t) {
    int rc = 0;
    if (t.fd >= 0) {
        // Replacing a file the user already had: its new bytes must be on
        // disk before the rename makes them the only copy.
        if (t.replaces && (plat_faulted(plat_op::flush) || fsync(t.fd) != 0)) rc = -1;
        if (plat_faulted(plat_op::close)) {
            ::close(t.fd);
            rc = -1;
        } else if (::close(t.fd) != 0) {
            rc = -1;
        }
        t.fd = -1;
    }
    if (!t.in_place && !t.temp_path.empty()) {
        if (rc == 0 && (plat_faulted(plat_op::rename) ||
                        std::rename(t.temp_path.c_str(), t.final_path.c_str()) != 0))
            rc = -1;
        if (rc != 0) ::unlink(t.temp_path.c_str());
        t.temp_path.clear();
    }
    return rc;
}

void plat_target_abort(plat_target &t) {
    if (t.fd >= 0) ::close(t.fd);
    t.fd = -1;
    if (!t.in_place && !t.temp_path.empty()) ::unlink(t.temp_path.c_str());
    t.temp_path.clear();
}

const char plat_path_sep = '/';
const char *const plat_text_newline = "\n";

bool plat_is_sep(char c) { return c == '/'; }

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

std::string plat_getenv(const char *name) {
    const char *v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

void plat_warn_box(const char *text, const char *caption) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace kal
