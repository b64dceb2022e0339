// A replacement of the global operator new for alloc_failure_test: while
// armed it counts allocations and throws std::bad_alloc at the chosen one
// (and, if asked, at every later one).  Kept in a file of its own so that
// the compiler never sees it inlined next to the tests.
#include <cstdlib>
#include <new>

bool hook_armed = false;
bool hook_from_then_on = false;
std::size_t hook_allocations = 0, hook_fail_at = 0;

void *operator new(std::size_t size) {
    if (hook_armed) {
        ++hook_allocations;
        if (hook_fail_at != 0 &&
            (hook_allocations == hook_fail_at || (hook_from_then_on && hook_allocations > hook_fail_at)))
            throw std::bad_alloc();
    }
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
