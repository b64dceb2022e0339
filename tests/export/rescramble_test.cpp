// The re-scrambling export: the ZP head and the selection taken from the
// loaded cards (X1 and X4 cards do not count), the project part only, fresh
// key material, the target being the source, independence of consecutive
// calls, every failure with its one message and nothing left behind, and a
// source that grows between the counting and the load pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "export/export.h"
#include "export_fixture.h"
#include "kal/kal.h"
#include "scrambled/scrambled.h"
#include "support/kal_test.h"

using export_fixture::card;
using export_fixture::write_scrambled;
using export_fixture::kT1;
using export_fixture::kT2;
using export_fixture::kT5;
using export_fixture::kI2;
using export_fixture::kW1;
using kal_test::decode_file;
using kal_test::MessageCapture;
using kal_test::read_file;
using kal_test::TempDir;
using kal::plat_op;

namespace {

// A stored record holds a card without its trailing blanks and newline.
std::string stored(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
    return s;
}

// The re-scrambling export called directly, with the shipped key text.
int rescramble(const std::string &src, const std::string &dst, int layout) {
    kal::kal_context ctx;
    ctx.settings = kal_test::settings();
    return kal::exp_rescramble(ctx, src.c_str(), dst.c_str(), kal::exp_scope::project,
                               export_fixture::zun_vek_of(layout));
}

// Open and close `path` for reading, or create and abandon it.
void open_and_close(const std::string &path) {
    kal::enc_file f;
    ASSERT_EQ(kal::enc_open_read(f, kal_test::settings(), path.c_str()), 0);
}
void create_and_abandon(const std::string &path) {
    kal::enc_file f;
    ASSERT_EQ(kal::enc_create(f, kal_test::settings(), path.c_str()), 0);
}

// ZP1 and ZP2 as the records of a re-scrambled file hold them.
std::string zp1(const std::string &t1, const std::string &t2) { return stored(export_fixture::zp1(t1, t2)); }
std::string zp2(const std::string &t2, const std::string &t5) { return stored(export_fixture::zp2(t2, t5)); }


// X4 and X1 cards among the first six records shift the loaded positions:
// the head comes from kT1, kT2 and kT5, and the selection starts at G1.
const std::vector<std::string> kDeck = {
    "HEADER", "X4 EARLY", kT1, "x1 early", kT2, "T 3", "T 4", kT5,
    "G1 GROUP", "C CARD", kI2, kW1, "W3 DROP", "A ACCOUNT", "X4 LATE", "M MATERIAL",
    "U01 AREA", "A AREA", "M AREA",
};

std::vector<std::string> expected(int layout) {
    std::string i2 = kI2.substr(0, 77), w1 = kW1;
    w1.replace(9, 14, std::string(14, ' '));
    std::vector<std::string> out = {zp1(kT1, kT2), zp2(kT2, kT5), "ZP3", "ZP4", "ZP5", "ZP6", "G1 GROUP"};
    if (layout == 2) out.insert(out.end(), {i2, w1});
    out.insert(out.end(), {"A ACCOUNT", "M MATERIAL"});
    return out;
}

int ee(const char *layout, const std::string &src, const std::string &dst) {
    return kal_exp("-std", layout, "-ee", src.c_str(), dst.c_str());
}

TEST(Rescramble, SelectionOfTheLoadedProjectPart) {
    TempDir dir;
    const std::string src = dir.file("a.enc");
    write_scrambled(src, kDeck);
    const std::string src_bytes = read_file(src);
    struct row {
        const char *layout;
        int code;
    };
    for (const row r : {row{"-zun", 1}, row{"-VEK", 2}}) {
        const std::string dst = dir.file("b.enc");
        MessageCapture messages;
        ASSERT_EQ(ee(r.layout, src, dst), 0);
        EXPECT_TRUE(messages.messages().empty());
        const auto cards = decode_file(dst);
        EXPECT_EQ(cards, expected(r.code)) << r.layout;
        // A file of its own: the same layout, fresh key material.
        const std::string bytes = read_file(dst);
        EXPECT_EQ(bytes.size(), 40320 + 320 * cards.size());
        EXPECT_NE(bytes.substr(32320, 8000), src_bytes.substr(32320, 8000));
    }
    EXPECT_EQ(read_file(src), src_bytes);
}

TEST(Rescramble, ShortSourcesAndSourcesWithoutAreaPart) {
    const std::vector<std::string> empty_head = {zp1("", ""), "ZP2", "ZP3", "ZP4", "ZP5", "ZP6"};
    struct row {
        std::vector<std::string> records;
        std::vector<std::string> want;
    };
    const row rows[] = {
        {{}, empty_head},
        {{"HEADER", kT1, "X4", kT2}, {zp1(kT1, kT2), zp2(kT2, ""), "ZP3", "ZP4", "ZP5", "ZP6"}},
        // A U card ends the load even inside the head.
        {{"HEADER", kT1, "U01", kT2, "T 3", "T 4", kT5, "A"}, {zp1(kT1, ""), "ZP2", "ZP3", "ZP4", "ZP5", "ZP6"}},
        // No U card: loaded to the end.  The sixth loaded card feeds ZP2
        // only, whatever its kind.
        {{"H", "T 1", "T 2", "T 3", "T 4", "A FIVE", "A 1", "S DROP", "X9", "G 2"},
         {zp1("T 1", "T 2"), zp2("T 2", "A FIVE"), "ZP3", "ZP4", "ZP5", "ZP6", "A 1", "X9", "G 2"}},
    };
    TempDir dir;
    for (const auto &r : rows) {
        write_scrambled(dir.file("a.enc"), r.records);
        ASSERT_EQ(ee("-zun", dir.file("a.enc"), dir.file("b.enc")), 0);
        EXPECT_EQ(decode_file(dir.file("b.enc")), r.want) << r.records.size();
    }
}

TEST(Rescramble, TargetMayBeTheSourceAndCallsAreIndependent) {
    TempDir dir;
    const std::string src = dir.file("a.enc"), other = dir.file("other.enc");
    write_scrambled(src, kDeck);
    write_scrambled(other, {"H", "T 1", "T 2", "T 3", "T 4", "T 5", "M ONLY"});
    ASSERT_EQ(ee("-vek", src, dir.file("first.enc")), 0);
    ASSERT_EQ(ee("-zun", other, dir.file("between.enc")), 0);
    ASSERT_EQ(ee("-vek", src, dir.file("second.enc")), 0);
    EXPECT_EQ(decode_file(dir.file("first.enc")), expected(2));
    EXPECT_EQ(decode_file(dir.file("second.enc")), expected(2));

    ASSERT_EQ(ee("-vek", src, src), 0);
    EXPECT_EQ(decode_file(src), expected(2));
    // Re-scrambling its own output keeps the ZP head and selects again from
    // the seventh card.
    ASSERT_EQ(ee("-vek", src, src), 0);
    const auto again = decode_file(src);
    ASSERT_EQ(again.size(), expected(2).size());
    const auto first = expected(2);
    EXPECT_EQ(again[0], zp1(first[1], "ZP3"));
    EXPECT_EQ(again[1], zp2("ZP3", "ZP6"));
    EXPECT_EQ(std::vector<std::string>(again.begin() + 6, again.end()),
              std::vector<std::string>(first.begin() + 6, first.end()));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.enc", "between.enc", "first.enc", "other.enc", "second.enc"}));
}

// ---- failures -------------------------------------------------------------------

// The fault hook: counts the operations of one kind and fails the k-th.
plat_op counted_op = plat_op::alloc;
int op_calls = 0;
int fail_at = 0;  // 0: never
bool fail_kth(plat_op op) {
    if (op != counted_op) return false;
    return ++op_calls == fail_at;
}
struct fault_guard {
    fault_guard(plat_op op, int k) {
        counted_op = op;
        op_calls = 0;
        fail_at = k;
        kal::plat_set_fault_hook(fail_kth);
    }
    ~fault_guard() { kal::plat_set_fault_hook(nullptr); }
};

// Operations of kind `op` that `fn` performs.
template <typename Fn>
int count_ops(plat_op op, Fn fn) {
    fault_guard g(op, 0);
    fn();
    return op_calls;
}

TEST(Rescramble, OpeningAndCreationFailures) {
    TempDir dir;
    const std::string src = dir.file("a.enc");
    write_scrambled(src, kDeck);
    {
        MessageCapture messages;
        EXPECT_EQ(ee("-zun", dir.file("missing.enc"), dir.file("b.enc")), -1);
        EXPECT_EQ(messages.messages(), std::vector<std::string>{"Cannot open file '" + dir.file("missing.enc") + "'"});
    }
    {
        MessageCapture messages;
        const std::string dst = dir.file("no/such/dir.enc");
        EXPECT_EQ(ee("-zun", src, dst), -1);
        EXPECT_EQ(messages.messages(), std::vector<std::string>{"Cannot create file '" + dst + "'"});
    }
    {
        // Not a scrambled file at all.
        kal_test::write_file(dir.file("text.enc"), "just text\n");
        MessageCapture messages;
        EXPECT_EQ(ee("-zun", dir.file("text.enc"), dir.file("b.enc")), -1);
        EXPECT_EQ(messages.messages(), std::vector<std::string>{"Cannot open file '" + dir.file("text.enc") + "'"});
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.enc", "text.enc"}));
}

// Every allocation of a call, failed in turn: each gives -1 with the one
// message of the step it belongs to, leaves the target path as it was (also
// when it is the source) and holds nothing that a later call could see.
TEST(Rescramble, EveryAllocationFailureHasItsMessage) {
    TempDir dir;
    const std::string src = dir.file("a.enc");
    write_scrambled(src, kDeck);
    const std::string src_bytes = read_file(src);
    const std::string dst = dir.file("b.enc");
    const int layout = 2;

    // The steps of one call, in order, with the allocations of each.
    const int opening = count_ops(plat_op::alloc, [&] {
        open_and_close(src);
    });
    const int creation = count_ops(plat_op::alloc, [&] {
        create_and_abandon(dir.file("scratch.enc"));
    });
    const int total = count_ops(plat_op::alloc, [&] { ASSERT_EQ(rescramble(src, dst, layout), 0); });
    ASSERT_TRUE(kal_test::file_exists(dst));
    std::remove(dst.c_str());
    const std::string open_src = "Cannot open file '" + src + "'";
    const std::string oom = "Out of Memory!!!";
    struct step {
        int allocs;
        std::string message;
    };
    const step steps[] = {
        {opening, open_src},  // counting pass
        {1, oom},             // the list array
        {opening, open_src},  // load pass
        {1, oom},             // the arena chunk that holds the loaded cards
        {creation, ""},       // the target; the output list needs no memory of its own
    };
    int sum = 0;
    for (const auto &s : steps) sum += s.allocs;
    ASSERT_EQ(sum, total);

    for (const bool onto_source : {false, true}) {
        const std::string target = onto_source ? src : dst;
        int k = 1;
        for (const auto &s : steps) {
            for (int i = 0; i < s.allocs; ++i, ++k) {
                MessageCapture messages;
                {
                    fault_guard g(plat_op::alloc, k);
                    EXPECT_EQ(rescramble(src, target, layout), -1) << k;
                }
                const std::string want = s.message.empty() ? "Cannot create file '" + target + "'" : s.message;
                EXPECT_EQ(messages.messages(), std::vector<std::string>{want}) << "allocation " << k;
                EXPECT_EQ(read_file(src), src_bytes) << k;
                EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.enc"}) << k;
            }
        }
    }
    ASSERT_EQ(rescramble(src, dst, layout), 0);
    EXPECT_EQ(decode_file(dst), expected(layout));
}

// A record that cannot be written is not success: -1, one message, and the
// target path (here the source itself) as it was.
TEST(Rescramble, FailedWriteLeavesTheTargetAsItWas) {
    TempDir dir;
    const std::string src = dir.file("a.enc");
    write_scrambled(src, kDeck);
    const std::string src_bytes = read_file(src);
    const int creation = count_ops(plat_op::write, [&] {
        create_and_abandon(dir.file("scratch.enc"));
    });
    MessageCapture messages;
    {
        fault_guard g(plat_op::write, creation + 1);
        EXPECT_EQ(rescramble(src, src, 1), -1);
    }
    EXPECT_EQ(messages.messages(), std::vector<std::string>{"Cannot write file '" + src + "'"});
    EXPECT_EQ(read_file(src), src_bytes);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.enc"}));
}

// The source grows after the counting pass: the load still takes it whole.
std::string grow_path, grown_bytes;
bool grow_on_first_list(plat_op op) {
    if (op != plat_op::alloc) return false;
    if (++op_calls == fail_at) kal_test::write_file(grow_path, grown_bytes);
    return false;
}

TEST(Rescramble, SourceGrowingBetweenThePassesIsLoadedWhole) {
    TempDir dir;
    const std::string src = dir.file("a.enc");
    std::vector<std::string> deck = {"H", kT1, kT2, "T 3", "T 4", kT5};
    std::vector<std::string> want = {zp1(kT1, kT2), zp2(kT2, kT5), "ZP3", "ZP4", "ZP5", "ZP6"};
    for (int i = 0; i < 100; ++i) {
        deck.push_back("A CARD " + std::to_string(i));
        want.push_back(deck.back());
    }
    write_scrambled(src, deck);
    grown_bytes = read_file(src);
    grow_path = src;
    // The same file cut after its first three records (the key block and the
    // records' key rows are unchanged by the cut).
    kal_test::write_file(src, grown_bytes.substr(0, 40320 + 3 * 320));
    const int opening = count_ops(plat_op::alloc, [&] {
        open_and_close(src);
    });
    op_calls = 0;
    fail_at = opening + 1;  // the first list array, after the counting pass
    kal::plat_set_fault_hook(grow_on_first_list);
    const int rc = rescramble(src, dir.file("b.enc"), 1);
    kal::plat_set_fault_hook(nullptr);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(decode_file(dir.file("b.enc")), want);
}

}  // namespace
