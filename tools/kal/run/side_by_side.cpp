// Tasks side by side (see side_by_side.h).
#include "run/side_by_side.h"

#include <cstdint>
#include <exception>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace kal_tool {

namespace {
// A thread takes its stack (8 MiB by default) out of the process's address
// space: under a limit that leaves less than this, the tasks run in turn.
constexpr std::uint64_t kRoomForThreads = std::uint64_t{256} << 20;

bool room_for_threads() {
#ifndef _WIN32
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kRoomForThreads)
        return false;
#endif
    return true;
}
}  // namespace

bool threads_allowed() { return room_for_threads(); }

void run_side_by_side(const std::vector<std::function<void()>> &tasks) {
    // Everything that allocates comes before the first thread.
    std::vector<std::exception_ptr> errors(tasks.size());
    std::vector<std::thread> threads;
    threads.reserve(tasks.size());
    const auto run = [&tasks, &errors](std::size_t i) {
        try {
            tasks[i]();
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::size_t started = 0;  // tasks 1..started run on threads
    for (std::size_t i = 1; i < tasks.size() && room_for_threads(); ++i) {
        try {
            threads.emplace_back(run, i);
        } catch (...) {  // no thread to be had (std::system_error): the rest run here
            break;
        }
        started = i;
    }
    if (!tasks.empty()) run(0);
    for (std::size_t i = started + 1; i < tasks.size(); ++i) run(i);
    for (std::thread &t : threads) t.join();
    for (const std::exception_ptr &e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace kal_tool
