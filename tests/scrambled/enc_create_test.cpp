// New scrambled files: where every random value lands, the creation-time
// block, the permutation drawn for the key block, and that a failed creation
// leaves nothing behind.
//
// The generator and the clock are the call's settings; the expected head is rebuilt
// here from the order of drawing (filler blocks one by one, the time block,
// the key block, then the permutation), so any change of that order shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kal/format.h"
#include "platform/platform.h"
#include "scrambled/scrambled.h"
#include "support/kal_test.h"

using namespace kal;
using kal_test::TempDir;

namespace {

// A generator that counts (its state the next value) and one that always
// gives 7007 (7007 % 10 == 7, % 96 == 95); a clock that stands at *state.
void counting_random(void *state, int *values, std::size_t n) {
    int &next = *static_cast<int *>(state);
    for (std::size_t i = 0; i < n; ++i) values[i] = next++;
}
void constant_seven(void *, int *values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) values[i] = 7007;
}
std::int64_t fixed_clock(void *state) { return *static_cast<std::int64_t *>(state); }

// Creates files with the shipped key text and the settings' generator and
// clock; restores the fault hook after each test.
class Create : public ::testing::Test {
protected:
    void SetUp() override { s = kal_test::settings(); }
    void TearDown() override {
        enc_close(file);
        plat_set_fault_hook(nullptr);
    }
    std::string create(const std::string &name) {
        const std::string path = dir.file(name);
        EXPECT_EQ(enc_create(file, s, path.c_str()), 0);
        EXPECT_EQ(enc_commit(file), 0);
        return kal_test::read_file(path);
    }
    // The counting generator from `counter`, the clock at `fixed_time`.
    void count() { s.random = {counting_random, &counter}; }
    void clock_at(std::int64_t t) {
        fixed_time = t;
        s.clock = {fixed_clock, &fixed_time};
    }
    int counter = 0;
    std::int64_t fixed_time = 0;
    TempDir dir;
    kal_settings s;
    enc_file file;
};

// The head that the counting generator and the fixed clock must give.
std::string model_head(std::int64_t t, const char *digits) {
    int next = 0;
    auto fill = [&](std::string &out, std::size_t count) {
        next += static_cast<int>(t % 31);
        for (std::size_t i = 0; i < count; ++i) out += static_cast<char>(next++ % 96 + 32);
    };
    std::string head;
    for (int b = 0; b < 100; ++b) fill(head, 320);
    std::string time_block;
    fill(time_block, 320);
    for (int i = 0; i < 10; ++i) time_block[3 * i + 1] = static_cast<char>(digits[i] + 20);
    head += time_block;
    std::string key_block;
    fill(key_block, 8000);
    next += static_cast<int>(t % 31);
    std::string perm;
    for (int draws = 0; perm.size() < 10; ++draws) {
        const char v = static_cast<char>(next++ % 10);
        if (perm.find(v) == std::string::npos) perm += v;
    }
    for (int i = 0; i < 10; ++i) key_block[3 + 3 * i] = static_cast<char>(perm[i] + 32);
    return head + key_block;
}

TEST_F(Create, HeadIsDrawnInFileOrder) {
    struct {
        std::int64_t t;
        const char *digits;
    } cases[] = {
        {1234567890, "1234567890"},
        {123456789, "123456789A"},                       // nine digits: "A" completes them
        {(std::int64_t{1} << 32) + 1234567890, "1234567890"},  // only the low 32 bits count
        {3000000000, "-129496729"},                      // read as signed: 11 characters, ten used
        {1766400031, "1766400031"},                      // t mod 31 == 0: nothing skipped
    };
    count();
    for (const auto &c : cases) {
        counter = 0;
        clock_at(c.t);
        const std::string bytes = create("h.enc");
        ASSERT_EQ(bytes.size(), 40320u);
        const std::string want = model_head(c.t, c.digits);
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(bytes[i], want[i]) << "time " << c.t << ", byte " << i;
    }
}

