// The part of the platform layer that is the same on every system: the fault
// seam the reliability tests drive, raw allocation and source reads through
// it, and the one sequence that writes, commits or abandons a target, built on the system's
// primitives (platform_os.h) so that the fault-injection suite exercises the
// sequence every system runs.  The rest is platform_posix.cpp or
// platform_win32.cpp.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/platform_os.h"

namespace kal {

namespace {
// The installed fault hook: a test seam, null (never fail) unless a test sets
// one.  Atomic, so that a test may install it while calls run on other
// threads (see platform.h).
std::atomic<plat_fault_fn> fault_hook{nullptr};
}  // namespace

void plat_set_fault_hook(plat_fault_fn hook) { fault_hook.store(hook, std::memory_order_release); }

bool plat_faulted(plat_op op) {
    const plat_fault_fn hook = fault_hook.load(std::memory_order_acquire);
    return hook != nullptr && hook(op);
}

void *plat_alloc(std::size_t size) {
    if (plat_faulted(plat_op::alloc)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void plat_free(void *p) { std::free(p); }

long long plat_read(int fd, void *buf, std::size_t n) {
    if (plat_faulted(plat_op::read)) {
        errno = EIO;
        return -1;
    }
    return plat_os_read(fd, buf, n);
}

int plat_write(int fd, const void *buf, std::size_t n) {
    if (plat_faulted(plat_op::write)) {
        errno = EIO;
        return -1;
    }
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        const long long w = plat_os_write(fd, p, n);
        if (w <= 0) return -1;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

void plat_target_reserve(plat_target &t, std::int64_t end) {
    if (t.fd < 0 || t.in_place || t.reserve_refused || end <= t.reserved) return;
    if (plat_faulted(plat_op::reserve)) {
        t.reserve_refused = true;
        return;
    }
    // Exactly the bytes about to be written: the file system places them in
    // one piece, and nothing is ever reserved behind the file's end (a
    // reservation that failed part way is written over all the same).
    if (plat_os_reserve(t.fd, t.reserved, end - t.reserved) != 0) {
        t.reserve_refused = true;
        return;
    }
    t.reserved = end;
}

int plat_target_commit(plat_target &t) {
    int rc = 0;
    if (t.fd >= 0) {
        if (!t.in_place) {
            // The new bytes go to disk before any name leads to them: a
            // replaced file's rename must not make a copy the disk may not
            // hold yet the only one, and a new target's name must not
            // appear (and a caller be told it is saved) over bytes that a
            // power cut can still take back.
            if (t.sync && (plat_faulted(plat_op::flush) || plat_os_sync(t.fd) != 0)) rc = -1;
            if (rc == 0 && plat_os_seal(t) != 0) rc = -1;
        }
        if (plat_faulted(plat_op::close)) {
            plat_os_close(t.fd);
            rc = -1;
        } else if (plat_os_close(t.fd) != 0) {
            rc = -1;
        }
        t.fd = -1;
    }
    if (plat_os_has_temporary(t)) {
        if (rc == 0 && (plat_faulted(plat_op::rename) || plat_os_put_in_place(t) != 0)) rc = -1;
        if (rc != 0) plat_os_remove_temporary(t);
    }
    plat_os_release(t);
    return rc;
}

void plat_target_abort(plat_target &t) {
    if (t.fd >= 0) plat_os_close(t.fd);
    t.fd = -1;
    if (plat_os_has_temporary(t)) plat_os_remove_temporary(t);
    plat_os_release(t);
}

}  // namespace kal
