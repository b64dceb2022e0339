// Tasks side by side (see side_by_side.h).
#include "run/side_by_side.h"

#include <exception>
#include <thread>

namespace kal_tool {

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
    for (std::size_t i = 1; i < tasks.size(); ++i) {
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
