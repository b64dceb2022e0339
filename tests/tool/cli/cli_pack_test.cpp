// kal unpack, pack and rekey through the binary: the exact round trip
// `unpack | pack --like` over the sample imports and over files of random
// records (bytes 127 and 128..255 inside cards and at their ends, bytes no
// encode writes, a cut-off record), the lines pack refuses, batches, the
// target rules, and the same cards under another key.
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "kal/format.h"
#include "kal/kal.h"
#include "support/kal_test.h"

namespace {

using kal_cli::kal;
using kal_cli::kal_path;
using kal_cli::Outcome;
using kal_cli::RunOptions;
using kal_cli::spawn;
using kal_cli::Workspace;
using kal_test::decode_file;
using kal_test::file_exists;
using kal_test::read_file;
using kal_test::split_lines;
using kal_test::write_file;

// Run a shell pipeline in `dir`, with $KAL naming the tool.
Outcome shell(const std::string &dir, const std::string &script, const RunOptions &options = {}) {
    return spawn(dir, "sh", {"-c", script, "sh", kal_path()}, options);
}

// A file of the sample import's head and `count` records of random bytes
// (every value 0..255, so 127 and 128..255 inside cards and at their ends),
// then `tail` bytes of a cut-off record.
std::string random_records(const std::string &head_of, unsigned seed, std::size_t count, std::size_t tail) {
    std::string bytes = read_file(head_of).substr(0, KAL_FIRST_RECORD_AT);
    std::mt19937 gen(seed);
    for (std::size_t i = 0; i < count * KAL_RECORD_SIZE + tail; ++i) bytes.push_back(static_cast<char>(gen() % 256));
    // Records whose cards end in 127 and in high bytes after text.
    for (std::size_t r = 0; r + 1 < count; r += 5) {
        const std::size_t at = KAL_FIRST_RECORD_AT + r * KAL_RECORD_SIZE;
        for (std::size_t i = 300; i < KAL_RECORD_SIZE; ++i) bytes[at + i] = static_cast<char>(i % 2 ? 127 : 0xe9);
    }
    return bytes;
}

class CliPack : public ::testing::Test {
protected:
    Workspace w;
};

TEST_F(CliPack, UnpackThenPackLikeGivesEveryFileBackByteForByte) {
    struct Deck {
        const char *name, *source, *layout, *scope;
    };
    std::vector<std::string> files;
    for (const Deck &d : {Deck{"ge2-w.enc", "ge2.dav", "-dav", "-w"}, Deck{"ge2-std.enc", "ge2.dav", "-dav", "-std"},
                          Deck{"lor-w.enc", "deck.lor", "-lor", "-w"}, Deck{"lor-std.enc", "deck.lor", "-lor", "-std"},
                          Deck{"zun-w.enc", "deck.zun", "-zun", "-w"}, Deck{"zun-p.enc", "deck.zun", "-zun", "-p"}}) {
        ASSERT_EQ(kal_imp(d.scope, d.layout, "-de", w.file(d.source).c_str(), w.file(d.name).c_str()), 0);
        files.push_back(d.name);
    }
    write_file(w.file("random.enc"), random_records(w.file("ge2-w.enc"), 1, 40, 0));
    write_file(w.file("random-cut.enc"), random_records(w.file("ge2-w.enc"), 2, 25, 137));
    write_file(w.file("cut.enc"), read_file(w.file("lor-w.enc")) + "\x7f\xff cut off");
    write_file(w.file("head.enc"), read_file(w.file("ge2-w.enc")).substr(0, KAL_FIRST_RECORD_AT));
    files.insert(files.end(), {"random.enc", "random-cut.enc", "cut.enc", "head.enc"});
    for (const std::string &name : files) {
        SCOPED_TRACE(name);
        const Outcome run = shell(w.path(), "\"$1\" unpack " + name + " | \"$1\" pack - again.enc --like " + name +
                                                " --force");
        ASSERT_EQ(run.status, 0) << run.err;
        // Random records decode to control characters as under a wrong key
        // text, and may be said to; the bytes come back all the same.
        const bool random = name.rfind("random", 0) == 0;
        if (!random) {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_TRUE(read_file(w.file("again.enc")) == read_file(w.file(name)));
        // The lines are the cards as the library decodes them, LF after each.
        const Outcome unpacked = kal(w.path(), {"unpack", name});
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        EXPECT_TRUE(unpacked.out == kal_test::lines(decode_file(w.file(name))));
        // Without --like: fresh key material, the same cards; random
        // records hold DEL and control characters, which pack takes only
        // as cards the --like file holds.
        const Outcome fresh = shell(w.path(), "\"$1\" unpack " + name + " | \"$1\" pack - fresh.enc --force");
        if (random) {
            EXPECT_EQ(fresh.status, 1);
            EXPECT_NE(fresh.err.find("kal: Nothing written: "), std::string::npos) << fresh.err;
            continue;
        }
        ASSERT_EQ(fresh.status, 0) << fresh.err;
        EXPECT_NE(read_file(w.file("fresh.enc")).substr(0, KAL_FIRST_RECORD_AT), read_file(w.file(name)).substr(0, KAL_FIRST_RECORD_AT));
        EXPECT_TRUE(kal(w.path(), {"unpack", "fresh.enc"}).out == unpacked.out);
    }
}

TEST_F(CliPack, ChangedLinesChangeOnlyTheirRecords) {
    w.scrambled("a.enc");
    const std::string before = read_file(w.file("a.enc"));
    std::vector<std::string> cards = split_lines(kal(w.path(), {"unpack", "a.enc"}).out);
    ASSERT_GT(cards.size(), 10u);
    cards[4] = "T 4   A CHANGED \xe9 CARD";  // still the T 4 title card the exports read there
    cards.push_back("C AN ADDED CARD");
    write_file(w.file("edited.cards"), kal_test::lines(cards));
    const Outcome run = kal(w.path(), {"pack", "edited.cards", "b.enc", "--like", "a.enc"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string after = read_file(w.file("b.enc"));
    ASSERT_EQ(after.size(), before.size() + KAL_RECORD_SIZE);
    const std::size_t changed = KAL_FIRST_RECORD_AT + 4 * KAL_RECORD_SIZE;
    EXPECT_TRUE(after.substr(0, changed) == before.substr(0, changed));
    EXPECT_TRUE(after.substr(changed + KAL_RECORD_SIZE, before.size() - changed - KAL_RECORD_SIZE) ==
                before.substr(changed + KAL_RECORD_SIZE));
    EXPECT_EQ(decode_file(w.file("b.enc")), cards);
}

TEST_F(CliPack, LineEndsAndTheLastLine) {
    struct Case {
        const char *text;
        std::vector<std::string> cards;
    };
    const std::vector<Case> cases = {
        {"A\r\nB\r\n", {"A", "B"}},    // CR LF line ends
        {"A\nB", {"A", "B"}},          // a last line without its end counts
        {"A\n\nB\n", {"A", "", "B"}},  // an empty line is a blank card
        {"", {}},                      // no lines: the head alone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        RunOptions in;
        in.input = c.text;
        const Outcome run = kal(w.path(), {"pack", "-", "t.enc", "--force"}, in);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(decode_file(w.file("t.enc")), c.cards);
        EXPECT_EQ(read_file(w.file("t.enc")).size(), KAL_FIRST_RECORD_AT + KAL_RECORD_SIZE * c.cards.size());
    }
}

TEST_F(CliPack, LinesNoCardHoldsAreRefusedAndNothingIsWritten) {
    struct Case {
        std::string text;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"OK\nT 1\tX\n", {"kal: Line 2, column 4: a tab (byte 9): a card holds no byte below 32"}},
        {"A\rB\n", {"kal: Line 1, column 2: a carriage return (byte 13): a card holds no byte below 32"}},
        {std::string("AB\0C\n", 5), {"kal: Line 1, column 3: a NUL byte (byte 0): a card holds no byte below 32"}},
        {"OK\n" + std::string(321, 'x'),
         {"kal: Line 2, column 321: over 320 characters: a card holds at most 320; nothing after it is read"}},
        {"\x01\nOK\n" + std::string(400, 'y') + "\n",
         {"kal: Line 1, column 1: a control character (byte 1): a card holds no byte below 32",
          "kal: Line 3, column 321: over 320 characters: a card holds at most 320; nothing after it is read"}},
        // A line longer than a card is not read to its end, nor anything after it.
        {std::string(320, 'x') + "\r\n" + std::string(5000, 'y') + "\nT\tX\n",
         {"kal: Line 2, column 321: over 320 characters: a card holds at most 320; nothing after it is read"}},
        // A tab in the first 320 bytes of a long line is what is said of it.
        {std::string(10, 'x') + "\t" + std::string(1000, 'y'),
         {"kal: Line 1, column 11: a tab (byte 9): a card holds no byte below 32"}},
    };
    write_file(w.file("t.enc"), "the old target");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.messages[0]);
        write_file(w.file("in.cards"), c.text);
        for (const char *target : {"new.enc", "t.enc"}) {
            const Outcome run = kal(w.path(), {"pack", "in.cards", target, "--force"});
            EXPECT_EQ(run.status, 1);
            std::vector<std::string> want = c.messages;
            want.push_back("kal: Nothing written: " + std::to_string(c.messages.size()) +
                           (c.messages.size() == 1 ? " line" : " lines") + " cannot be stored as cards");
            EXPECT_EQ(split_lines(run.err), want);
        }
        EXPECT_FALSE(file_exists(w.file("new.enc")));
        EXPECT_EQ(read_file(w.file("t.enc")), "the old target");
    }
    EXPECT_EQ(w.entries(), (std::vector<std::string>{"M_X.IND", "deck.lor", "deck.zun", "ge2.dav", "in.cards", "t.enc"}));
    // A screenful of problems, then a count of the rest: 25 lines with a tab
    // give 20 lines, "... and 5 more" and the summary.
    std::string tabs;
    for (int i = 0; i < 25; ++i) tabs += "A\tB\n";
    write_file(w.file("in.cards"), tabs);
    const Outcome many = kal(w.path(), {"pack", "in.cards", "new.enc"});
    EXPECT_EQ(many.status, 1);
    const std::vector<std::string> said = split_lines(many.err);
    ASSERT_EQ(said.size(), 22u) << many.err;
    EXPECT_EQ(said[19], "kal: Line 20, column 2: a tab (byte 9): a card holds no byte below 32");
    EXPECT_EQ(said[20], "kal: ... and 5 more lines that cannot be stored");
    EXPECT_EQ(said[21], "kal: Nothing written: 25 lines cannot be stored as cards");
    EXPECT_FALSE(file_exists(w.file("new.enc")));
    // Standard input is bytes too: Ctrl-Z (26) ends nothing, on Windows as well.
    RunOptions in;
    in.input = "A\nB\x1a" "C\nD\n";
    const Outcome piped = kal(w.path(), {"pack", "-", "new.enc"}, in);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(split_lines(piped.err),
              (std::vector<std::string>{"kal: Line 2, column 2: a control character (byte 26): a card holds no byte below 32",
                                        "kal: Nothing written: 1 line cannot be stored as cards"}));
    EXPECT_FALSE(file_exists(w.file("new.enc")));
}

// The opening the exports read by position (the header card, T 1 to T 5)
// and a merge's conflict markers: pack refuses to move a card of the
// opening that the --like file had in place, and any marker line; verify
// names both in a file written anyway.
TEST_F(CliPack, OpeningAndConflictMarkers) {
    w.scrambled("a.enc");
    const std::vector<std::string> cards = split_lines(kal(w.path(), {"unpack", "a.enc"}).out);
    ASSERT_GT(cards.size(), 10u);
    struct Case {
        const char *what;
        std::vector<std::string> cards;
        std::string refusal;  // "" when written
    };
    std::vector<std::string> moved = cards, no_header(cards.begin() + 1, cards.end()), marked = cards, tail = cards;
    moved.insert(moved.begin() + 1, "C INSERTED");
    marked.insert(marked.end(), {"<<<<<<< ours", "C A", "=======", "C B", ">>>>>>> theirs"});
    tail.back() = "C CHANGED";
    const Case cases[] = {
        {"a card after the header card", moved,
         "kal: Nothing written: card 2 is no \"T 1\" title card: the exports read card 2 as the \"T 1\" title card, "
         "as it is in 'a.enc' (--force writes it so)\n"},
        {"the header card removed", no_header, "kal: Nothing written: card 1 is no project header card"},
        {"conflict markers", marked,
         "kal: Line " + std::to_string(cards.size() + 1) + ", column 1: a conflict marker"},
        {"the last card changed", tail, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(w.file("edited.cards"), kal_test::lines(c.cards));
        std::remove(w.file("b.enc").c_str());
        const Outcome run = kal(w.path(), {"pack", "--like", "a.enc", "edited.cards", "b.enc"});
        if (c.refusal.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(kal(w.path(), {"verify", "b.enc"}).status, 0);
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.compare(0, c.refusal.size(), c.refusal), 0) << run.err;
        EXPECT_FALSE(file_exists(w.file("b.enc")));
    }

    // Written anyway (--force), and without --like (a warning): verify fails
    // the file and says which card.
    write_file(w.file("edited.cards"), kal_test::lines(moved));
    const Outcome forced = kal(w.path(), {"pack", "--force", "--like", "a.enc", "edited.cards", "b.enc"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err, "kal: Warning: card 2 is no \"T 1\" title card: the exports read card 2 as the \"T 1\" title card\n");
    const std::string misplaced = "card 3 is the \"T 1\" title card, which the exports read as card 2";
    const Outcome fresh = kal(w.path(), {"pack", "edited.cards", "c.enc"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(fresh.err, "kal: Warning: " + misplaced + "\n");
    const Outcome verify = kal(w.path(), {"verify", "b.enc"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find(misplaced), std::string::npos) << verify.out;
    // A file whose opening never was a project's (the area part) passes.
    ASSERT_EQ(kal(w.path(), {"import", "--part", "area", "ge2.dav", "area.enc"}).status, 0);
    EXPECT_EQ(kal(w.path(), {"verify", "area.enc"}).status, 0);

    // Markers imported from a deck that holds them: verify names them, and
    // unpack | pack --like, which keeps the cards the --like file holds,
    // stays exact.
    write_file(w.file("m.lor"), "H\nT 1\nT 2\nT 3\nT 4\nT 5\n<<<<<<< ours\nB\n=======\n>>>>>>> theirs\n");
    ASSERT_EQ(kal(w.path(), {"import", "m.lor", "m.enc"}).status, 0);
    const Outcome marks = kal(w.path(), {"verify", "m.enc"});
    EXPECT_EQ(marks.status, 1);
    EXPECT_NE(marks.out.find("3 cards are conflict markers of an unresolved merge (first: card 7)"), std::string::npos)
        << marks.out;
    const Outcome round = shell(w.path(), "\"$1\" unpack m.enc | \"$1\" pack --like m.enc - m2.enc");
    EXPECT_EQ(round.status, 0) << round.err;
    EXPECT_TRUE(read_file(w.file("m2.enc")) == read_file(w.file("m.enc")));
}

// Characters no reader would see as written are refused with their line
// and column: DEL and the control characters of Latin-1, a character the
// card's end drops, UTF-8 where the cards are Latin-1, a byte-order mark.
// --encoding utf-8 takes UTF-8 lines and stores their Latin-1 bytes.
TEST_F(CliPack, CharactersTheCardsCannotHold) {
    struct Case {
        const char *what;
        std::string line;
        std::vector<std::string> options;
        std::string problem;  // "" when packed, to `card`
        std::string card = "";
    };
    const Case cases[] = {
        {"a letter of 128..255 at the end", "G 2   CAF\xc9", {}, "Line 1, column 10: byte 201 after the card's last character of 33..126"},
        {"and blanks after it", "G 2   CAF\xc9  ", {}, "Line 1, column 10: byte 201 after"},
        {"inside the card", "G 2   CAF\xc9 BAR", {}, "", "G 2   CAF\xc9 BAR"},
        {"DEL", "G 2\x7fX", {}, "Line 1, column 4: DEL (byte 127): a card holds text"},
        {"DEL at the end", "G 2\x7f", {}, "Line 1, column 4: DEL (byte 127)"},
        {"a control character of Latin-1", "G 2 \x85X", {}, "Line 1, column 5: a control character (byte 133)"},
        {"UTF-8 of a Latin-1 letter", "G 2   JOS\xc3\x89 X", {},
         "Line 1, column 10: \xc3\x89 in UTF-8 (bytes C3 89): the cards are Latin-1, where it is the one byte C9; "
         "convert the text to Latin-1 (iconv -f UTF-8 -t LATIN1)"},
        {"UTF-8 of no Latin-1 letter", "G 2   5 \xe2\x82\xac", {}, "Line 1, column 9: \xe2\x82\xac in UTF-8 (bytes E2 82 AC): the cards are Latin-1, which has no U+20AC"},
        {"a byte-order mark", "\xef\xbb\xbfH", {}, "Line 1, column 1: a byte-order mark (bytes EF BB BF)"},
        {"--encoding utf-8", "G 2   JOS\xc3\x89 X", {"--encoding", "utf-8"}, "", "G 2   JOS\xc9 X"},
        {"--encoding utf-8, a mark", "\xef\xbb\xbfG 2   \xc3\xa9t\xc3\xa9 X", {"--encoding", "utf-8"}, "", "G 2   \xe9t\xe9 X"},
        {"--encoding utf-8, no Latin-1", "G 2   5 \xe2\x82\xac", {"--encoding", "UTF-8"},
         "Line 1, column 9: \xe2\x82\xac (U+20AC) is no character of Latin-1, the cards' code page"},
        {"--encoding utf-8, no UTF-8", "G 2   CAF\xc9 X", {"--encoding", "utf-8"}, "Line 1, column 10: byte C9 is no UTF-8"},
        {"--encoding utf-8, at the end", "G 2   CAF\xc3\x89", {"--encoding", "utf-8"}, "Line 1, column 10: byte 201 after"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(w.file("in.cards"), c.line + "\n");
        std::remove(w.file("out.enc").c_str());
        std::vector<std::string> args = {"pack"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"in.cards", "out.enc"});
        const Outcome run = kal(w.path(), args);
        if (c.problem.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(decode_file(w.file("out.enc")), std::vector<std::string>{c.card});
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.compare(0, 5 + c.problem.size(), "kal: " + c.problem), 0) << run.err;
        EXPECT_NE(run.err.find("kal: Nothing written: 1 line cannot be stored as cards"), std::string::npos) << run.err;
        EXPECT_FALSE(file_exists(w.file("out.enc")));
    }
}

TEST_F(CliPack, TargetRules) {
    w.scrambled("a.enc");
    write_file(w.file("a.cards"), kal(w.path(), {"unpack", "a.enc"}).out);
    write_file(w.file("exists.enc"), "keep me");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"pack", "a.cards", "exists.enc"}, 1, "kal: Target 'exists.enc' already exists; --force replaces it"},
        {{"pack", "a.cards", "a.cards", "--force"}, 1,
         "kal: Source 'a.cards' and target 'a.cards' are the same file; writing the target would destroy the source"},
        {{"pack", "a.enc", "b.enc"}, 1,
         "kal: 'a.enc' is a scrambled project file, not card lines; 'kal unpack' gives its cards"},
        {{"pack", "a.cards"}, 2, "kal: Pack: CARDS and OUT are required (- is standard input or output)"},
        {{"pack", "absent.cards", "b.enc"}, 1, "kal: Cannot open file 'absent.cards': No such file or directory"},
        {{"pack", "a.cards", "b.enc", "--like", "absent.enc"}, 1, "kal: Cannot open file 'absent.enc'"},
        // Card lines are not written under the name of a scrambled project file.
        {{"unpack", "a.enc", "exists.enc"}, 2,
         "kal: Unpack: 'exists.enc' names a scrambled project file, and unpack writes card lines; name the cards "
         "file otherwise (deck.cards), or --force writes them there"},
        {{"unpack", "a.enc", "new.enc"}, 2,
         "kal: Unpack: 'new.enc' names a scrambled project file, and unpack writes card lines; name the cards "
         "file otherwise (deck.cards), or --force writes them there"},
        {{"unpack", "a.enc", "a.cards"}, 1, "kal: Target 'a.cards' already exists; --force replaces it"},
        {{"unpack", "a.enc", "a.enc", "--force"}, 2,
         "kal: Unpack: 'a.enc' is a scrambled project file; cards would replace it. Several files are unpacked "
         "with --output-dir DIR"},
        {{"unpack", "a.cards"}, 1, "kal: Cannot open file 'a.cards'"},
        {{"unpack", "a.enc", "no/such/dir/a.cards"}, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        const Outcome run = kal(w.path(), c.args);
        EXPECT_EQ(run.status, c.status);
        if (!c.message.empty()) {
            EXPECT_EQ(split_lines(run.err).at(0), c.message);
        }
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(read_file(w.file("exists.enc")), "keep me");
    EXPECT_FALSE(file_exists(w.file("new.enc")));
    EXPECT_FALSE(file_exists(w.file("b.enc")));

    // "-" writes standard output, but no scrambled bytes to a terminal.
    const Outcome out = kal(w.path(), {"pack", "a.cards", "-", "--like", "a.enc"});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(out.out == read_file(w.file("a.enc")));
    RunOptions terminal;
    terminal.stdout_terminal = true;
    const Outcome refused = kal(w.path(), {"pack", "a.cards", "-"}, terminal);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Not writing a scrambled project file to a terminal"), std::string::npos);
    // --force over the --like file itself: it is read before it is replaced.
    const Outcome over = kal(w.path(), {"pack", "a.cards", "a.enc", "--like", "a.enc", "--force"});
    ASSERT_EQ(over.status, 0) << over.err;
    EXPECT_TRUE(read_file(w.file("a.enc")) == out.out);
}

TEST_F(CliPack, UnpackBatches) {
    w.scrambled("one.enc");
    w.scrambled("two.enc", "deck.lor", "-lor");
    write_file(w.file("three.bin"), read_file(w.file("one.enc")));
    const Outcome run = kal(w.path(), {"unpack", "one.enc", "two.enc", "three.bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "kal: 3 of 3 files converted\n");
    for (const char *name : {"one", "two", "three"}) {
        EXPECT_TRUE(kal_cli::read_file(w.file(std::string(name) + ".cards")) ==
                    kal_test::lines(decode_file(w.file(std::string(name) + (name[1] == 'h' ? ".bin" : ".enc")))));
    }
    write_file(w.file("broken.enc"), "no scrambled file");
    const Outcome again = kal(w.path(), {"unpack", "one.enc", "two.enc", "broken.enc"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(split_lines(again.err), (std::vector<std::string>{
                                          "kal: Target 'one.cards' already exists; --force replaces it",
                                          "kal: Target 'two.cards' already exists; --force replaces it",
                                          "kal: Cannot open file 'broken.enc'",
                                          "kal: Not a scrambled project file (17 bytes; one has at least 40,320)",
                                          "kal: 0 of 3 files converted, 1 failed, 2 refused (exists; --force replaces)",
                                      }));
    EXPECT_FALSE(file_exists(w.file("broken.cards")));
    const Outcome into = kal(w.path(), {"unpack", "-q", "--output-dir", "out", "one.enc", "two.enc"});
    ASSERT_EQ(into.status, 0) << into.err;
    EXPECT_EQ(into.err, "");
    EXPECT_EQ(read_file(w.file("out/one.cards")), read_file(w.file("one.cards")));
    EXPECT_EQ(read_file(w.file("out/two.cards")), read_file(w.file("two.cards")));
    EXPECT_EQ(kal(w.path(), {"unpack", "--output-dir", "out", "-"}).status, 2);
}

TEST_F(CliPack, UnpackReadsAPipe) {
    w.scrambled("a.enc");
    const Outcome run = shell(w.path(), "cat a.enc | \"$1\" unpack - -");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(kal_cli::tool_text(run.out) == kal_test::lines(decode_file(w.file("a.enc"))));
    const Outcome garbage = shell(w.path(), "echo garbage | \"$1\" unpack -");
    EXPECT_EQ(garbage.status, 1);
    EXPECT_EQ(kal_cli::tool_text(garbage.err), "kal: Cannot read standard input as a scrambled project file\n");
}

class CliRekey : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 gen(7);
        for (int i = 0; i < 400; ++i) key.push_back(static_cast<char>(32 + gen() % 95));
        write_file(w.file("new.key"), key + "\n");
        old_key = KAL_TEST_SOURCE_DIR "/data/kal.key";
        w.scrambled("a.enc");
        write_file(w.file("cut.enc"), random_records(w.file("a.enc"), 3, 20, 55));
    }
    Workspace w;
    std::string key, old_key;
};

TEST_F(CliRekey, TheSameCardsUnderTheOtherKey) {
    for (const char *source : {"a.enc", "cut.enc"}) {
        SCOPED_TRACE(source);
        const Outcome run = kal(w.path(), {"rekey", "--from-key", old_key, "--to-key", "new.key", source, "b.enc", "-f"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find(key.substr(0, 40)), std::string::npos);
        const Outcome before = kal(w.path(), {"unpack", "--key-file", old_key, source});
        const Outcome after = kal(w.path(), {"unpack", "--key-file", "new.key", "b.enc"});
        ASSERT_EQ(after.status, 0) << after.err;
        EXPECT_TRUE(after.out == before.out);
        EXPECT_NE(kal(w.path(), {"unpack", "--key-file", old_key, "b.enc"}).out, before.out);
        // Every one of the 320 characters goes along, high bytes at the end too.
        const Outcome back = kal(w.path(), {"rekey", "--from-key", "new.key", "--to-key", old_key, "b.enc", "c.enc", "-f"});
        ASSERT_EQ(back.status, 0) << back.err;
        const Outcome cards = kal(w.path(), {"unpack", "c.enc"});
        EXPECT_TRUE(cards.out == before.out);
    }
    // The cut-off record is said to be left out.
    // (Its random records decode to control characters: --force rekeys them.)
    const Outcome cut = kal(w.path(), {"rekey", "-f", "--from-key", old_key, "--to-key", "new.key", "cut.enc", "d.enc"});
    EXPECT_NE(cut.err.find("kal: The 55 bytes of a cut-off record at the end of 'cut.enc' were left out\n"),
              std::string::npos) << cut.err;
    EXPECT_EQ(read_file(w.file("d.enc")).size(), KAL_FIRST_RECORD_AT + 20u * KAL_RECORD_SIZE);
}

TEST_F(CliRekey, RefusalsAndUsage) {
    write_file(w.file("exists.enc"), "keep");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"rekey", "--from-key", old_key, "--to-key", "new.key", "a.enc", "exists.enc"}, 1},
        {{"rekey", "--from-key", old_key, "--to-key", "new.key", "a.enc", "a.enc", "-f"}, 1},
        {{"rekey", "--from-key", old_key, "--to-key", "absent.key", "a.enc", "b.enc"}, 1},
        {{"rekey", "--from-key", old_key, "--to-key", "new.key", "a.enc"}, 2},
        {{"rekey", "--to-key", "new.key", "a.enc", "b.enc"}, 2},
    };
    for (const Case &c : cases) {
        const Outcome run = kal(w.path(), c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.find(key.substr(0, 40)), std::string::npos);
    }
    EXPECT_EQ(read_file(w.file("exists.enc")), "keep");
    EXPECT_FALSE(file_exists(w.file("b.enc")));
}

}  // namespace

namespace {

// A file read under another key text than the one it was written with:
// every command that decodes it says so (and goes on), edit refuses to open
// it, rekey refuses to start; a file with one damaged record is no wrong key.
TEST_F(CliRekey, AWrongKeyTextIsSaidAndRefused) {
    const std::string warning = "kal: Warning: 'a.enc' does not decode under the key text of 'new.key': ";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case warned[] = {
        {{"unpack", "a.enc"}, 0},
        {{"diff", "a.enc", "a.enc"}, 0},
        {{"export", "a.enc", "a.lor"}, 0},
        {{"info", "a.enc"}, 0},
        {{"textconv", "a.enc"}, 0},
    };
    for (const Case &c : warned) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = {"--key-file", "new.key"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = kal(w.path(), args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
        // Under the right key text, nothing is said.
        const Outcome right = kal(w.path(), c.args);
        EXPECT_EQ(right.err.find("does not decode"), std::string::npos) << right.err;
    }

    // edit: no editor started, nothing written.
    const std::string before = read_file(w.file("a.enc"));
    RunOptions o;
    o.env = {"EDITOR=touch started"};
    const Outcome edit = kal(w.path(), {"--key-file", "new.key", "edit", "a.enc"}, o);
    EXPECT_EQ(edit.status, 1);
    EXPECT_NE(edit.err.find("kal: Cannot edit 'a.enc': 'a.enc' does not decode under the key text of 'new.key'"),
              std::string::npos) << edit.err;
    EXPECT_FALSE(file_exists(w.file("started")));
    EXPECT_TRUE(read_file(w.file("a.enc")) == before);

    // rekey from the wrong key text: nothing written, and the check the
    // documentation gives cannot pass on garbage.
    const Outcome rekey = kal(w.path(), {"rekey", "--from-key", "new.key", "--to-key", old_key, "a.enc", "b.enc"});
    EXPECT_EQ(rekey.status, 1);
    EXPECT_NE(rekey.err.find("kal: Nothing written: 'a.enc' does not decode under the key text of 'new.key'"),
              std::string::npos) << rekey.err;
    EXPECT_FALSE(file_exists(w.file("b.enc")));

    // One damaged record among good ones is no wrong key text.
    std::string damaged = before;
    damaged[KAL_FIRST_RECORD_AT + 7 * KAL_RECORD_SIZE + 5] ^= 0x15;
    write_file(w.file("d.enc"), damaged);
    EXPECT_EQ(kal(w.path(), {"unpack", "d.enc"}).err.find("does not decode"), std::string::npos);
}

// A site key from the system's entropy: a key text the library reads, mode
// 0600, never the same twice, an existing file kept; rekeying to it as the
// documentation shows.
TEST_F(CliRekey, KeygenMakesASiteKey) {
    const Outcome made = kal(w.path(), {"keygen", "site.key"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string site = read_file(w.file("site.key"));
    EXPECT_EQ(site.size(), 7975u);
    for (const char c : site) ASSERT_TRUE(c >= 32 && c <= 127) << static_cast<int>(c);
    if (!kal_cli::tool_is_windows()) {
        struct stat st;
        ASSERT_EQ(stat(w.file("site.key").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(made.err.find(site.substr(0, 40)), std::string::npos);  // the secret is never shown

    const Outcome again = kal(w.path(), {"keygen", "site.key"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("'site.key' exists; --force replaces it"), std::string::npos) << again.err;
    EXPECT_TRUE(read_file(w.file("site.key")) == site);
    ASSERT_EQ(kal(w.path(), {"keygen", "--force", "site.key"}).status, 0);
    EXPECT_FALSE(read_file(w.file("site.key")) == site);
    EXPECT_EQ(kal(w.path(), {"keygen", "-"}).status, 2);

    ASSERT_EQ(kal(w.path(), {"rekey", "--from-key", old_key, "--to-key", "site.key", "a.enc", "site.enc"}).status, 0);
    const Outcome check = kal(w.path(), {"--key-file", "site.key", "verify", "site.enc"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_TRUE(kal(w.path(), {"--key-file", "site.key", "unpack", "site.enc"}).out ==
                kal(w.path(), {"unpack", "a.enc"}).out);
}

}  // namespace
