// kal diff and dump of card files through the binary: the unified output for
// each kind of change, the exit statuses diff gives, colour, --stat and
// --brief, every kind of file on either side, and dump --ruler.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "kal/kal.h"
#include "support/kal_test.h"

namespace {

using kal_cli::kal;
using kal_cli::Outcome;
using kal_cli::RunOptions;
using kal_cli::Workspace;
using kal_test::read_file;
using kal_test::write_file;

// Cards "C01".."C<n>", one a line, the form kal unpack writes.
std::string deck(int n) {
    // Only numbers below 10 are padded, so cards have equal length up to n = 99. An n of 0 gives
    // an empty text.
    std::string text;
    for (int i = 1; i <= n; ++i) text += (i < 10 ? "C0" : "C") + std::to_string(i) + "\n";
    return text;
}

// `text` with line `n` (from 1) replaced by `by` (nothing: deleted).
std::string with_line(const std::string &text, int n, const char *by) {
    // Every line of `text` must end in a newline: for a last line without one, find gives npos,
    // end + 1 wraps to 0 and the walk starts again from the top. A number past the end leaves the
    // text as it is. In nested calls a replacement keeps the numbers of the other lines, while a
    // deletion moves those after it down by one.
    std::string out;
    int line = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        ++line;
        if (line == n) {
            if (by != nullptr) out += std::string(by) + "\n";
        } else {
            out += text.substr(at, end + 1 - at);
        }
        at = end + 1;
    }
    return out;
}

