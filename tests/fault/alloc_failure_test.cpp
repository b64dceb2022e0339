// Allocations the library makes through the C++ runtime (strings, vectors)
// rather than through the platform layer: this program replaces the global
// operator new so that, during one conversion, the k-th allocation throws
// std::bad_alloc (once, and from then on), for every k.  Each run must end
// with -1 and the one message "Out of Memory!!!", and leave the target path,
// the directory and the open descriptors as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fault_support.h"
#include "kal/kal.h"

// The replaced operator new (alloc_hook.cpp) and its controls.
extern bool hook_armed, hook_from_then_on;
extern std::size_t hook_allocations, hook_fail_at;

namespace {

// Messages, kept without allocating (the handler runs while armed).
char messages[8][256];
std::size_t message_count = 0;
void keep(const char *m) {
    if (message_count < 8) std::snprintf(messages[message_count], sizeof messages[0], "%s", m);
    ++message_count;
}

}  // namespace

namespace {

using namespace kal_fault;

// Run the conversion with allocation k failing (0: none); returns its result.
int run_counted(const conversion &c, const std::string &source, const std::string &target, std::size_t k,
                bool from) {
    message_count = 0;
    hook_allocations = 0;
    hook_fail_at = k;
    hook_from_then_on = from;
    kal_set_message_handler(keep);
    hook_armed = true;
    const int rc = run(c, source, target);
    hook_armed = false;
    kal_set_message_handler(nullptr);
    return rc;
}

class RuntimeAllocation : public ::testing::TestWithParam<conversion> {};

TEST_P(RuntimeAllocation, EveryFailingAllocationIsOutOfMemory) {
    const conversion &c = GetParam();
    fixture fx;
    const std::string target = fx.target_for(c);
    for (const bool existing : {false, true}) {
        if (c.onto_source && !existing) continue;
        SCOPED_TRACE(existing ? "existing target" : "absent target");
        auto prepare = [&] {
            const std::string source = fx.source_for(c);
            if (!c.onto_source) {
                std::remove(target.c_str());
                if (existing) kal_test::write_file(target, "older bytes\n");
            }
            return source;
        };
        // A first run lets module-level strings take their capacity, which
        // they keep; the count is then the same for every later run.
        std::string source = prepare();
        ASSERT_EQ(run_counted(c, source, target, 0, false), 0);
        source = prepare();
        ASSERT_EQ(run_counted(c, source, target, 0, false), 0);
        EXPECT_EQ(message_count, 0u);
        const std::size_t total = hook_allocations;
        RecordProperty(existing ? "allocations_existing_target" : "allocations_absent_target",
                       static_cast<int>(total));
        for (const bool from : {false, true}) {
            for (std::size_t k = 1; k <= total; ++k) {
                SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(total) +
                             (from ? " and later" : " once"));
                source = prepare();
                const snapshot before = take(target);
                const std::vector<std::string> names = listing(fx.dir());
                const int fds = open_fds();
                EXPECT_EQ(run_counted(c, source, target, k, from), -1);
                ASSERT_EQ(message_count, 1u);
                EXPECT_STREQ(messages[0], "Out of Memory!!!");
                EXPECT_TRUE(take(target) == before);
                EXPECT_EQ(listing(fx.dir()), names);
                EXPECT_EQ(open_fds(), fds);
            }
        }
    }
}

std::vector<conversion> succeeding() {
    std::vector<conversion> out;
    for (const conversion &c : conversions())
        if (c.ok_rc == 0) out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Conversions, RuntimeAllocation, ::testing::ValuesIn(succeeding()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
