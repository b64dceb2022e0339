// The lor export: the deck as it is, one line per record, every card
// exactly as decoded (the plumbing it shares with the other card-file
// layouts is exp_plumbing_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kal/kal.h"
#include "support/kal_test.h"

using kal_test::MessageCapture;
using kal_test::TempDir;

namespace {

using Msgs = std::vector<std::string>;

// A scrambled file holding `cards`.
std::string scrambled(const TempDir &dir, const std::string &name, const std::vector<std::string> &cards) {
    // The file is created inside the caller's `dir`, so a second call with the same name and
    // directory would write to the same path.
    const std::string path = dir.file(name);
    kal_test::write_scrambled(path, cards);
    return path;
}

// Each deck goes through both scopes: "-std" must stop before the first card of kind U, "-w" must
// write everything. A deck that opens with a U card therefore gives an empty "-std" file, which
// still has to exist.
TEST(ExpLor, Decks) {
    const std::string full(320, '#');
    // Inside a card a tab (0x09) comes out as 'i' (0x69) and a carriage return (0x0D) as 'm'
    // (0x6D), each 0x60 higher. Bytes >= 128 pass unchanged between other characters but vanish at
    // the end of a card, like trailing blanks.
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
            // The second character tells the scopes apart: 's' in "-std", 'w' in "-w".
            EXPECT_EQ(kal_test::read_card_file(out), scope[1] == 's' ? c.std_out : c.w_out) << c.what << " " << scope;
        }
    }
}

// The 319 added bytes are one short of a 320-character record, so they must neither become a third
// card nor make the export fail.
TEST(ExpLor, ShortTailIsIgnored) {
    TempDir dir;
    const std::string src = scrambled(dir, "a.enc", {"ONE", "TWO"});
    kal_test::write_file(src, kal_test::read_file(src) + std::string(319, 'x'));
    EXPECT_EQ(kal_exp("-w", "-lor", "-ed", src.c_str(), dir.file("o").c_str()), 0);
    EXPECT_EQ(kal_test::read_card_file(dir.file("o")), "ONE\nTWO\n");
}

}  // namespace
