// The one guard around the body of every exported call: no C++ exception
// crosses the C interface, and a failure is reported once.
//
// Whoever finds a failure reports it where it finds it; the guard adds the
// report of a failure that arrives as an exception instead.  Allocations
// are the library's only source of exceptions (std::bad_alloc, or a length
// no container can hold); whatever the exception, it is reported as the
// nearest message the host knows, "Out of Memory!!!" (KAL_ERR_MEMORY in the
// deck API), unless the call has reported its failure already, so that the
// host sees one message for one failure.  By the time the guard runs, the
// destructors of the call's states have closed its files and abandoned its
// targets.
#pragma once

#include "core/context.h"

namespace kal {

// Run `body` (0, or -1 after its report); its result, or -1 after the
// report of an exception that left it.
template <typename Body>
int core_guard(kal_context &ctx, Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        if (ctx.reports == 0) m_report(ctx, msg::out_of_memory);
        return -1;
    }
}

}  // namespace kal
