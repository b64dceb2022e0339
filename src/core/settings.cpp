// The default random source, clock and disk syncing of a conversion (see
// settings.h).
#include "core/settings.h"

#include <ctime>

#include "platform/platform.h"

namespace kal {

namespace {
void draw_rand(void *, int *values, std::size_t n) { plat_rand(values, n); }
std::int64_t system_time(void *) { return static_cast<std::int64_t>(std::time(nullptr)); }
}  // namespace

kal_random kal_rand_source() { return {draw_rand, nullptr}; }
kal_clock kal_system_clock() { return {system_time, nullptr}; }

bool kal_sync_wanted() {
    const std::string no_sync = plat_getenv("KAL_NO_SYNC");
    return no_sync.empty() || no_sync == "0";
}

}  // namespace kal
