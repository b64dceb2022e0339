// The primitives each system supplies to the write, commit and abort
// sequences of platform.cpp, so that one sequence, with its fault seams,
// runs on every system.  Included only by the files of the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kal {

// Read up to n bytes of a source into buf: the count, 0 at the end, -1 on
// an error.  Where the system interrupts a read, it is retried.
long long plat_os_read(int fd, void *buf, std::size_t n);
// Write up to n bytes of p (n > 0); the count written, or 0 or -1 when the
// system takes none.  Interrupted writes are retried, and a descriptor that
// would block is waited on.
long long plat_os_write(int fd, const char *p, std::size_t n);
// Put the file's bytes on disk; 0 or -1.
int plat_os_sync(int fd);
// Reserve the file's space for bytes [offset, offset + n) without changing
// its size: 0; 1 where the system or the file system cannot (nothing
// reserved); -1 when it failed (part of it may be reserved all the same).
int plat_os_reserve(int fd, std::int64_t offset, std::int64_t n);
// Close a descriptor; 0 or -1 (the descriptor is gone either way).
int plat_os_close(int fd);
// The last steps on a finished temporary while it is still open: its final
// permission bits, and a second descriptor (t.hold_fd) that keeps an unnamed
// temporary for its link once t.fd is closed.  0 or -1.
int plat_os_seal(plat_target &t);
// True while t holds a temporary that commit would put in place.
bool plat_os_has_temporary(const plat_target &t);
// Put the closed temporary in the target's place (naming it first where it
// has no name); 0 or -1.
int plat_os_put_in_place(plat_target &t);
// Remove the temporary (it has not taken the target's place).
void plat_os_remove_temporary(plat_target &t);
// Release what t holds besides its descriptor (the directory, the held
// temporary, the names); t then holds no temporary.
void plat_os_release(plat_target &t);

}  // namespace kal