// Each case is checked for its exit status, its exact standard output and an empty standard error,
// so a stray warning fails too. Status 0 means the same cards and 1 different ones; the statuses
// for trouble are tested further down.
TEST(CliDiff, UnifiedOutputForEachKindOfChange) {
    const std::string ten = deck(10);
    // The hunk headers follow from the three cards of context that are the default: a change of
    // card 5 shows cards 2 to 8, hence "-2,7 +2,7", and one at either end has context on one side
    // only. A count of 1 is left out ("-5 +5"), and a side without cards is "0,0". In the stat
    // case card 2 is changed, card 7 deleted and two cards added, so 10 cards become 10 - 1 + 2 =
    // 11.
    const struct Case {
        const char *name;
        std::string a, b;
        std::vector<std::string> extra;
        int status;
        std::string out;
    } cases[] = {
        {"equal", ten, ten, {}, 0, ""},
        {"trailing blanks are no change", ten, with_line(ten, 4, "C04   "), {}, 0, ""},
        {"one card changed", ten, with_line(ten, 5, "X05"), {}, 1,
         "--- a.txt\n+++ b.txt\n@@ -2,7 +2,7 @@\n C02\n C03\n C04\n-C05\n+X05\n C06\n C07\n C08\n"},
        {"inserted at the start", ten, "NEW\n" + ten, {}, 1,
         "--- a.txt\n+++ b.txt\n@@ -1,3 +1,4 @@\n+NEW\n C01\n C02\n C03\n"},
        {"deleted at the end", ten, with_line(ten, 10, nullptr), {}, 1,
         "--- a.txt\n+++ b.txt\n@@ -7,4 +7,3 @@\n C07\n C08\n C09\n-C10\n"},
        {"inserted at the end", ten, ten + "NEW\n", {}, 1,
         "--- a.txt\n+++ b.txt\n@@ -8,3 +8,4 @@\n C08\n C09\n C10\n+NEW\n"},
        {"empty old side", "", "C01\nC02\n", {}, 1, "--- a.txt\n+++ b.txt\n@@ -0,0 +1,2 @@\n+C01\n+C02\n"},
        {"empty new side", "C01\n", "", {}, 1, "--- a.txt\n+++ b.txt\n@@ -1 +0,0 @@\n-C01\n"},
        {"no context", ten, with_line(ten, 5, "X05"), {"-U", "0"}, 1,
         "--- a.txt\n+++ b.txt\n@@ -5 +5 @@\n-C05\n+X05\n"},
        // Changes 4 cards apart share a hunk with 2 cards of context, not with 1.
        {"close changes share a hunk", ten, with_line(with_line(ten, 2, "X02"), 7, "X07"), {"-U", "2"}, 1,
         "--- a.txt\n+++ b.txt\n@@ -1,9 +1,9 @@\n C01\n-C02\n+X02\n C03\n C04\n C05\n C06\n-C07\n+X07\n C08\n C09\n"},
        {"distant changes do not", ten, with_line(with_line(ten, 2, "X02"), 7, "X07"), {"-U", "1"}, 1,
         "--- a.txt\n+++ b.txt\n@@ -1,3 +1,3 @@\n C01\n-C02\n+X02\n C03\n@@ -6,3 +6,3 @@\n C06\n-C07\n+X07\n C08\n"},
        {"stat", ten, with_line(with_line(ten, 2, "X02"), 7, nullptr) + "N1\nN2\n", {"--stat"}, 1,
         "a.txt -> b.txt: 1 card changed, 2 inserted, 1 deleted (10 cards -> 11 cards)\n"},
        {"brief", ten, deck(9), {"-q"}, 1, "Cards of a.txt and b.txt differ\n"},
        {"brief and equal", ten, ten, {"--brief"}, 0, ""},
        {"colour always", "C01\n", "C02\n", {"--color=always"}, 1,
         "\x1b[1m--- a.txt\x1b[m\n\x1b[1m+++ b.txt\x1b[m\n\x1b[36m@@ -1 +1 @@\x1b[m\n"
         "\x1b[31m-C01\x1b[m\n\x1b[32m+C02\x1b[m\n"},
        {"colour never", "C01\n", "C02\n", {"--color=never"}, 1, "--- a.txt\n+++ b.txt\n@@ -1 +1 @@\n-C01\n+C02\n"},
        {"bare --color is always", "C01\n", "C02\n", {"--color"}, 1,
         "\x1b[1m--- a.txt\x1b[m\n\x1b[1m+++ b.txt\x1b[m\n\x1b[36m@@ -1 +1 @@\x1b[m\n"
         "\x1b[31m-C01\x1b[m\n\x1b[32m+C02\x1b[m\n"},
        {"auto off a terminal", "C01\n", "C02\n", {"--color=auto"}, 1,
         "--- a.txt\n+++ b.txt\n@@ -1 +1 @@\n-C01\n+C02\n"},
    };
    for (const Case &c : cases) {
        // A new Workspace for every case, so that no file of an earlier one can be read by
        // mistake.
        Workspace w;
        write_file(w.file("a.txt"), c.a);
        write_file(w.file("b.txt"), c.b);
        std::vector<std::string> args{"diff"};
        // Options go before the two file names, which stay the last arguments in every case.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {"a.txt", "b.txt"});
        const Outcome run = kal(w.path(), args);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
    }
}

