// Every fault point of every conversion, failed in turn.  A first run counts
// the allocations, reads, writes, flushes, closes and renames that a conversion
// asks the platform layer for; then for every k the k-th is made to fail
// (only it, and then it and every later one).  Each such run must fail with
// exactly one message that names the failure, and must leave the target
// path byte for byte as it was (absent or holding older bytes, or the source
// itself for "-ee" onto it), no temporary file and no open descriptor.
//
// Two points are not failures: refusing the unnamed temporary makes the
// target go through a named one, and refusing to reserve a target's space
// makes its bytes go out without the reservation.  Such a call must end as
// an undisturbed one does, and failing every later point too must fail it
// exactly as failing the next point that is a failure does, without leaving
// the named temporary.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "fault_support.h"

namespace {

using kal::plat_op;
using namespace kal_fault;

// The hook's state: counting, or failing the k-th point (once or from then on).
struct injector {
    std::vector<plat_op> seen;
    std::size_t fail_at = 0;  // 1-based; 0 never fails
    bool from_then_on = false;
};
injector inj;

bool hook(plat_op op) {
    inj.seen.push_back(op);
    const std::size_t n = inj.seen.size();
    return inj.fail_at != 0 && (n == inj.fail_at || (inj.from_then_on && n > inj.fail_at));
}

struct armed {
    armed(std::size_t at, bool from) {
        inj = injector{};
        inj.fail_at = at;
        inj.from_then_on = from;
        kal::plat_set_fault_hook(hook);
    }
    ~armed() { kal::plat_set_fault_hook(nullptr); }
};

const char *op_name(plat_op op) {
    switch (op) {
    case plat_op::alloc: return "alloc";
    case plat_op::write: return "write";
    case plat_op::flush: return "flush";
    case plat_op::close: return "close";
    case plat_op::rename: return "rename";
    case plat_op::tmpfile: return "tmpfile";
    case plat_op::reserve: return "reserve";
    case plat_op::read: return "read";
    }
    return "?";
}

// The messages that may report a failure of point k of `ops`.  A failed
// allocation can hit any file's buffer or the key material; a failed write
// of a scrambled target's head (its first write) is a failed creation;
// every later write, flush, close or rename is a failed write.  A failed
// read is a file that cannot be read: the key file, the source, or the
// reference card file of an import.
std::set<std::string> allowed(const conversion &c, const std::vector<plat_op> &ops, std::size_t k,
                              const std::string &source, const std::string &target) {
    const plat_op op = ops[k - 1];
    if (op == plat_op::read) {
        std::set<std::string> s = {"Cannot open file '" + key_file() + "'", "Cannot open file '" + source + "'"};
        if (c.source != source_kind::scrambled)
            s.insert("Cannot open file '" + kal::kal_reference_path(std::string(KAL_TEST_SOURCE_DIR) + "/examples") + "'");
        return s;
    }
    if (op == plat_op::alloc) {
        std::set<std::string> s = {"Cannot open file '" + key_file() + "'", "Cannot open file '" + source + "'"};
        // A card-file export's target that cannot be had is "Cannot open";
        // the text writer's, as a scrambled target's, "Cannot create".
        if (c.scrambled_target || c.call == api::text) {
            s.insert("Cannot create file '" + target + "'");
        } else {
            s.insert("Cannot open file '" + target + "'");
        }
        // The lists of "-ee" and the reference file's buffer of an import
        // are taken mid-conversion, when no opening is left to blame; so
        // are a deck's buffers for its images in memory.
        if (c.scrambled_target || is_deck(c)) s.insert("Out of Memory!!!");
        return s;
    }
    bool first_write = op == plat_op::write;
    for (std::size_t i = 0; i + 1 < k; ++i)
        if (ops[i] == plat_op::write) first_write = false;
    if (c.scrambled_target && first_write) return {"Cannot create file '" + target + "'"};
    return {"Cannot write file '" + target + "'"};
}

// A point whose failure the call survives (see the top).
bool soft(plat_op op) { return op == plat_op::tmpfile || op == plat_op::reserve; }

// The first point from k on (1-based) that is a failure, 0 when none.
std::size_t next_hard(const std::vector<plat_op> &ops, std::size_t k) {
    for (std::size_t i = k; i <= ops.size(); ++i)
        if (!soft(ops[i - 1])) return i;
    return 0;
}

class FaultInjection : public ::testing::TestWithParam<conversion> {};

TEST_P(FaultInjection, EveryFailingPointFailsTheCallAndLosesNothing) {
    const conversion &c = GetParam();
    fixture fx;
    kal_test::MessageCapture capture;

    std::string source;
    const std::string target = fx.target_for(c);
    // Put the sources and the target in their starting state.
    auto prepare = [&](bool existing) {
        source = fx.source_for(c);
        if (c.onto_source) return;
        std::remove(target.c_str());
        if (existing) kal_test::write_file(target, "older bytes of the target\n");
    };

    for (const bool existing : {false, true}) {
        if (c.onto_source && !existing) continue;  // the source is the target
        SCOPED_TRACE(existing ? "existing target" : "absent target");
        // Replacing an existing file adds a flush: count in each state.
        prepare(existing);
        capture.clear();
        std::vector<plat_op> ops;
        {
            armed counting(0, false);
            EXPECT_EQ(run(c, source, target), c.ok_rc);
            ops = inj.seen;
        }
        if (c.ok_message == nullptr) {
            EXPECT_TRUE(capture.messages().empty());
        } else {
            EXPECT_EQ(capture.messages(), std::vector<std::string>{c.ok_message});
        }
        ASSERT_FALSE(ops.empty());
        RecordProperty(existing ? "points_existing_target" : "points_absent_target", static_cast<int>(ops.size()));

        for (const bool from : {false, true}) {
            for (std::size_t k = 1; k <= ops.size(); ++k) {
                SCOPED_TRACE("point " + std::to_string(k) + " of " + std::to_string(ops.size()) + " (" +
                             op_name(ops[k - 1]) + ")" + (from ? " and later" : " once"));
                prepare(existing);
                const snapshot before = take(target);
                const std::vector<std::string> names = listing(fx.dir());
                const int fds = open_fds();
                capture.clear();
                int rc;
                {
                    armed failing(k, from);
                    rc = run(c, source, target);
                    // The run took the counted road up to the failing point.
                    EXPECT_TRUE(inj.seen.size() >= k && inj.seen[k - 1] == ops[k - 1]);
                }
                if (soft(ops[k - 1]) && (!from || next_hard(ops, k) == 0)) {
                    // The named temporary in place of the unnamed one, or
                    // no reservation.
                    EXPECT_EQ(rc, c.ok_rc);
                    if (c.ok_message == nullptr) {
                        EXPECT_TRUE(capture.messages().empty());
                    } else {
                        EXPECT_EQ(capture.messages(), std::vector<std::string>{c.ok_message});
                    }
                    std::vector<std::string> want = names;
                    const std::string base = target.substr(target.rfind('/') + 1);
                    if (c.ok_rc == 0 && !before.exists) want.push_back(base);
                    std::sort(want.begin(), want.end());
                    EXPECT_EQ(listing(fx.dir()), want);
                    if (c.ok_rc != 0) {
                        EXPECT_TRUE(take(target) == before);
                    }
                    EXPECT_EQ(open_fds(), fds);
                    continue;
                }
                // Refusing the unnamed temporary or the reservation and
                // every later point fails the call at the next point that
                // is a failure.
                const std::size_t at = next_hard(ops, k);
                EXPECT_EQ(rc, -1);
                ASSERT_EQ(capture.messages().size(), 1u);
                auto ok = allowed(c, ops, at, source, target);
                // A failed read is reported when the reading ends, so a
                // later point failing as well may be the one that is named.
                if (from && ops[at - 1] == plat_op::read)
                    for (std::size_t j = at + 1; j <= ops.size(); ++j)
                        if (!soft(ops[j - 1])) ok.merge(allowed(c, ops, j, source, target));
                EXPECT_TRUE(ok.count(capture.messages()[0])) << capture.messages()[0];
                EXPECT_TRUE(take(target) == before);
                EXPECT_EQ(listing(fx.dir()), names);
                EXPECT_EQ(open_fds(), fds);
            }
        }
    }
}

// A source that spans many reads: the sample decks with 20000 more W3 cards
// in their project part (about 380 KB of card file, three buffers and more),
// and the scrambled file imported from the large dav deck.
void make_large_sources(fixture &fx) {
    for (const char *name : {"ge2.dav", "deck.lor", "deck.zun"}) {
        std::string deck = kal_test::read_file(fx.file(name));
        const std::string card = "W3    OVERTIME 1.5\n";
        const std::size_t at = deck.find(card);
        ASSERT_NE(at, std::string::npos) << name;
        std::string more;
        for (int i = 0; i < 20000; ++i) more += card;
        deck.insert(at + card.size(), more);
        kal_test::write_file(fx.file(name), deck);
    }
    kal::kal_call_options quiet;
    quiet.sink = {[](void *, const char *) {}, nullptr};
    ASSERT_EQ(kal::kal_imp_with(quiet, "-w", "-dav", "-de", fx.file("ge2.dav").c_str(), fx.file("src.enc").c_str()), 0);
}

// Counts the reads of sources and fails the k-th (only it).
struct read_injector {
    std::size_t reads = 0;
    std::size_t fail_at = 0;  // 1-based; 0 never fails
} reads;

bool read_hook(plat_op op) {
    return op == plat_op::read && ++reads.reads == reads.fail_at;
}

int run_failing_read(const conversion &c, const std::string &source, const std::string &target,
                     const kal::kal_call_options &options, std::size_t k) {
    reads = read_injector{};
    reads.fail_at = k;
    kal::plat_set_fault_hook(read_hook);
    const int rc = run(c, source, target, options);
    kal::plat_set_fault_hook(nullptr);
    return rc;
}

class ReadFailure : public ::testing::TestWithParam<conversion> {};

// A source whose read fails at its first, a middle or its last read fails
// the call as a source that cannot be opened does, whatever was read before:
// the target stays as it was and nothing is left behind.
TEST_P(ReadFailure, AReadFailingAnywhereInTheSourceFailsTheCall) {
    const conversion &c = GetParam();
    fixture fx;
    make_large_sources(fx);
    kal_test::MessageCapture capture;
    // The key text in memory and no reference cards: every read is one of
    // the source.
    kal::kal_call_options options;
    options.key_text = kal_test::read_file(key_file());
    options.reference_dir = "";
    const std::string target = fx.target_for(c);

    for (const bool existing : {false, true}) {
        if (c.onto_source && !existing) continue;
        SCOPED_TRACE(existing ? "existing target" : "absent target");
        auto prepare = [&] {
            const std::string source = fx.source_for(c);
            if (!c.onto_source) {
                std::remove(target.c_str());
                if (existing) kal_test::write_file(target, "older bytes of the target\n");
            }
            return source;
        };
        std::string source = prepare();
        ASSERT_EQ(run_failing_read(c, source, target, options, 0), 0);
        const std::size_t count = reads.reads;
        ASSERT_GE(count, 3u) << "the source must span several reads";

        for (const std::size_t k : {std::size_t{1}, (count + 1) / 2, count}) {
            SCOPED_TRACE("read " + std::to_string(k) + " of " + std::to_string(count));
            source = prepare();
            const snapshot before = take(target);
            const std::vector<std::string> names = listing(fx.dir());
            const int fds = open_fds();
            capture.clear();
            EXPECT_EQ(run_failing_read(c, source, target, options, k), -1);
            EXPECT_EQ(capture.messages(), std::vector<std::string>{"Cannot open file '" + source + "'"});
            EXPECT_TRUE(take(target) == before);
            EXPECT_EQ(listing(fx.dir()), names);
            EXPECT_EQ(open_fds(), fds);
        }
    }
}

// The conversions that succeed without a fault.
std::vector<conversion> succeeding() {
    std::vector<conversion> rows;
    for (const conversion &c : conversions())
        if (c.ok_rc == 0) rows.push_back(c);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Conversions, ReadFailure, ::testing::ValuesIn(succeeding()),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Conversions, FaultInjection, ::testing::ValuesIn(conversions()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
