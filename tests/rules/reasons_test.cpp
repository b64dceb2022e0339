// The reason behind a failure, noted where the library finds it: the
// system's error number and the words every face shows, in the caller's
// kal_error and through the error handler for the functions of kal.h,
// whose messages stay as they are.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kal/deck.h"
#include "kal/kal.h"
#include "kal/plan.h"
#include "support/kal_test.h"

namespace {

using kal_test::TempDir;

// Makes one input for each way to fail, and a good file to derive from or compare with. Each test
// builds its own in a fresh folder, so one test's files cannot disturb another's.
struct Fixture {
    TempDir dir;
    std::string good, small, perm, cards, short_key, bad_key, cr_key, long_key;
    Fixture() {
        good = dir.file("good.enc");
        kal_test::write_scrambled(good, {"KELTA PROJ", "T 1   ONE"});
        small = dir.file("small.enc");
        kal_test::write_file(small, std::string(1234, 'A'));
        perm = dir.file("perm.enc");
        std::string bytes = kal_test::read_file(good);
        // The key block starts after 100 filler blocks and the time block, 101 * 320 = 32320, and
        // its first slot is 3 bytes in. A slot stores 32 plus a value from 0 to 9, so 32 + 10
        // cannot belong to a permutation of ten.
        bytes[32320 + 3] = static_cast<char>(32 + 10);  // slot 0 holds 10
        kal_test::write_file(perm, bytes);
        cards = dir.file("deck.lor");
        kal_test::write_file(cards, kal_test::read_file(kal_test::example("deck.lor")));
        // The expected reason below spells this size out as 1,460 bytes; if the example deck
        // changes, this shows why that row fails.
        EXPECT_EQ(kal_test::read_file(cards).size(), 1460u);
        short_key = dir.file("short.key");
        // The line end is not counted, which leaves 200 bytes where 320 are needed.
        kal_test::write_file(short_key, std::string(200, 'K') + "\n");
        bad_key = dir.file("bad.key");
        // The newline sits at offset 7975, counted from 0, with more text after it, so it is a bad
        // byte and not the end of the key.
        kal_test::write_file(bad_key, std::string(7975, 'K') + "\n" + std::string(100, 'K'));
        cr_key = dir.file("cr.key");
        // Here nothing follows the carriage return, yet it is still reported, at offset 400: by
        // itself it is no line end.
        kal_test::write_file(cr_key, std::string(400, 'K') + "\r");
        // Longer than any key text: refused by its size, unread.
        long_key = dir.file("long.key");
        // 16 << 20 is 16,777,216; three more give the 16,777,219 bytes named in the reason.
        kal_test::write_file(long_key, std::string((16u << 20) + 3, 'K'));
        mkdir(dir.file("sub").c_str(), 0755);
        // A plain file used later as if it were a folder, to get ENOTDIR rather than ENOENT.
        kal_test::write_file(dir.file("plain"), "not a folder\n");
    }
};

struct Why {
    int code;
    int sys_errno;
    std::string reason;
};

// Boils one read down to code, system error and reason. The code is 0 when a deck came back, so a
// read that wrongly succeeds cannot match a row that expects an error.
Why read_deck(const std::string &path, const char *key_file = nullptr) {
    kal_options options{};
    options.key_file = key_file;
    kal_error e{};
    kal_deck *d = kal_deck_read(path.c_str(), &options, &e);
    kal_deck_free(d);
    return {d == nullptr ? e.code : 0, e.sys_errno, e.reason};
}

// The reads happen while the table is built; the loop only compares. A sys_errno of 0 marks a
// failure the library found in the bytes themselves, the other values come from the system.
// Reasons about the key start with "Key file", which tells them from trouble with the scrambled
// file.
TEST(Reasons, AFileThatCannotBeReadSaysWhy) {
    Fixture f;
    const struct {
        std::string what;
        Why got, want;
    } cases[] = {
        {"missing", read_deck(f.dir.file("none.enc")), {KAL_ERR_OPEN, ENOENT, "No such file or directory"}},
#ifndef _WIN32
        {"folder", read_deck(f.dir.file("sub")), {KAL_ERR_OPEN, EISDIR, "Is a directory"}},
#endif
        {"short", read_deck(f.small), {KAL_ERR_OPEN, 0, "Not a scrambled project file (1,234 bytes; one has at least 40,320)"}},
        {"cards", read_deck(f.cards), {KAL_ERR_OPEN, 0, "Not a scrambled project file (1,460 bytes; one has at least 40,320)"}},
        {"permutation", read_deck(f.perm), {KAL_ERR_OPEN, 0, "Invalid group permutation in the key block"}},
        {"key missing", read_deck(f.good, "nokey"), {KAL_ERR_OPEN, ENOENT, "Key file: No such file or directory"}},
        {"key short", read_deck(f.good, f.short_key.c_str()),
         {KAL_ERR_OPEN, 0, "Key file has 200 bytes before its line end, needs at least 320"}},
        // A line end that something follows is the byte that breaks the rule.
        {"key line end", read_deck(f.good, f.bad_key.c_str()),
         {KAL_ERR_OPEN, 0, "Key file has a byte outside 32..127 at offset 7,975 (code 10)"}},
        {"key CR", read_deck(f.good, f.cr_key.c_str()),
         {KAL_ERR_OPEN, 0, "Key file has a byte outside 32..127 at offset 400 (code 13)"}},
        {"key long", read_deck(f.good, f.long_key.c_str()),
         {KAL_ERR_OPEN, 0, "Key file is over 16 MiB (16,777,219 bytes)"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.got.code, c.want.code) << c.what;
        EXPECT_EQ(c.got.sys_errno, c.want.sys_errno) << c.what;
        EXPECT_EQ(c.got.reason, c.want.reason) << c.what;
    }
    // The stream reader says the same.
    kal_error e{};
    EXPECT_EQ(kal_reader_open(f.small.c_str(), nullptr, &e), nullptr);
    EXPECT_STREQ(e.reason, "Not a scrambled project file (1,234 bytes; one has at least 40,320)");
}

// A scrambled deck and a text file go to the same bad targets and must give the same error number
// and words.
TEST(Reasons, ATargetThatCannotBeWrittenSaysWhy) {
    Fixture f;
    kal_error e{};
    kal_deck *deck = kal_deck_read(f.good.c_str(), nullptr, &e);
    ASSERT_NE(deck, nullptr) << e.message;
    const struct {
        std::string target;
        int sys_errno;
        std::string reason;
    } cases[] = {
        {f.dir.file("nodir/t.enc"), ENOENT, "Folder '" + f.dir.file("nodir") + "' does not exist"},
#ifndef _WIN32
        {f.dir.file("plain/t.enc"), ENOTDIR, "Folder '" + f.dir.file("plain") + "': Not a directory"},
        {f.dir.file("sub"), EISDIR, "Is a directory"},
        {"/dev/full", ENOSPC, "No space left on device"},
#endif
    };
    for (const auto &c : cases) {
        for (const bool text : {false, true}) {
            // Fresh for each attempt, so a reason left by the one before cannot pass for this
            // one's.
            kal_error w{};
            if (text) {
                kal_text_writer *t = kal_text_create(c.target.c_str(), 0, &w);
                // A full device may let the file be opened and fail only when bytes reach it, so
                // the writer is taken on through write and commit. Their results are not looked
                // at, because w must hold the failure whichever step met it.
                if (t != nullptr) {
                    kal_text_write(t, "x\n", 2, &w);
                    kal_text_commit(t, &w);
                }
            } else {
                EXPECT_NE(kal_deck_write(deck, c.target.c_str(), 0, &w), KAL_OK) << c.target;
            }
            EXPECT_EQ(w.sys_errno, c.sys_errno) << c.target << " text " << text;
            EXPECT_EQ(w.reason, c.reason) << c.target << " text " << text;
        }
    }
    kal_error taken{};
    // KAL_TEXT_NEW insists on a new file, so the existing good.enc makes the creation fail with
    // EEXIST.
    EXPECT_EQ(kal_text_create(f.good.c_str(), KAL_TEXT_NEW, &taken), nullptr);
    EXPECT_EQ(taken.code, KAL_ERR_CREATE);
    EXPECT_EQ(taken.sys_errno, EEXIST);
    kal_deck_free(deck);
}

// The functions of kal.h: the same message as the message handler gets,
// with its status and reason, to the error handler while one is set.
std::vector<kal_error> handled;
// The handler is a plain function with no pointer of the caller's, hence the global list. It
// stores a copy of the error, which stays readable after the call.
void keep(const kal_error *error) { handled.push_back(*error); }

TEST(Reasons, TheErrorHandlerGetsTheConversionsMessagesWithTheirReasons) {
    Fixture f;
    // The list outlives a test, so entries from an earlier run have to go before the count is
    // checked.
    handled.clear();
    kal_set_error_handler(keep);
    const std::string out = f.dir.file("out.lor");
    // The order of these three calls fixes the indexes used below: a bad source, a target in a
    // missing folder, a bad first flag.
    EXPECT_EQ(kal_exp("-std", "-lor", "-ed", f.small.c_str(), out.c_str()), -1);
    EXPECT_EQ(kal_imp("-std", "-lor", "-de", f.cards.c_str(), f.dir.file("nodir/t.enc").c_str()), -1);
    EXPECT_EQ(kal_imp("-x", "-lor", "-de", f.cards.c_str(), out.c_str()), -1);
    // Unset before the first ASSERT, which may leave the test early and would otherwise keep the
    // handler active for later tests.
    kal_set_error_handler(nullptr);
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_EQ(std::string(handled[0].message), "Cannot open file '" + f.small + "'");
    EXPECT_EQ(handled[0].code, KAL_ERR_OPEN);
    EXPECT_STREQ(handled[0].reason, "Not a scrambled project file (1,234 bytes; one has at least 40,320)");
    EXPECT_EQ(std::string(handled[1].message), "Cannot create file '" + f.dir.file("nodir/t.enc") + "'");
    EXPECT_EQ(handled[1].code, KAL_ERR_CREATE);
    EXPECT_EQ(handled[1].sys_errno, ENOENT);
    EXPECT_STREQ(handled[2].message, "Invalid flag1: >-x<");
    EXPECT_EQ(handled[2].code, KAL_ERR_ARGUMENT);
    // The message already says everything, so no reason is added.
    EXPECT_STREQ(handled[2].reason, "");
    // Unset, the message handler has the messages again, word for word.
    kal_test::MessageCapture msgs;
    EXPECT_EQ(kal_exp("-std", "-lor", "-ed", f.small.c_str(), out.c_str()), -1);
    EXPECT_EQ(msgs.messages(), std::vector<std::string>{"Cannot open file '" + f.small + "'"});
    // Three of the calls named this target, and none of them may leave a file there.
    EXPECT_FALSE(kal_test::file_exists(out));
}

}  // namespace