// Scrambled files on either side give the output of their cards, whatever
// the way they are compared: changes at both ends and in the middle, cards
// that repeat, a card equal but for its trailing blanks, a side with no
// cards (git's /dev/null for a file added or deleted), a card file beside a
// scrambled one.
TEST(CliDiff, ScrambledSidesGiveTheOutputOfTheirCards) {
    Workspace w;
    // 40 cards, every fifth one the same blank-led card; B changes the
    // first and the last, deletes one, keeps one but for trailing blanks and
    // inserts one after it.
    std::string a, b;
    // Cards 5, 10 and so on up to 40 are " SAME". In b, X1 and X40 stand for cards 1 and 40, card
    // 20 is missing, and card 32 has three more blanks and NEW behind it. The last condition must
    // name each number handled above it, or that card would be in b twice, and also 20, which is
    // how it gets deleted.
    for (int i = 1; i <= 40; ++i) {
        const std::string card = i % 5 == 0 ? std::string(" SAME") : "C" + std::to_string(i);
        a += card + "\n";
        if (i == 1 || i == 40) b += "X" + std::to_string(i) + "\n";
        if (i == 32) b += card + "   \nNEW\n";
        if (i != 1 && i != 40 && i != 32 && i != 20) b += card + "\n";
    }
    write_file(w.file("a.txt"), a);
    write_file(w.file("b.txt"), b);
    ASSERT_EQ(kal(w.path(), {"pack", "a.txt", "a.enc"}).status, 0);
    ASSERT_EQ(kal(w.path(), {"pack", "b.txt", "b.enc"}).status, 0);
    // A second scrambled file of the same cards, for the comparisons that must find no difference.
    ASSERT_EQ(kal(w.path(), {"pack", "a.txt", "a2.enc"}).status, 0);
    // The b side runs one card behind after the deletion of card 20, so a's card 30 is b's 29, and
    // NEW after card 32 brings both back in step: the last hunk starts at 37 on each side. Card 32
    // appears as context although b holds it with trailing blanks. In "- SAME" the blank belongs
    // to the card, and "  SAME" is the context mark followed by that blank.
    const std::string hunks =
        "@@ -1,4 +1,4 @@\n-C1\n+X1\n C2\n C3\n C4\n"
        "@@ -17,7 +17,6 @@\n C17\n C18\n C19\n- SAME\n C21\n C22\n C23\n"
        "@@ -30,6 +29,7 @@\n  SAME\n C31\n C32\n+NEW\n C33\n C34\n  SAME\n"
        "@@ -37,4 +37,4 @@\n C37\n C38\n C39\n- SAME\n+X40\n";
    // The file names come last in args, because the headers and the failure messages rely on them
    // as given. The same hunks must come out for two scrambled files and for either mix with a
    // card file; only the two header lines change.
    const struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"a.enc", "b.enc"}, 1, "--- a.enc\n+++ b.enc\n" + hunks},
        {{"a.enc", "b.txt"}, 1, "--- a.enc\n+++ b.txt\n" + hunks},
        {{"a.txt", "b.enc"}, 1, "--- a.txt\n+++ b.enc\n" + hunks},
        {{"-U", "1", "a.enc", "b.enc"}, 1,
         "--- a.enc\n+++ b.enc\n@@ -1,2 +1,2 @@\n-C1\n+X1\n C2\n@@ -19,3 +19,2 @@\n C19\n- SAME\n C21\n"
         "@@ -32,2 +31,3 @@\n C32\n+NEW\n C33\n@@ -39,2 +39,2 @@\n C39\n- SAME\n+X40\n"},
        {{"--stat", "a.enc", "b.enc"}, 1,
         "a.enc -> b.enc: 2 cards changed, 1 inserted, 1 deleted (40 cards -> 40 cards)\n"},
        {{"-q", "a.enc", "b.enc"}, 1, "Cards of a.enc and b.enc differ\n"},
        {{"a.enc", "a2.enc"}, 0, ""},
        {{"-q", "a.enc", "a.txt"}, 0, ""},
        {{"--stat", "a2.enc", "a.enc"}, 0, ""},
        {{"-U", "0", "/dev/null", "a.enc"}, 1, "--- /dev/null\n+++ a.enc\n@@ -0,0 +1,40 @@\n" + [&] {
             // Builds the expected text of an added file: each line of a with "+" in front, 40 in
             // all, as the header says. It relies on a ending in a newline, as the loop above
             // leaves it.
             std::string added;
             for (std::size_t at = 0; at < a.size();) {
                 const std::size_t end = a.find('\n', at);
                 added += "+" + a.substr(at, end + 1 - at);
                 at = end + 1;
             }
             return added;
         }()},
        {{"--stat", "b.enc", "/dev/null"}, 1, "b.enc -> /dev/null: 0 cards changed, 0 inserted, 40 deleted (40 cards -> 0 cards)\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"diff"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = kal(w.path(), args);
        EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.args.back();
        EXPECT_EQ(run.err, "") << c.args.back();
    }
}

