// New scrambled files: where every random value lands, the creation-time
// block, the permutation drawn for the key block, and that a failed creation
// leaves nothing behind.
//
// The generator and the clock are injected; the expected head is rebuilt
// here from the order of drawing (filler blocks one by one, the time block,
// the key block, then the permutation), so any change of that order shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "common/platform.h"
#include "scrambled/enc.h"
#include "support/kal_test.h"

using namespace kal;
using kal_test::TempDir;

namespace {

int counter = 0;
int counting_random() { return counter++; }
int constant_seven() { return 7007; }  // 7007 % 10 == 7, % 96 == 95
std::int64_t fixed_time = 0;
std::int64_t fixed_clock() { return fixed_time; }

// Restores the default generator, clock and fault hook after each test.
class Create : public ::testing::Test {
protected:
    void SetUp() override { kal_test::load_key_text(); }
    void TearDown() override {
        enc_close();
        enc_set_random(nullptr);
        enc_set_clock(nullptr);
        plat_set_fault_hook(nullptr);
    }
    std::string create(const std::string &name) {
        const std::string path = dir.file(name);
        EXPECT_EQ(enc_create(path.c_str()), 0);
        EXPECT_EQ(enc_commit(), 0);
        return kal_test::read_file(path);
    }
    TempDir dir;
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
    enc_set_random(counting_random);
    enc_set_clock(fixed_clock);
    for (const auto &c : cases) {
        counter = 0;
        fixed_time = c.t;
        const std::string bytes = create("h.enc");
        ASSERT_EQ(bytes.size(), 40320u);
        const std::string want = model_head(c.t, c.digits);
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(bytes[i], want[i]) << "time " << c.t << ", byte " << i;
    }
}

TEST_F(Create, ConstantGeneratorCompletesThePermutationInOrder) {
    enc_set_random(constant_seven);
    const std::string bytes = create("seven.enc");
    std::string slots;
    for (int i = 0; i < 10; ++i) slots += static_cast<char>(bytes[kKeyBlockAt + 3 + 3 * i] - 32 + '0');
    EXPECT_EQ(slots, "7012345689");
    const int *perm = enc_group_perm();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(perm[i], slots[i] - '0');
    // Every other byte is 7007 % 96 + 32.
    EXPECT_EQ(bytes[0], static_cast<char>(7007 % 96 + 32));
    EXPECT_EQ(bytes[kKeyBlockAt + 4], static_cast<char>(7007 % 96 + 32));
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
            const int v = bytes[kKeyBlockAt + 3 + 3 * i];
            ASSERT_TRUE(v >= 32 && v <= 41) << i;
            seen.insert(v - 32);
        }
        EXPECT_EQ(seen.size(), 10u);
    }
}

TEST_F(Create, TimeBlockHoldsTheClock) {
    // With the real generator, only the digit slots are fixed.
    enc_set_clock(fixed_clock);
    fixed_time = 1766400000;
    const std::string bytes = create("t.enc");
    std::string digits;
    for (int i = 0; i < 10; ++i) digits += static_cast<char>(bytes[kTimeBlockAt + 3 * i + 1] - 20);
    EXPECT_EQ(digits, "1766400000");
}

TEST_F(Create, TwoFilesInARowDiffer) {
    const std::string a = create("a.enc");
    const std::string b = create("b.enc");
    EXPECT_NE(a.substr(kKeyBlockAt), b.substr(kKeyBlockAt));
    EXPECT_NE(a.substr(0, 320), b.substr(0, 320));
}

TEST_F(Create, RecordsFollowTheHeadAndDecode) {
    const std::string path = dir.file("r.enc");
    ASSERT_EQ(enc_create(path.c_str()), 0);
    char record[330];
    for (const char *card : {"T 1 FIRST", "", "U01 LAST"}) {
        enc_encode_line(card, record, sizeof record);
        ASSERT_EQ(enc_write_string(record), 0);
    }
    ASSERT_EQ(enc_commit(), 0);
    EXPECT_EQ(kal_test::read_file(path).size(), 40320u + 3 * 320);
    EXPECT_EQ(kal_test::decode_file(path), (std::vector<std::string>{"T 1 FIRST", "", "U01 LAST"}));
}

int writes_left = 0;
bool fail_after_writes(plat_op op) { return op == plat_op::write && writes_left-- <= 0; }
bool fail_alloc(plat_op op) { return op == plat_op::alloc; }

TEST_F(Create, FailedCreationLeavesNothing) {
    EXPECT_EQ(enc_create(dir.file("no/such/dir.enc").c_str()), -1);
    EXPECT_EQ(enc_create(dir.path().c_str()), -1);
    EXPECT_EQ(enc_create(nullptr), -1);
    EXPECT_EQ(enc_create(""), -1);

    // The head is handed to the system before enc_create returns, so a
    // failing write fails the creation itself.
    writes_left = 0;
    plat_set_fault_hook(fail_after_writes);
    EXPECT_EQ(enc_create(dir.file("w.enc").c_str()), -1);
    plat_set_fault_hook(fail_alloc);
    EXPECT_EQ(enc_create(dir.file("m.enc").c_str()), -1);
    plat_set_fault_hook(nullptr);
    EXPECT_TRUE(dir.entries().empty());
    char record[330] = "X";
    EXPECT_EQ(enc_write_string(record), -1);
}

TEST_F(Create, ExistingTargetChangesOnlyAtCommit) {
    const std::string path = dir.file("old.enc");
    kal_test::write_file(path, "old bytes");
    ASSERT_EQ(enc_create(path.c_str()), 0);
    EXPECT_EQ(kal_test::read_file(path), "old bytes");
    enc_close();  // abandoned: the old file stays
    EXPECT_EQ(kal_test::read_file(path), "old bytes");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.enc"});

    // A record write that fails after the head: commit reports it and the
    // old file stays.
    ASSERT_EQ(enc_create(path.c_str()), 0);
    writes_left = 0;
    plat_set_fault_hook(fail_after_writes);
    char record[330];
    enc_encode_line("CARD", record, sizeof record);
    enc_write_string(record);
    EXPECT_EQ(enc_commit(), -1);
    plat_set_fault_hook(nullptr);
    EXPECT_EQ(kal_test::read_file(path), "old bytes");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.enc"});
}

}  // namespace