// Every draw the head asks of the random source, by its size.
std::vector<std::size_t> draw_sizes;
void recording_random(void *, int *values, std::size_t n) {
    draw_sizes.push_back(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<int>(i * 7 + draw_sizes.size());
}

TEST_F(Create, RandomValuesAreDrawnABlockAtATime) {
    // A source that takes a lock takes it once a block: each filler block
    // with the values the clock discards before it, the time block the
    // same, the key block in 25 runs, then the permutation's discards and
    // its draws one by one.
    clock_at(31 * 1000 + 5);
    s.random = {recording_random, nullptr};
    draw_sizes.clear();
    create("d.enc");
    std::vector<std::size_t> want(101, 5 + 320);
    want.push_back(5 + 320);
    want.insert(want.end(), 24, 320);
    want.push_back(5);
    ASSERT_GT(draw_sizes.size(), want.size() + 9);
    EXPECT_EQ(std::vector<std::size_t>(draw_sizes.begin(), draw_sizes.begin() + static_cast<long>(want.size())), want);
    for (std::size_t i = want.size(); i < draw_sizes.size(); ++i) EXPECT_EQ(draw_sizes[i], 1u) << i;
}

TEST_F(Create, ConstantGeneratorCompletesThePermutationInOrder) {
    s.random = {constant_seven, nullptr};
    const std::string path = dir.file("seven.enc");
    ASSERT_EQ(enc_create(file, s, path.c_str()), 0);
    int perm[10];
    for (int i = 0; i < 10; ++i) perm[i] = file.codec.group_perm[i];
    ASSERT_EQ(enc_commit(file), 0);
    const std::string bytes = kal_test::read_file(path);
    std::string slots;
    for (int i = 0; i < 10; ++i) slots += static_cast<char>(bytes[KAL_KEY_BLOCK_AT + 3 + 3 * i] - 32 + '0');
    EXPECT_EQ(slots, "7012345689");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(perm[i], slots[i] - '0');
    // Every other byte is 7007 % 96 + 32.
    EXPECT_EQ(bytes[0], static_cast<char>(7007 % 96 + 32));
    EXPECT_EQ(bytes[KAL_KEY_BLOCK_AT + 4], static_cast<char>(7007 % 96 + 32));
}

TEST_F(Create, EveryHeadByteIsPrintableAndSlotsArePermutation) {
    for (int round = 0; round < 5; ++round) {
        const std::string bytes = create("p.enc");
        ASSERT_EQ(bytes.size(), 40320u);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            ASSERT_TRUE(b >= 32 && b <= 127) << "byte " << i;
        }
        std::set<int> seen;
        for (int i = 0; i < 10; ++i) {
            const int v = bytes[KAL_KEY_BLOCK_AT + 3 + 3 * i];
            ASSERT_TRUE(v >= 32 && v <= 41) << i;
            seen.insert(v - 32);
        }
        EXPECT_EQ(seen.size(), 10u);
    }
}

TEST_F(Create, TimeBlockHoldsTheClock) {
    // With the real generator, only the digit slots are fixed.
    clock_at(1766400000);
    const std::string bytes = create("t.enc");
    std::string digits;
    for (int i = 0; i < 10; ++i) digits += static_cast<char>(bytes[KAL_TIME_BLOCK_AT + 3 * i + 1] - 20);
    EXPECT_EQ(digits, "1766400000");
}

TEST_F(Create, TwoFilesInARowDiffer) {
    const std::string a = create("a.enc");
    const std::string b = create("b.enc");
    EXPECT_NE(a.substr(KAL_KEY_BLOCK_AT), b.substr(KAL_KEY_BLOCK_AT));
    EXPECT_NE(a.substr(0, 320), b.substr(0, 320));
}

TEST_F(Create, RecordsFollowTheHeadAndDecode) {
    const std::string path = dir.file("r.enc");
    ASSERT_EQ(enc_create(file, s, path.c_str()), 0);
    for (const char *card : {"T 1 FIRST", "", "U01 LAST"}) ASSERT_EQ(enc_write_card(file, card, std::strlen(card)), 0);
    ASSERT_EQ(enc_commit(file), 0);
    EXPECT_EQ(kal_test::read_file(path).size(), 40320u + 3 * 320);
    EXPECT_EQ(kal_test::decode_file(path), (std::vector<std::string>{"T 1 FIRST", "", "U01 LAST"}));
}

int writes_left = 0;
bool fail_after_writes(plat_op op) { return op == plat_op::write && writes_left-- <= 0; }
bool fail_alloc(plat_op op) { return op == plat_op::alloc; }

TEST_F(Create, FailedCreationLeavesNothing) {
    EXPECT_EQ(enc_create(file, s, dir.file("no/such/dir.enc").c_str()), -1);
    EXPECT_EQ(enc_create(file, s, dir.path().c_str()), -1);
    EXPECT_EQ(enc_create(file, s, nullptr), -1);
    EXPECT_EQ(enc_create(file, s, ""), -1);

    // The head is handed to the system before enc_create returns, so a
    // failing write fails the creation itself.
    writes_left = 0;
    plat_set_fault_hook(fail_after_writes);
    EXPECT_EQ(enc_create(file, s, dir.file("w.enc").c_str()), -1);
    plat_set_fault_hook(fail_alloc);
    EXPECT_EQ(enc_create(file, s, dir.file("m.enc").c_str()), -1);
    plat_set_fault_hook(nullptr);
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_EQ(enc_write_card(file, "X", 1), -1);
    EXPECT_EQ(file.key_block, nullptr);
}

TEST_F(Create, ExistingTargetChangesOnlyAtCommit) {
    const std::string path = dir.file("old.enc");
    kal_test::write_file(path, "old bytes");
    ASSERT_EQ(enc_create(file, s, path.c_str()), 0);
    EXPECT_EQ(kal_test::read_file(path), "old bytes");
    enc_close(file);  // abandoned: the old file stays
    EXPECT_EQ(kal_test::read_file(path), "old bytes");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.enc"});

    // A record write that fails after the head: commit reports it and the
    // old file stays.
    ASSERT_EQ(enc_create(file, s, path.c_str()), 0);
    writes_left = 0;
    plat_set_fault_hook(fail_after_writes);
    enc_write_card(file, "CARD", 4);
    EXPECT_EQ(enc_commit(file), -1);
    plat_set_fault_hook(nullptr);
    EXPECT_EQ(kal_test::read_file(path), "old bytes");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.enc"});
}

}  // namespace