// Files large enough to be read in two parts at once give what one reading
// gives: hunks on both sides of the middle, the equal middle, a shared
// card, and a deck whose cards are all one.
TEST(CliDiff, LargeFilesReadInPartsGiveTheSameOutput) {
    Workspace w;
    // The changes below are placed around this number: card 100 near the start, 20000 and 20010
    // next to the middle, and the insertion after 39990 near the end. Change them together, or the
    // hunks no longer lie on both sides of the middle.
    const int n = 40000;
    std::string a, b;
    for (int i = 1; i <= n; ++i) {
        const std::string card = "C" + std::to_string(i);
        a += card + "\n";
        // Two cards replaced, one left out and one added, so b also has 40000 - 1 + 1 = 40000
        // cards, the count the --stat line must show.
        if (i == 100 || i == 20000) {
            b += "X" + std::to_string(i) + "\n";
        } else if (i != 20010) {
            b += card + "\n";
        }
        if (i == 39990) b += "NEW\n";
    }
    write_file(w.file("a.txt"), a);
    write_file(w.file("b.txt"), b);
    for (const char *name : {"a", "b"}) {
        ASSERT_EQ(kal(w.path(), {"pack", std::string(name) + ".txt", std::string(name) + ".enc"}).status, 0);
    }
    // Context lines for the cards from `from` to `to`, both included, each with the leading blank
    // of unified output.
    const auto cards = [](int from, int to) {
        std::string out;
        for (int i = from; i <= to; ++i) out += " C" + std::to_string(i) + "\n";
        return out;
    };
    // Cards 20000 and 20010 have nine equal cards between them, more than the two times three of
    // context, so they give two hunks: the first ends at 20003 and the next starts at 20007. From
    // the deletion on, b is one behind, hence 39988 against 39987; the insertion there makes 6
    // lines into 7.
    const std::string hunks = "@@ -97,7 +97,7 @@\n" + cards(97, 99) + "-C100\n+X100\n" + cards(101, 103) +
                              "@@ -19997,7 +19997,7 @@\n" + cards(19997, 19999) + "-C20000\n+X20000\n" +
                              cards(20001, 20003) + "@@ -20007,7 +20007,6 @@\n" + cards(20007, 20009) + "-C20010\n" +
                              cards(20011, 20013) + "@@ -39988,6 +39987,7 @@\n" + cards(39988, 39990) + "+NEW\n" +
                              cards(39991, 39993);
    // The mixed pairs must give the same hunks as the two scrambled files, with only the names in
    // the header different.
    for (const auto &[x, y] : {std::pair{"a.enc", "b.enc"}, std::pair{"a.txt", "b.enc"}, std::pair{"a.enc", "b.txt"}}) {
        const Outcome run = kal(w.path(), {"diff", x, y});
        EXPECT_EQ(run.status, 1) << x << " " << y << ": " << run.err;
        EXPECT_EQ(run.out, std::string("--- ") + x + "\n+++ " + y + "\n" + hunks) << x << " " << y;
        EXPECT_EQ(run.err, "") << x << " " << y;
    }
    const Outcome stat = kal(w.path(), {"diff", "--stat", "a.enc", "b.enc"});
    EXPECT_EQ(stat.out, "a.enc -> b.enc: 2 cards changed, 1 inserted, 1 deleted (40000 cards -> 40000 cards)\n");
    EXPECT_EQ(kal(w.path(), {"diff", "-q", "b.enc", "b.txt"}).status, 0);
    // One card throughout: every pair is the same card, far apart.
    std::string same;
    for (int i = 0; i < n; ++i) same += "SAME\n";
    write_file(w.file("same.txt"), same);
    // Skips the first five bytes, "SAME" and its newline, which leaves 39999 cards.
    write_file(w.file("fewer.txt"), same.substr(5));
    ASSERT_EQ(kal(w.path(), {"pack", "same.txt", "same.enc"}).status, 0);
    ASSERT_EQ(kal(w.path(), {"pack", "fewer.txt", "fewer.enc"}).status, 0);
    const Outcome fewer = kal(w.path(), {"diff", "same.enc", "fewer.enc"});
    // Any one of the equal cards could be called the deleted one; the output has to settle on the
    // last. Cards 39997 to 39999 are its context and 40000 is gone, so the header counts 4 against
    // 3.
    EXPECT_EQ(fewer.out, "--- same.enc\n+++ fewer.enc\n@@ -39997,4 +39997,3 @@\n SAME\n SAME\n SAME\n-SAME\n");
    EXPECT_EQ(kal(w.path(), {"diff", "same.enc", "same.txt"}).status, 0);
}

