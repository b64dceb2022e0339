// The lor export: the deck as it is, one line per record, and the export
// plumbing it shares with the other card-file layouts (opening order, the
// newline rules of exp_put_line, what is left on disk when opening fails).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/export.h"
#include "kal/kal.h"
#include "scrambled/enc.h"
#include "support/kal_test.h"

using namespace kal;
using kal_test::MessageCapture;
using kal_test::TempDir;

namespace {

using Msgs = std::vector<std::string>;

// A scrambled file holding `cards`.
std::string scrambled(const TempDir &dir, const std::string &name, const std::vector<std::string> &cards) {
    const std::string path = dir.file(name);
    kal_test::load_key_text();
    EXPECT_EQ(enc_create(path.c_str()), 0);
    char record[330];
    for (const auto &c : cards) {
        enc_encode_line(c.c_str(), record, sizeof record);
        EXPECT_EQ(enc_write_string(record), 0);
    }
    EXPECT_EQ(enc_commit(), 0);
    return path;
}

TEST(ExpLor, Decks) {
    const std::string full(320, '#');
    struct {
        const char *what;
        std::vector<std::string> cards;
        std::string std_out, w_out;
    } cases[] = {
        {"no records", {}, "", ""},
        {"a record of blanks", {"", "   "}, "\n\n", "\n\n"},
        {"320 graphic characters", {full}, full + "\n", full + "\n"},
        {"trailing blanks and bytes >= 128", {"A  ", "B\xc8"}, "A\nB\n", "A\nB\n"},
        {"U ends the project part", {"T 1", "U01 AREA", "G1", "u02"}, "T 1\n", "T 1\nU01 AREA\nG1\nu02\n"},
        {"first card of kind U", {"u01 AREA", "T 1"}, "", "u01 AREA\nT 1\n"},
        {"X1 and X4 are kept", {"X1 REF", "x4 REF", "X4"}, "X1 REF\nx4 REF\nX4\n", "X1 REF\nx4 REF\nX4\n"},
        {"tab inside a card", {"A\tB"}, "AiB\n", "AiB\n"},
        {"bytes >= 128 inside a card", {"A\xc8\xff" "B"}, "A\xc8\xff" "B\n", "A\xc8\xff" "B\n"},
        {"carriage return inside a card", {"A\rB"}, "AmB\n", "AmB\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string src = scrambled(dir, "a.enc", c.cards);
        for (const char *scope : {"-std", "-w"}) {
            const std::string out = dir.file(std::string("out") + scope);
            MessageCapture msgs;
            EXPECT_EQ(kal_exp(scope, "-lor", "-ed", src.c_str(), out.c_str()), 0) << c.what;
            EXPECT_EQ(msgs.messages(), Msgs{}) << c.what;
            ASSERT_TRUE(kal_test::file_exists(out)) << c.what;
            EXPECT_EQ(kal_test::read_file(out), scope[1] == 's' ? c.std_out : c.w_out) << c.what << " " << scope;
        }
    }
}

TEST(ExpLor, ShortTailIsIgnored) {
    TempDir dir;
    const std::string src = scrambled(dir, "a.enc", {"ONE", "TWO"});
    kal_test::write_file(src, kal_test::read_file(src) + std::string(319, 'x'));
    EXPECT_EQ(kal_exp("-w", "-lor", "-ed", src.c_str(), dir.file("o").c_str()), 0);
    EXPECT_EQ(kal_test::read_file(dir.file("o")), "ONE\nTWO\n");
}

// Write `line` through exp_put_line into a fresh card file; its bytes.
std::string put_line(const std::string &line) {
    TempDir dir;
    const std::string src = scrambled(dir, "a.enc", {});
    const std::string out = dir.file("o");
    EXPECT_EQ(exp_open(src.c_str(), out.c_str()), 0);
    char buf[kCardBuf] = {};
    line.copy(buf, line.size());
    EXPECT_EQ(exp_put_line(buf), 0);
    EXPECT_EQ(exp_close(true), 0);
    return kal_test::read_file(out);
}

TEST(ExpPutLine, EveryCardIsOneLine) {
    const std::string full(320, 'Q');
    struct {
        std::string line, written;
    } cases[] = {
        {"ZP3\n", "ZP3\n"},        // a final newline stays the line end
        {"ZP3", "ZP3\n"},
        {"", "\n"},
        {"\n", "\n"},
        {"A\nB", "A B\n"},         // an inner newline becomes a blank
        {"A\n\nB\n", "A  B\n"},
        {"A\n\n", "A \n"},
        {full, full + "\n"},
        {full + "\n", full + "\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(put_line(c.line), c.written) << c.line;
}

TEST(ExpOpen, TargetFirstThenSource) {
    TempDir dir;
    const std::string src = scrambled(dir, "a.enc", {"CARD"});
    const std::string missing = dir.file("missing.enc");
    const std::string bad_target = dir.file("no/such/dir/out.lor");
    struct {
        const char *what;
        std::string source, target;
        Msgs messages;
    } cases[] = {
        // The target is tried first: the source is never opened.
        {"unwritable target", missing, bad_target, {"Cannot open file '" + bad_target + "'"}},
        {"unwritable target, good source", src, bad_target, {"Cannot open file '" + bad_target + "'"}},
        {"directory as target", src, dir.path(), {"Cannot open file '" + dir.path() + "'"}},
        {"missing source", missing, dir.file("out.lor"), {"Cannot open file '" + missing + "'"}},
        {"directory as source", dir.path(), dir.file("out.lor"), {"Cannot open file '" + dir.path() + "'"}},
    };
    for (const auto &c : cases) {
        MessageCapture msgs;
        EXPECT_EQ(kal_exp("-std", "-lor", "-ed", c.source.c_str(), c.target.c_str()), -1) << c.what;
        EXPECT_EQ(msgs.messages(), c.messages) << c.what;
        // No card file is left behind (nor any temporary).
        EXPECT_EQ(dir.entries(), Msgs{"a.enc"}) << c.what;
    }
}

TEST(ExpOpen, FailedOpeningKeepsAnExistingTarget) {
    TempDir dir;
    const std::string out = dir.file("out.lor");
    kal_test::write_file(out, "previous\n");
    MessageCapture msgs;
    EXPECT_EQ(kal_exp("-std", "-lor", "-ed", dir.file("missing.enc").c_str(), out.c_str()), -1);
    EXPECT_EQ(kal_test::read_file(out), "previous\n");
    EXPECT_EQ(dir.entries(), Msgs{"out.lor"});
}

TEST(ExpOpen, ShortOrDamagedSourceNamesTheSource) {
    TempDir dir;
    const std::string src = scrambled(dir, "a.enc", {"CARD"});
    std::string bytes = kal_test::read_file(src);
    const std::string short_src = dir.file("short.enc");
    kal_test::write_file(short_src, bytes.substr(0, 40319));
    const std::string bad_src = dir.file("bad.enc");
    bytes[kKeyBlockAt + 3] = bytes[kKeyBlockAt + 6];  // a digit twice in the permutation
    kal_test::write_file(bad_src, bytes);
    for (const std::string &s : {short_src, bad_src}) {
        MessageCapture msgs;
        EXPECT_EQ(kal_exp("-w", "-lor", "-ed", s.c_str(), dir.file("o.lor").c_str()), -1);
        EXPECT_EQ(msgs.messages(), Msgs{"Cannot open file '" + s + "'"});
        EXPECT_FALSE(kal_test::file_exists(dir.file("o.lor")));
    }
}

}  // namespace
