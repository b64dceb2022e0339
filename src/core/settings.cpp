// The random sources and clocks of a conversion (see settings.h): rand()
// and the calendar clock for the functions of kal.h; the caller's, or the
// system's entropy and clock, for the deck API; and the syncing of targets.
#include "core/settings.h"

#include <climits>
#include <cstring>
#include <ctime>

#include "core/context.h"
#include "platform/platform.h"

namespace kal {

namespace {
void draw_rand(void *, int *values, std::size_t n) { plat_rand(values, n); }
std::int64_t system_time(void *) { return static_cast<std::int64_t>(std::time(nullptr)); }
}  // namespace

kal_random kal_rand_source() { return {draw_rand, nullptr}; }
kal_clock kal_system_clock() { return {system_time, nullptr}; }

namespace {

void draw_values(void *state, int *values, std::size_t n) {
    auto &r = *static_cast<core_random *>(state);
    if (r.user != nullptr) {
        r.user(r.context, values, n);
    } else if (plat_entropy(values, n * sizeof *values) != 0) {
        if (!r.failed && r.report_to != nullptr)
            m_report(*r.report_to, msg::no_key_material, "the system's random source failed");
        r.failed = true;
        std::memset(values, 0, n * sizeof *values);
    }
    // Values are taken mod 96 and mod 10: never negative.
    for (std::size_t i = 0; i < n; ++i) values[i] &= INT_MAX;
}

bool draws_failed(const void *state) { return static_cast<const core_random *>(state)->failed; }

std::int64_t clock_now(void *state) {
    const auto &c = *static_cast<const core_clock *>(state);
    return c.user != nullptr ? static_cast<std::int64_t>(c.user(c.context))
                             : static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

kal_random core_random_source(core_random &r) { return {draw_values, &r, draws_failed}; }
kal_clock core_clock_source(core_clock &c) { return {clock_now, &c}; }

bool kal_sync_wanted() {
    const std::string no_sync = plat_getenv("KAL_NO_SYNC");
    return no_sync.empty() || no_sync == "0";
}

}  // namespace kal