// Two different cards that share a hash (card_diff_test holds them to it)
// are told apart: in the equal ends, in the middle and as the only change,
// the output is that of their texts.
TEST(CliDiff, CardsThatShareAHashAreToldApart) {
    Workspace w;
    // The test depends on these exact texts: change a character of either and the pair becomes an
    // ordinary changed card, with the output still right and nothing learned about equal hashes.
    const std::string one = "R     RATE ONE.1", other = "BTQVTDPU89,<)Y-,";
    std::string a = deck(10), b = with_line(deck(10), 2, other.c_str());
    a = with_line(a, 2, one.c_str());
    const std::string c = with_line(with_line(b, 9, "X09"), 5, "X05");  // a change on each side of it
    write_file(w.file("a.txt"), a);
    write_file(w.file("b.txt"), b);
    write_file(w.file("c.txt"), c);
    for (const char *name : {"a", "b", "c"}) {
        ASSERT_EQ(kal(w.path(), {"pack", std::string(name) + ".txt", std::string(name) + ".enc"}).status, 0);
    }
    // There is no status column because every case differs and must exit with 1; a comparison by
    // hash alone would call a.enc and b.enc equal. Without context, the changes of cards 2, 5 and
    // 9 in c give three separate hunks.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-U", "1", "a.enc", "b.enc"}, "--- a.enc\n+++ b.enc\n@@ -1,3 +1,3 @@\n C01\n-" + one + "\n+" + other + "\n C03\n"},
        {{"-q", "a.enc", "b.enc"}, "Cards of a.enc and b.enc differ\n"},
        {{"--stat", "b.enc", "a.enc"}, "b.enc -> a.enc: 1 card changed, 0 inserted, 0 deleted (10 cards -> 10 cards)\n"},
        {{"-U", "0", "a.enc", "c.enc"},
         "--- a.enc\n+++ c.enc\n@@ -2 +2 @@\n-" + one + "\n+" + other + "\n@@ -5 +5 @@\n-C05\n+X05\n@@ -9 +9 @@\n-C09\n+X09\n"},
        {{"-U", "0", "a.txt", "c.enc"},
         "--- a.txt\n+++ c.enc\n@@ -2 +2 @@\n-" + one + "\n+" + other + "\n@@ -5 +5 @@\n-C05\n+X05\n@@ -9 +9 @@\n-C09\n+X09\n"},
    };
    for (const auto &k : cases) {
        std::vector<std::string> args{"diff"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const Outcome run = kal(w.path(), args);
        EXPECT_EQ(run.status, 1) << k.args.back() << ": " << run.err;
        EXPECT_EQ(run.out, k.out) << k.args.back();
        EXPECT_EQ(run.err, "") << k.args.back();
    }
}

TEST(CliDiff, ColourOnATerminalUnlessNoColor) {
    KAL_CLI_POSIX_ONLY("a pseudo-terminal; Wine draws a console of its own on it");
    Workspace w;
    write_file(w.file("a.txt"), "C01\n");
    write_file(w.file("b.txt"), "C02\n");
    RunOptions terminal;
    terminal.stdout_terminal = true;
    // Removed so that a NO_COLOR in the environment of whoever runs the tests cannot turn the
    // colour off in the first run.
    terminal.unset = {"NO_COLOR"};
    const Outcome coloured = kal(w.path(), {"diff", "a.txt", "b.txt"}, terminal);
    EXPECT_EQ(coloured.status, 1) << coloured.err;
    // Looks for a part of the output and not the whole, since a terminal can alter line ends on
    // the way.
    EXPECT_NE(coloured.out.find("\x1b[31m-C01"), std::string::npos) << coloured.out;
    // The same options with the variable set: no escape character may be left, while the change
    // itself is still printed.
    terminal.env = {"NO_COLOR=1"};
    const Outcome plain = kal(w.path(), {"diff", "a.txt", "b.txt"}, terminal);
    EXPECT_EQ(plain.status, 1) << plain.err;
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("-C01"), std::string::npos) << plain.out;
}

