// Work of a command that runs on several threads at once where the system
// gives them (the decoding of each side of a diff or a merge), and one task
// after another where it does not: a thread that cannot be had, under a
// memory limit or a process limit, costs time, never the run.
#pragma once

#include <functional>
#include <vector>

namespace kal_tool {

// Run every task and return once all have ended: the first on this thread,
// each other on a thread of its own while threads can be started, the rest
// here after the first (all of them here under an address-space limit too
// small to spare threads' stacks).  A task's exception (std::bad_alloc) is thrown here
// once every task has ended, so no thread outlives the call.
void run_side_by_side(const std::vector<std::function<void()>> &tasks);

// False under an address-space limit too small to spare a thread's stack:
// work that could go to a thread is then done in turn.
bool threads_allowed();

}  // namespace kal_tool
