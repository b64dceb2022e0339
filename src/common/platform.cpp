// The part of the platform layer that is the same on every system: the fault
// seam the reliability tests drive, and raw allocation through it.  The
// system-specific rest is platform_posix.cpp or platform_win32.cpp.
#include "common/platform.h"

#include <cstdlib>

namespace kal {

namespace {
// The installed fault hook; null (never fail) unless a test sets one.
plat_fault_fn fault_hook = nullptr;
}  // namespace

void plat_set_fault_hook(plat_fault_fn hook) { fault_hook = hook; }

bool plat_faulted(plat_op op) { return fault_hook != nullptr && fault_hook(op); }

void *plat_alloc(std::size_t size) {
    if (plat_faulted(plat_op::alloc)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void plat_free(void *p) { std::free(p); }

}  // namespace kal