TEST(CliDiff, EveryKindOfFileOnEitherSide) {
    Workspace w;
    // Two imports of one deck hold the same cards under other key material.
    ASSERT_EQ(kal_imp("-w", "-dav", "-de", w.file("ge2.dav").c_str(), w.file("one.enc").c_str()), 0);
    ASSERT_EQ(kal_imp("-w", "-dav", "-de", w.file("ge2.dav").c_str(), w.file("two.enc").c_str()), 0);
    // Makes sure that the bytes differ. If they were the same, the comparison that follows would
    // say nothing about reading cards under different keys.
    ASSERT_NE(read_file(w.file("one.enc")), read_file(w.file("two.enc")));
    const Outcome same = kal(w.path(), {"diff", "one.enc", "two.enc"});
    EXPECT_EQ(same.status, 0) << same.out << same.err;

    // The card file is read as the import stores it (the whole deck here).
    const Outcome cards = kal(w.path(), {"diff", "--part", "all", "ge2.dav", "one.enc"});
    // Both files were imported with -w, so the card file needs --part all to give the same cards.
    EXPECT_EQ(cards.status, 0) << cards.out << cards.err;
    // The default part is import's: the project part alone differs.
    const Outcome project = kal(w.path(), {"diff", "--stat", "ge2.dav", "one.enc"});
    EXPECT_EQ(project.status, 1) << project.err;
    // The import with -w holds cards that the default part leaves out, and these count as inserted
    // because one.enc is the new side.
    EXPECT_NE(project.out.find("inserted"), std::string::npos) << project.out;

    // The cards one a line, as dump prints them, and through standard input.
    const Outcome dump = kal(w.path(), {"dump", "one.enc"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    // The output of dump is itself a valid side for diff, one card a line, and must compare equal
    // to the file it came from.
    write_file(w.file("cards.txt"), dump.out);
    EXPECT_EQ(kal(w.path(), {"diff", "cards.txt", "one.enc"}).status, 0);
    RunOptions in;
    in.input = read_file(w.file("two.enc"));
    const Outcome piped = kal(w.path(), {"diff", "one.enc", "-"}, in);
    EXPECT_EQ(piped.status, 0) << piped.out << piped.err;
    // Cuts off everything up to and including the first newline. The deletion then lies before the
    // first card of the new side, which gives the position "+0,0" when there is no context.
    in.input = dump.out.substr(dump.out.find('\n') + 1);  // the first card gone
    const Outcome first = kal(w.path(), {"diff", "-U", "0", "one.enc", "-"}, in);
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_EQ(first.out, "--- one.enc\n+++ -\n@@ -1 +0,0 @@\n-" + dump.out.substr(0, dump.out.find('\n') + 1));
    // --layout reads a card file whose extension names none.
    write_file(w.file("deck.txt"), read_file(w.file("ge2.dav")));
    EXPECT_EQ(kal(w.path(), {"diff", "--layout", "dav", "--part", "all", "deck.txt", "one.enc"}).status, 0);
}

// Exit status 2 keeps trouble apart from 1, "the cards differ", so that a script can tell a failed
// comparison from a finished one. Nothing may reach standard output in these cases, not even the
// header lines.
TEST(CliDiff, TroubleIsExitTwoWithAReason) {
    Workspace w;
    w.scrambled("a.enc");
    // 50000 bytes without a newline: more than the 40320 that the message speaks of, so that no
    // line end is found within them.
    write_file(w.file("junk.enc"), std::string(50000, 'x'));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"diff", "a.enc", "missing.enc"}, "kal: Cannot open 'missing.enc': No such file or directory\n"},
        {{"diff", "missing.enc", "a.enc"}, "kal: Cannot open 'missing.enc': No such file or directory\n"},
        {{"diff", "a.enc", "."}, "kal: Cannot read '.': it is a directory\n"},
        {{"diff", "a.enc", "junk.enc"},
         "kal: Cannot read 'junk.enc': it is neither a scrambled project file (no valid key block) nor a card "
         "file (no line end in its first 40320 bytes)\n"},
        {{"diff", "-", "-"}, "kal: Diff: only one side can be standard input (-)\n"},
        {{"diff", "--color=sometimes", "a.enc", "a.enc"}, "kal: Option --color takes auto, always or never"},
        {{"diff", "a.enc"}, "B is required"},
    };
    for (const auto &c : cases) {
        const Outcome run = kal(w.path(), c.args);
        EXPECT_EQ(run.status, 2) << c.args.back();
        EXPECT_EQ(run.out, "") << c.args.back();
        // Holds when standard error begins with the first 20 characters of the expected message,
        // or when the whole message stands anywhere in it. The second form serves texts such as "B
        // is required", which may come after other words.
        EXPECT_EQ(run.err.substr(0, c.message.size()).find(c.message.substr(0, 20)) == 0 ||
                      run.err.find(c.message) != std::string::npos,
                  true)
            << c.args.back() << ": " << run.err;
    }
    // A lost standard output is trouble too, not "different".
    write_file(w.file("b.txt"), "X\n");
    RunOptions full;
    // Every write to this device fails as if the disk were full. The cards do differ, so status 1
    // would mean that the lost output went unnoticed.
    full.stdout_path = "/dev/full";
    const Outcome lost = kal(w.path(), {"diff", "a.enc", "b.txt"}, full);
    EXPECT_EQ(lost.status, 2) << lost.err;
    EXPECT_NE(lost.err.find("Cannot write standard output"), std::string::npos) << lost.err;
}

