// `kal lint` through the binary: one small deck per kind of change with the
// line, column and kind it must be reported at, a deck the import keeps as
// written, several files and standard input, --json, and the decks that
// cannot be linted.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "support/kal_test.h"

namespace {

using kal_cli::kal;
using kal_cli::Outcome;
using kal_cli::RunOptions;
using kal_cli::Workspace;
using kal_test::write_file;

// The head of a lor deck as an export writes it: the header card and the
// five title cards.  A body of plain cards after it is imported as written.
const std::string kLorHead =
    "KELTA PROJ DX+ARCH  RLRJIHNVPH                           REPORT           PROJID\n"
    "T 1   TITLE\nT 2\nT 3\nT 4\nT 5\n";
// The head of a dav deck: a first line, then T 1 to T 4, "121" in place.
const std::string kDavHead =
    "FIRST LINE\n"
    "T 1   TITLE                                                          121\n"
    "T 2\nT 3\nT 4\n";

// Runs in a workspace holding the sample decks (and examples/M_X.IND).
Outcome lint(const Workspace &w, const std::vector<std::string> &args, const RunOptions &options = {}) {
    std::vector<std::string> all = {"lint"};
    all.insert(all.end(), args.begin(), args.end());
    return kal(w.path(), all, options);
}

TEST(CliLint, EachKindOfChangeAtItsLineAndColumn) {
    struct Case {
        const char *what;
        std::string name, deck;
        std::vector<std::string> options;
        std::string expected;  // a finding line, or its start
    };
    const std::string long_line = "B" + std::string(405, 'x');
    const std::string line_318 = "B" + std::string(317, 'x');
    const Case cases[] = {
        {"tab", "deck.lor", kLorHead + "B     A\tB\n", {}, "deck.lor:7:8: error: L001 control: a tab is stored as \"i\""},
        {"escape", "deck.lor", kLorHead + "B \x1b\n", {}, "deck.lor:7:3: error: L001 control: an escape is stored as \"{\""},
        {"lone carriage return", "deck.lor", kLorHead + "B\rC\n", {}, "deck.lor:7:2: error: L001 control: a carriage return is stored as \"m\""},
        {"byte 233 at the end", "deck.lor", kLorHead + "B     BASIS\xe9\n", {}, "deck.lor:7:12: error: L002 dropped-at-end:"},
        {"DEL and blanks at the end", "deck.lor", kLorHead + "B\x7f  \n", {}, "deck.lor:7:2: error: L002 dropped-at-end:"},
        {"NUL", "deck.lor", kLorHead + std::string("B  \0REST\n", 9), {}, "deck.lor:7:4: error: L003 nul: a NUL byte ends the card early: the 4 characters"},
        {"406 characters", "deck.lor", kLorHead + long_line + "\n", {}, "deck.lor:7:319: error: L004 split: a card holds at most 318"},
        {"318 characters", "deck.lor", kLorHead + line_318 + "\n", {}, "deck.lor:7:319: error: L004 split: the line has 318 characters"},
        {"126 split of the reference step", "deck.lor", kLorHead + "R" + std::string(200, 'r') + "\n",
         {"--install-dir", "."}, "deck.lor:7:127: error: L004 split: the reference step reads at most 126"},
        {"CD card", "deck.lor", kLorHead + "B\nCD1 01  MINE\nC\n", {}, "deck.lor:8:1: note: L005 dropped: the import drops the deck's own CD"},
        {"Q then SD: the Q", "deck.lor", kLorHead + "Q     QUOTE\nSD    DATA\n", {}, "deck.lor:7:1: note: L005 dropped: a Q card directly followed"},
        {"Q then SD: the SD", "deck.lor", kLorHead + "Q     QUOTE\nSD    DATA\n", {}, "deck.lor:8:1: note: L005 dropped: an SD card"},
        {"contractor block", "deck.lor", kLorHead + "G 1   GENERAL\nM     MATERIAL\n", {}, "deck.lor:8:1: note: L007 inserted: the import inserts its contractor block"},
        {"area part left out", "deck.lor", kLorHead + "B\nU01TITLE AREA\nE\n", {}, "deck.lor:8:1: note: L010 part: the project part ends at the first U card: the import leaves out lines 8 to 9"},
        {"--part area", "deck.lor", kLorHead + "U01TITLE AREA\n", {"--part", "area"}, "deck.lor:1:1: note: L010 part: --part area imports from the first U card on: the import leaves out lines 1 to 6"},
        {"reference card added", "deck.lor", kLorHead + "B\n", {"--install-dir", "."},
         "deck.lor:7:1: note: L008 reference: the import adds the reference card of line 2 of M_X.IND: \"X2    REF INDEX GULF"},
        {"reference card held already", "deck.lor", kLorHead + "X2    REF INDEX GULF                    1.00\nB\n",
         {"--install-dir", "."}, "deck.lor:8:1: warning: L009 reference-again: the import adds the reference card of line 2 of M_X.IND again: the deck already holds it at line 7"},
        {"deck ends in the reference step", "deck.lor", kLorHead, {"--install-dir", "."}, "deck.lor:7:1: note: L007 inserted: the deck ends within the reference cards"},
        {"dav line 1", "deck.dav", kDavHead, {}, "deck.dav:1:1: note: L006 rewritten: the import replaces line 1 by the project header card: \"KELTA"},
        {"dav line 2", "deck.dav", "FIRST\nT 1   TITLE\nT 2\nT 3\nT 4\n", {}, "deck.dav:2:70: note: L006 rewritten: the import puts \"121\""},
        {"dav T 5", "deck.dav", kDavHead, {}, "deck.dav:6:1: note: L007 inserted: the import adds a T 5 title card"},
        {"dav PC", "deck.dav", kDavHead + "PC 12     PIPE\n", {}, "deck.dav:6:1: note: L006 rewritten: the import rewrites the card: columns 8-9 of a PC card get \"01\": \"PC 12  01 PIPE\""},
        {"dav SD", "deck.dav", kDavHead + "SD 9      STEEL\n", {}, "deck.dav:6:1: note: L006 rewritten: the import rewrites the card: columns 7-8 of an SD card get \"01\""},
        {"dav U01", "deck.dav", kDavHead + "U01TITLE AREA\n", {"--part", "all"}, "deck.dav:6:1: note: L006 rewritten: the import rewrites the card: the U01 card is rebuilt"},
        {"zun head", "deck.zun", "ZP1     TITLE\nZP2\nZP3\nZP4\nZP5\nZP6\n", {}, "deck.zun:3:1: note: L005 dropped: lines 3 to 6 of a zun deck"},
        {"zun unit-area cards", "deck.zun", "ZP1\nZP2\nZP3\nZP4\nZP5\nZP6\nQ     AREA\n", {"--part", "all"},
         "deck.zun:7:1: note: L007 inserted: the import inserts its ten unit-area cards"},
        {"layout against the extension", "deck.dav", kLorHead, {"--layout", "lor"}, "deck.dav: error: L011 layout: the file name names the dav layout"},
        {"layout against the content", "deck.lor", "ZP1\nZP2\n", {}, "deck.lor:1:1: error: L011 layout: the deck looks like the zun layout"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        write_file(w.file("M_X.IND"), kal_test::read_file(kal_test::example("M_X.IND")));
        write_file(w.file(c.name), c.deck);
        // Every kind is a change; the exit status by severity is below.
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--fail-on", "note", c.name});
        const Outcome o = lint(w, args);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(("\n" + o.out).find("\n" + c.expected), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("unexplained"), std::string::npos) << o.out;
        EXPECT_EQ(o.err, "");
    }
}

TEST(CliLint, ADeckTheImportKeepsIsClean) {
    Workspace w;
    write_file(w.file("clean.lor"), kLorHead + "B     BASIS\r\nC     CURRENCY   \n\nP\n");
    const Outcome o = lint(w, {"clean.lor"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out, "clean.lor: the import keeps the deck as written; 10 lines in, 10 cards out "
                     "(lor layout, project part, no reference cards)\n");
    EXPECT_EQ(o.err, "");
    // -q keeps only the findings, of which there are none.
    EXPECT_EQ(lint(w, {"-q", "clean.lor"}).out, "");

    // A deck exported with the contractor block where the import puts its
    // own: dropped and inserted again, the same cards.
    write_file(w.file("block.lor"), kLorHead + "G 1   GENERAL\n"
                                               "CD1 01  PRIME CONTRACTOR\nCD2 01\nCD3 01\n"
                                               "CS ENG   1         1 1     1                           NO TITLE\n"
                                               "CS PURCH 1                          1     1     1     1     1     1     1     1\n"
                                               "CS INSTL 1                          1     1     1     1     1     1     1     1\n"
                                               "M     MATERIAL\n");
    const Outcome block = lint(w, {"block.lor"});
    EXPECT_EQ(block.status, 0) << block.out;
}

// The exit status follows the severity of what is reported: an ordinary
// deck, which holds only the rewrites the import always makes, passes a CI
// job by default; --fail-on, --select and --ignore set the gate.
TEST(CliLint, ExitStatusBySeverityAndChosenKinds) {
    struct Case {
        const char *what;
        std::string deck;  // deck.lor
        std::vector<std::string> options;
        int status;
        std::vector<std::string> shown, hidden;  // codes printed, codes not printed
    };
    const std::string notes = kLorHead + "G 1   GENERAL\nM     MATERIAL\n";  // L007 inserted
    const std::string tab = kLorHead + "B\tX\n";                               // L001 control
    const std::string both = kLorHead + "G 1   GENERAL\nB\tX\n";
    const std::string again = kLorHead + "X2    REF INDEX GULF                    1.00\nB\n";  // L009 with --install-dir
    const Case cases[] = {
        {"notes only pass by default", notes, {}, 0, {"L007"}, {}},
        {"an error fails", tab, {}, 1, {"L001"}, {}},
        {"a warning fails by default", again, {"--install-dir", "."}, 1, {"L009"}, {}},
        {"a warning passes --fail-on error", again, {"--install-dir", ".", "--fail-on", "error"}, 0, {"L009"}, {}},
        {"notes fail --fail-on note", notes, {"--fail-on", "note"}, 1, {"L007"}, {}},
        {"an error passes --fail-on none", tab, {"--fail-on", "NONE"}, 0, {"L001"}, {}},
        {"--ignore by code", both, {"--ignore", "L001"}, 0, {"L007"}, {"L001"}},
        {"--ignore by name", both, {"--ignore", "control"}, 0, {"L007"}, {"L001"}},
        {"--select one kind", both, {"--select", "l007"}, 0, {"L007"}, {"L001"}},
        {"--select a list", both, {"--select", "L007,L001"}, 1, {"L007", "L001"}, {}},
        {"--select repeated", both, {"--select", "L007", "--select", "control"}, 1, {"L007", "L001"}, {}},
        {"--ignore wins over --select", both, {"--select", "L001,L007", "--ignore", "L001"}, 0, {"L007"}, {"L001"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        write_file(w.file("M_X.IND"), kal_test::read_file(kal_test::example("M_X.IND")));
        write_file(w.file("deck.lor"), c.deck);
        std::vector<std::string> args = c.options;
        args.push_back("deck.lor");
        const Outcome o = lint(w, args);
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        for (const std::string &code : c.shown) EXPECT_NE(o.out.find(" " + code + " "), std::string::npos) << o.out;
        for (const std::string &code : c.hidden) EXPECT_EQ(o.out.find(code), std::string::npos) << o.out;
        EXPECT_EQ(o.err, "");
    }

    // The sample decks are ordinary decks.
    Workspace w;
    for (const char *deck : {"ge2.dav", "deck.lor", "deck.zun"}) {
        SCOPED_TRACE(deck);
        write_file(w.file(deck), kal_test::read_file(kal_test::example(deck)));
        const Outcome o = lint(w, {deck});
        EXPECT_EQ(o.status, 0) << o.out;
    }
    const Outcome ge2 = lint(w, {"ge2.dav"});
    EXPECT_NE(ge2.out.find("ge2.dav: 12 changes: 12 notes (4 L005 dropped, 5 L006 rewritten, 2 L007 inserted, 1 L010 part); "),
              std::string::npos)
        << ge2.out;

    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--select", "L999", "ge2.dav"}, {"--ignore", "control,tabs", "ge2.dav"},
          {"--fail-on", "fatal", "ge2.dav"}, {"--json", "--format", "sarif", "ge2.dav"}}) {
        const Outcome o = lint(w, bad);
        EXPECT_EQ(o.status, 2) << bad[1];
        EXPECT_NE(o.err, "") << bad[1];
        EXPECT_EQ(o.out, "") << bad[1];
    }
    EXPECT_NE(lint(w, {"--select", "L999", "ge2.dav"}).err.find("no kind of finding is called 'L999'"), std::string::npos);
}

// A large deck whose findings are mostly one rewrite prints the first few
// of each and one line for the rest; --all prints each.
TEST(CliLint, RepeatedFindingsAreFolded) {
    Workspace w;
    std::string deck = kDavHead;
    for (int i = 0; i < 500; ++i) deck += "PC 12     PIPE\nB\n";
    deck += "SD 9      STEEL\n";
    write_file(w.file("big.dav"), deck);
    const Outcome o = lint(w, {"big.dav"});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> lines = kal_test::split_lines(o.out);
    // Line 1, T 5, ten PC cards, the fold, the SD card, the summary.
    ASSERT_EQ(lines.size(), 15u) << o.out;
    EXPECT_EQ(lines[12], "big.dav:26:1: note: L006 rewritten: 490 more alike from here to line 1004 (--all prints each): "
                         "the import rewrites the card: columns 8-9 of a PC card get \"01\"");
    EXPECT_EQ(lines[13].substr(0, 23), "big.dav:1006:1: note: L");
    EXPECT_NE(lines[14].find("503 changes: 503 notes (502 L006 rewritten, 1 L007 inserted)"), std::string::npos) << lines[14];

    const Outcome all = lint(w, {"--all", "big.dav"});
    EXPECT_EQ(kal_test::split_lines(all.out).size(), 504u);
    // JSON and SARIF hold every finding.
    const Outcome json = lint(w, {"--json", "big.dav"});
    EXPECT_NE(json.out.find("\"findings\": 503"), std::string::npos);
}

// SARIF for code-scanning tools: one log for all the decks, every kind a
// rule with its default level, each finding a result at its line and column
// in the file as a relative URI, a deck that could not be linted a failed
// invocation.  Read back with Python's json module.
TEST(CliLint, SarifLogForCodeScanning) {
    Workspace w;
    write_file(w.file("a b.lor"), kLorHead + "B\tX\nG 1\nM\n");
    write_file(w.file("c.lor"), kLorHead);
    write_file(w.file("d.dav"), kLorHead);
    const Outcome o = lint(w, {"--format", "sarif", "--layout", "lor", "a b.lor", "c.lor", "d.dav"});
    EXPECT_EQ(o.status, 1) << o.err;
    write_file(w.file("log.sarif"), o.out);
    const char *check = R"(
import json, sys
log = json.load(open(sys.argv[1]))
assert log["version"] == "2.1.0", log["version"]
run, = log["runs"]
rules = run["tool"]["driver"]["rules"]
assert [r["id"] for r in rules] == ["L%03d" % i for i in range(1, len(rules) + 1)], rules
levels = {r["id"]: r["defaultConfiguration"]["level"] for r in rules}
assert levels["L001"] == "error" and levels["L007"] == "note" and levels["L009"] == "warning", levels
assert run["invocations"][0]["executionSuccessful"] is True
got = []
for r in run["results"]:
    assert rules[r["ruleIndex"]]["id"] == r["ruleId"]
    loc = r["locations"][0]["physicalLocation"]
    region = loc.get("region", {})
    got.append((r["ruleId"], r["level"], loc["artifactLocation"]["uri"], region.get("startLine"), region.get("startColumn")))
want = [("L001", "error", "a%20b.lor", 7, 2), ("L007", "note", "a%20b.lor", 9, 1), ("L011", "error", "d.dav", None, None)]
assert got == want, got
print("ok")
)";
    const Outcome read = kal_cli::spawn(w.path(), "python3", {"-c", check, "log.sarif"});
    EXPECT_EQ(read.out, "ok\n") << read.err << o.out;

    // A deck that cannot be linted: the run is not successful, and says why.
    const Outcome missing = lint(w, {"--format", "sarif", "missing.lor"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.out.find("\"executionSuccessful\": false"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("Cannot open 'missing.lor': no such file"), std::string::npos) << missing.out;
}

TEST(CliLint, ExportedDecksShowWhatAnotherImportWouldChange) {
    Workspace w;
    write_file(w.file("M_X.IND"), kal_test::read_file(kal_test::example("M_X.IND")));
    ASSERT_EQ(kal(w.path(), {"--install-dir", ".", "import", "--part", "all", "deck.lor", "cycle.enc"}).status, 0);
    ASSERT_EQ(kal(w.path(), {"export", "--part", "all", "cycle.enc", "cycle.lor"}).status, 0);
    const Outcome o = lint(w, {"--install-dir", ".", "--part", "all", "cycle.lor"});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    // Only the reference cards merged a second time.
    std::size_t again = 0, lines = 0;
    for (const std::string &line : kal_test::split_lines(o.out)) {
        ++lines;
        again += line.find(": warning: L009 reference-again: ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(again, 4u) << o.out;
    EXPECT_EQ(lines, 5u) << o.out;
}

TEST(CliLint, SeveralDecksAndStandardInput) {
    Workspace w;
    write_file(w.file("a.lor"), kLorHead + "B\tX\n");
    write_file(w.file("b.lor"), kLorHead + "B\n");
    const Outcome o = lint(w, {"a.lor", "b.lor"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "a.lor:7:2: error: L001 control: a tab is stored as \"i\"\n"
                     "a.lor: 1 change: 1 error (1 L001 control); 7 lines in, 7 cards out (lor layout, project part, no reference cards)\n"
                     "b.lor: the import keeps the deck as written; 7 lines in, 7 cards out (lor layout, project part, "
                     "no reference cards)\n");

    RunOptions in;
    in.input = kLorHead + "B\tX\n";
    const Outcome piped = lint(w, {"--layout", "lor", "-"}, in);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out.substr(0, 54), "-:7:2: error: L001 control: a tab is stored as \"i\"\n-: ");
    // zun reads its source twice: standard input is kept for the import.
    in.input = "ZP1\nZP2\nZP3\nZP4\nZP5\nZP6\nB\tX\n";
    const Outcome zun = lint(w, {"--layout", "zun", "-"}, in);
    EXPECT_EQ(zun.status, 1) << zun.err;
    EXPECT_NE(zun.out.find("-:7:2: error: L001 control"), std::string::npos) << zun.out;
    EXPECT_EQ(zun.out.find("unexplained"), std::string::npos) << zun.out;
}

TEST(CliLint, JsonHasOneObjectPerFile) {
    Workspace w;
    write_file(w.file("a.lor"), kLorHead + "B\tX\n");
    const Outcome o = lint(w, {"--json", "a.lor", "missing.lor"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out,
              "[\n"
              "  {\"file\": \"a.lor\", \"layout\": \"lor\", \"part\": \"project\", \"reference\": null, "
              "\"changed\": true, \"findings\": [{\"line\": 7, \"column\": 2, \"code\": \"L001\", \"severity\": \"error\", \"kind\": \"control\", "
              "\"message\": \"a tab is stored as \\\"i\\\"\", \"becomes\": \"i\", \"card\": 7}], "
              "\"summary\": {\"lines\": 7, \"cards\": 7, \"findings\": 1, \"kinds\": {\"control\": 1}}},\n"
              "  {\"file\": \"missing.lor\", \"error\": \"Cannot open 'missing.lor': no such file\"}\n"
              "]\n");
    EXPECT_EQ(o.err, "kal: Cannot open 'missing.lor': no such file\n");

    // A finding about a dropped card becomes "", one about the deck as a
    // whole has line 0, a card-less one a null card.
    write_file(w.file("b.dav"), kLorHead + "CD1\n");
    const Outcome b = lint(w, {"--json", "--layout", "lor", "b.dav"});
    EXPECT_NE(b.out.find("{\"line\": 0, \"column\": 0, \"code\": \"L011\", \"severity\": \"error\", \"kind\": \"layout\""), std::string::npos) << b.out;
    EXPECT_NE(b.out.find("\"code\": \"L005\", \"severity\": \"note\", \"kind\": \"dropped\", \"message\": \"the import drops the deck's own CD cards from the "
                         "project part; it writes its standard contractor block instead\", \"becomes\": \"\", "
                         "\"card\": null}"),
              std::string::npos)
        << b.out;
}

TEST(CliLint, DecksThatCannotBeLinted) {
    Workspace w;
    write_file(w.file("good.lor"), kLorHead);
    const Outcome missing = lint(w, {"missing.lor", "good.lor"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "kal: Cannot open 'missing.lor': no such file\n");
    EXPECT_NE(missing.out.find("good.lor: the import keeps the deck as written"), std::string::npos) << missing.out;

    const std::string enc = w.scrambled("a.enc");
    const Outcome scrambled = lint(w, {"a.enc"});
    EXPECT_EQ(scrambled.status, 2);
    EXPECT_EQ(scrambled.err, "kal: 'a.enc' is a scrambled project file, not a card file; 'kal export' converts it to cards\n");

    const Outcome directory = lint(w, {"."});
    EXPECT_EQ(directory.status, 2);
    EXPECT_EQ(directory.err, "kal: Cannot lint '.': it is a directory\n");

    const Outcome twice = lint(w, {"-", "-"});
    EXPECT_EQ(twice.status, 2);

    const Outcome none = lint(w, {});
    EXPECT_EQ(none.status, 2);

    const Outcome help = lint(w, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Example: kal lint"), std::string::npos);
}

}  // namespace

namespace pinned {

// Decks with findings of every kind, each linted in every layout and part,
// with and without reference cards, as text (--all), as JSON and (all of
// them in one log) as SARIF: the whole output and the exit status, held
// against tests/tool/cli/lint_pinned.txt.  KAL_LINT_PINNED_WRITE=PATH
// writes what the tool gives to PATH instead (to renew the file after a
// change of the output that is meant).
struct Deck {
    const char *name;  // without extension: the layout's is added
    std::string bytes;
    const char *own_layout = nullptr;  // linted in this layout alone, if set
};

std::vector<Deck> decks() {
    std::string repeated = kDavHead;
    for (int i = 0; i < 14; ++i) repeated += "PC 12     PIPE\tX\n";
    return {
        {"clean", kLorHead + "B     BASIS\r\nC     CURRENCY   \n\nP\n"},
        {"bytes", kLorHead + "B     A\tB\nB \x1b\nB\rC\nB     BASIS\xe9\nB\x7f  \n" + std::string("B  \0REST\nB\0\n", 13) +
                      "B\x01\x02 \x1f\x7f\xff\n"},
        {"long", kLorHead + "B" + std::string(405, 'x') + "\nB" + std::string(317, 'y') + "\nR" + std::string(200, 'r') +
                     "\nX2" + std::string(316, 'z') + "  \nB" + std::string(900, 'w') + "\n"},
        {"project", kLorHead + "B\nG 1   GENERAL\nCD1 01  MINE\nCS X\nQ     QUOTE\nSD    DATA\nM     MATERIAL\nQ  2\nG 2\n"
                               "PC 12     PIPE\nPD\nSD 9      STEEL\nU01TITLE AREA\nE\nU02\nQ 3\nsd\nU01\n"},
        {"block", kLorHead + "G 1   GENERAL\nCD1 01  PRIME CONTRACTOR\nCD2 01\nCD3 01\n"
                             "CS ENG   1         1 1     1                           NO TITLE\n"
                             "CS PURCH 1                          1     1     1     1     1     1     1     1\n"
                             "CS INSTL 1                          1     1     1     1     1     1     1     1\n"
                             "M     MATERIAL\n"},
        {"reference", kLorHead + "R 1\nA 2\nX1\nX2    REF INDEX GULF                    1.00\nX3 9\nB\n"},
        {"dav", kDavHead + "PC 12     PIPE\nPD 7\nSD 9      STEEL\nU01TITLE AREA             IN 12 34 56\nU02\nu01x\n"},
        {"davshort", "FIRST\nT 1   TITLE\nT 2\n"},
        {"zun", "ZP1     TITLE OF THE PROJECT                                  AB CDEFGH\n"
                "ZP2 SHORTNAME  SECOND   ONE     TWO THREE FOUR FIVE SIX SEVEN EIGHT NINE TEN\n"
                "ZP3\nZP4\nZP5\nZP6\nB\nG 1\nG 2\nM 1\nQ     AREA\nE\nQ 2\n"},
        {"zunm", "ZP1\nZP2\nZP3\nM 1\nM 2\nB\nQ 1\nE\n"},
        {"empty", ""},
        {"one", "X"},
        {"noend", kLorHead + "B\nC"},
        {"repeated", repeated},
        {"sample", kal_test::read_file(kal_test::example("deck.lor")), "lor"},
        {"ge2", kal_test::read_file(kal_test::example("ge2.dav")), "dav"},
        {"samplezun", kal_test::read_file(kal_test::example("deck.zun")), "zun"},
    };
}

std::string normalized(const std::string &out) {
    std::string s;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) s += out[i];
    return s;
}

}  // namespace pinned

TEST(CliLint, OutputsArePinned) {
    // The outputs name the reference file with the POSIX separator (and the
    // hundreds of runs would take long under Wine).
    KAL_CLI_POSIX_ONLY("the pinned outputs are those of the POSIX tool");
    Workspace w;
    write_file(w.file("M_X.IND"), kal_test::read_file(kal_test::example("M_X.IND")));
    std::string got;
    const auto run = [&](const std::vector<std::string> &args) {
        const Outcome o = lint(w, args);
        got += "=== lint";
        for (const std::string &a : args) got += " " + a;
        got += "\n--- exit " + std::to_string(o.status) + "\n" + pinned::normalized(o.out);
    };
    for (const pinned::Deck &d : pinned::decks()) {
        for (const char *layout : {"dav", "lor", "zun"}) {
            const std::string file = std::string(d.name) + "." + layout;
            write_file(w.file(file), d.bytes);
            // The sample decks in their own layout alone.
            if (d.own_layout != nullptr && std::string(layout) != d.own_layout) continue;
            for (const char *part : {"project", "all", "area"}) {
                for (const bool reference : {false, true}) {
                    std::vector<std::string> args;
                    if (reference) args = {"--install-dir", "."};
                    args.insert(args.end(), {"--part", part, "--fail-on", "note"});
                    std::vector<std::string> text = args;
                    text.insert(text.end(), {"--all", file});
                    run(text);
                    // JSON adds the cards and what each finding's text becomes.
                    if (reference == (std::string(part) == "all")) {
                        args.insert(args.end(), {"--json", file});
                        run(args);
                    }
                }
            }
        }
        // The layout the name gives, contradicted, and the default output.
        run({"--layout", "zun", std::string(d.name) + ".lor"});
        run({std::string(d.name) + ".dav"});
    }
    run({"--install-dir", ".", "--part", "all", "--format", "sarif", "bytes.lor", "project.dav", "zun.zun",
         "reference.lor", "empty.zun", "long.lor"});

    const std::string pin = std::string(KAL_TEST_SOURCE_DIR) + "/tests/tool/cli/lint_pinned.txt";
    if (const char *to = std::getenv("KAL_LINT_PINNED_WRITE")) {
        write_file(to, got);
        GTEST_SKIP() << "wrote " << to;
    }
    const std::string want = kal_test::read_file(pin);
    if (got == want) return;
    // The first run that differs, whole.
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    // Both agree up to `at`, so the run it falls in starts at the same byte.
    const std::size_t begin = want.rfind("=== lint", at) == std::string::npos ? 0 : want.rfind("=== lint", at);
    ADD_FAILURE() << "lint's output differs from " << pin << " from byte " << at << ":\n--- pinned\n"
                  << want.substr(begin, want.find("=== lint", at) - begin) << "--- now\n"
                  << got.substr(begin, got.find("=== lint", at) - begin);
}