// Covers the ruler's width and its alignment, first for a card file and then for scrambled ones.
// It is at least 80 columns wide and grows in steps of ten.
TEST(CliDump, RulerAboveTheCardsAlignedWithNumbers) {
    Workspace w;
    write_file(w.file("c.txt"), "AB\n" + std::string(95, 'Z') + "\n");
    // Each number ends above its own column: eight blanks and "10" make ten characters, and the
    // "|" of the ticks is the tenth.
    const std::string numbers = "        10        20        30        40        50        60        70        80";
    const std::string ticks = "----+----|----+----|----+----|----+----|----+----|----+----|----+----|----+----|";
    // Only the card "AB" is shown, so the ruler stays at 80 columns although the second card has
    // 95.
    const Outcome short_cards = kal(w.path(), {"dump", "--ruler", "--records", "1", "c.txt"});
    ASSERT_EQ(short_cards.status, 0) << short_cards.err;
    EXPECT_EQ(short_cards.out, numbers + "\n" + ticks + "\nAB\n");
    // The ruler reaches the longest card shown, and moves with --number.
    const Outcome numbered = kal(w.path(), {"dump", "--ruler", "--number", "c.txt"});
    ASSERT_EQ(numbered.status, 0) << numbered.err;
    // With --number each card has eight characters in front, "     1  ", and both ruler lines move
    // by the same eight. The 95 columns of the second card are rounded up to 100, hence the two
    // more groups of ten.
    EXPECT_EQ(numbered.out, "        " + numbers + "        90       100\n        " + ticks + "----+----|----+----|\n" +
                                "     1  AB\n     2  " + std::string(95, 'Z') + "\n");
    // A card's column 10 sits under the tick of 10 in a scrambled file's dump.
    w.scrambled("s.enc");
    const Outcome scrambled = kal(w.path(), {"dump", "--ruler", "--number", "--records", "2", "s.enc"});
    ASSERT_EQ(scrambled.status, 0) << scrambled.err;
    const std::vector<std::string> lines = kal_test::split_lines(scrambled.out);
    ASSERT_GE(lines.size(), 3u);
    // The card line starts with its number field, at position 0. Eight characters of that field
    // and eight blanks of the ruler put the "10" at index 16.
    EXPECT_EQ(lines[0].find("10"), lines[2].find("     2  ") + 8 + 8);
    // Column 10 of the card is index 9 after the eight characters of the number field.
    EXPECT_EQ(lines[1][8 + 9], '|');

    // In a scrambled file the width also comes from the cards shown only,
    // whichever way round the longest one lies.
    const Outcome packed = kal(w.path(), {"pack", "--force", "--like", "s.enc", "c.txt", "p.enc"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    // A null `out` stands for the long card, which needs the ruler of 100 columns. "1" shows the
    // short card while a longer one follows it, and "2-" the long one alone, so a width taken from
    // the whole file or from its first card fails one of the two.
    const struct {
        const char *records, *out;
    } ranges[] = {
        {"1", "AB\n"},
        {"2-", nullptr},
    };
    for (const auto &r : ranges) {
        const Outcome got = kal(w.path(), {"dump", "--ruler", "--records", r.records, "p.enc"});
        ASSERT_EQ(got.status, 0) << r.records << ": " << got.err;
        EXPECT_EQ(got.out, r.out != nullptr ? numbers + "\n" + ticks + "\n" + r.out
                                            : numbers + "        90       100\n" + ticks + "----+----|----+----|\n" +
                                                  std::string(95, 'Z') + "\n")
            << r.records;
    }
}

// Each case takes two ways to the same cards: import the file and dump the result, or dump the
// card file directly with the same options. The two texts must be equal, so dump of a card file
// can serve as a preview of an import.
TEST(CliDump, ACardFileShowsWhatAnImportStores) {
    Workspace w;
    const struct {
        const char *file;
        std::vector<std::string> options;
        const char *flag1, *flag2;
    } cases[] = {
        {"ge2.dav", {}, "-std", "-dav"},
        {"ge2.dav", {"--part", "all"}, "-w", "-dav"},
        {"deck.lor", {"--part", "all"}, "-w", "-lor"},
        {"deck.zun", {"--part", "area"}, "-p", "-zun"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> import{"import", "-f"};
        import.insert(import.end(), c.options.begin(), c.options.end());
        import.insert(import.end(), {c.file, "imported.enc"});
        // All cases share one Workspace and write the same imported.enc, over the one the case
        // before left there.
        const Outcome imported = kal(w.path(), import);
        ASSERT_EQ(imported.status, 0) << imported.err;
        const Outcome of_import = kal(w.path(), {"dump", "imported.enc"});
        std::vector<std::string> dump{"dump"};
        dump.insert(dump.end(), c.options.begin(), c.options.end());
        dump.push_back(c.file);
        const Outcome of_cards = kal(w.path(), dump);
        ASSERT_EQ(of_cards.status, 0) << c.file << of_cards.err;
        EXPECT_EQ(of_cards.out, of_import.out) << c.file;
        // Two empty dumps would also be equal, so the comparison above counts only together with
        // this.
        EXPECT_FALSE(of_cards.out.empty());
    }
    // The reference cards an import merges appear as well.
    RunOptions with_reference;
    // Set for this one run and not for the plain one after it, so the difference between the two
    // comes from the directory.
    with_reference.env = {"KAL_INSTALL_DIR=" + w.path()};
    const Outcome merged = kal(w.path(), {"dump", "ge2.dav"}, with_reference);
    const Outcome plain = kal(w.path(), {"dump", "ge2.dav"});
    // Only the sizes are compared: the merged dump has to be longer, without saying which cards
    // were added.
    EXPECT_GT(merged.out.size(), plain.out.size());
}

}  // namespace
