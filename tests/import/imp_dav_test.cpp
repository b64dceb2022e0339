// The dav import: its head ("121" on line 2, the generated T 5 card), the
// order of tests in its body (contractor block, CD/CS drop, Q/SD look-ahead,
// the area part), the "01" rewrites and the U01 rebuild.
#include <gtest/gtest.h>

#include "import_fixture.h"

using namespace imp_test;

namespace {

const std::string kT5 = at({{0, "T 5"}, {6, "VOR Sysytem"}, {36, "U.S."}});
const std::string kHead = deck_of({"PROJECT LINE 1", "T 1   TITLE", "T 2", "T 3", "T 4"});
const Cards kHeadCards = {header_card(), at({{0, "T 1   TITLE"}, {69, "121"}}), "T 2", "T 3", "T 4", kT5};

TEST(ImpDavHead, LineTwoGetsColumn69And121) {
    const std::string l68(68, 'a'), l69(69, 'b'), l100(100, 'c');
    struct row {
        const char *what;
        std::string deck;
        Cards want;
    } rows[] = {
        {"one line: the rest of the head is blank", "ONLY\n",
         {header_card(), after_blanks(69, "121"), "", "", "", kT5}},
        {"empty source", "", {header_card(), after_blanks(69, "121"), "", "", "", kT5}},
        {"short line 2 is padded", deck_of({"H", "abc", "3", "4", "5"}),
         {header_card(), cat("abc", after_blanks(66, "121")), "3", "4", "5", kT5}},
        {"68 characters: the newline becomes a blank", deck_of({"H", l68, "3", "4", "5"}),
         {header_card(), cat(l68, " 121"), "3", "4", "5", kT5}},
        {"69 characters: the newline is overwritten", deck_of({"H", l69, "3", "4", "5"}),
         {header_card(), cat(l69, "121"), "3", "4", "5", kT5}},
        {"long line 2 loses column 69 on", deck_of({"H", l100, "3", "4", "5"}),
         {header_card(), cat(l100.substr(0, 69), "121"), "3", "4", "5", kT5}},
        {"lines 3 to 5 are copied as they come", deck_of({"H", "2", "PC 1", "U01", "CD"}),
         {header_card(), cat("2", after_blanks(68, "121")), "PC 1", "U01", "CD", kT5}},
    };
    for (const auto &r : rows) EXPECT_CARDS(import_deck("-dav", "-w", r.deck), r.want) << r.what;
}

TEST(ImpDavBody, OrderOfTests) {
    const Cards cb = contractor_block();
    struct row {
        const char *what;
        const char *scope;
        std::string body;
        Cards want;
    } rows[] = {
        {"contractor block after the G block; CD/CS dropped", "-std",
         deck_of({"B", "G 1", "G 2", "CD1 OLD", "cs old", "M 1", "CD2 OLD"}),
         Cards{"B", "G 1", "G 2"} << cb << "M 1"},
        {"contractor block before the first U under -std", "-std", deck_of({"G 1", "U01 A", "E"}),
         Cards{"G 1"} << cb},
        {"no G card: no contractor block", "-w", deck_of({"B", "M", "U02", "E"}), {"B", "M", "U02", "E"}},
        {"G block to the end: no contractor block", "-w", deck_of({"B", "G 1", "G 2"}), {"B", "G 1", "G 2"}},
        {"Q followed by SD: both dropped", "-std", deck_of({"Q 1", "SD 1", "B"}), {"B"}},
        {"Q and look-ahead are written as they come", "-std", deck_of({"Q 1", "PC 1", "Q 2", "CD 9", "Q 3", "Q 4"}),
         {"Q 1", "PC 1", "Q 2", "CD 9", "Q 3", "Q 4"}},
        {"Q as the last line", "-std", deck_of({"B", "Q 9"}), {"B", "Q 9"}},
        {"G in the look-ahead starts the G block", "-std", deck_of({"Q", "G 1", "B"}), Cards{"Q", "G 1"} << cb << "B"},
        {"U in the look-ahead does not stop -std", "-std", deck_of({"Q", "U01 A", "PC 5", "U02", "E"}),
         {"Q", "U01 A", "PC 5   01"}},
        {"area part under -w: rewrites on, nothing dropped", "-w",
         deck_of({"B", "U01", "CD A", "CS A", "Q A", "SD A", "Q B"}),
         {"B", at({{0, "U01"}, {72, "01"}}), "CD A", "CS A", "Q A", "SD A  01", "Q B"}},
        {"first G in the area part", "-w", deck_of({"U02", "G 1", "E"}), Cards{"U02", "G 1"} << cb << "E"},
    };
    for (const auto &r : rows)
        EXPECT_CARDS(import_deck("-dav", r.scope, kHead + r.body), kHeadCards << r.want) << r.what;
}

TEST(ImpDavBody, FixedColumnRewrites) {
    struct row {
        std::string line;
        std::string want;
    } rows[] = {
        {"PC", "PC     01"},
        {"pc 12", "pc 12  01"},  // the newline at column 5 becomes a blank
        {"PC 1234", "PC 123401"},  // length 8: "01" lands on the newline and the string end
        {"PC 12345", "PC 123401"},
        {"PD 1234567890", "PD 1234017890"},
        {"SD", "SD    01"},
        {"SD 1234", "SD 12301"},
        {"sd 12345678", "sd 12301678"},
        {"E 1", "E 1"},
        {"PCX", "PCX    01"},
        // An embedded NUL ends the card for every length test: padded from
        // the NUL, or "01" written over it so the card runs on into the bytes
        // read behind it.
        {std::string("PC 1234\0AB", 10), "PC 123401"},
        {std::string("PC 12345\0AB", 11), "PC 123401AB"},
        {std::string("SD\0LOST", 7), "SD    01"},
    };
    // Each card alone, and after a long line: the bytes of an earlier line
    // must never show where a card runs on or is padded.
    const std::string longer = cat("E ", std::string(300, 'x'));
    for (const auto &r : rows) {
        EXPECT_CARDS(import_deck("-dav", "-w", cat(kHead, r.line, "\n")), kHeadCards << r.want) << r.line;
        EXPECT_CARDS(import_deck("-dav", "-w", cat(kHead, longer, "\n", r.line, "\n")),
                     kHeadCards << longer << r.want)
            << "after a long line: " << r.line;
    }
}

TEST(ImpDavU01, RebuiltInEightyColumns) {
    const std::string title = "AMINE CONTACTOR AREA    ";  // 24 columns
    const std::string full = cat("U01TITLE ", title, std::string(21, 'z'), "AB", "yyyy", "CD", "y", "EF");
    ASSERT_EQ(full.size(), 65u);
    struct row {
        const char *what;
        std::string line;  // without its newline
        std::string want;
    } rows[] = {
        {"66 characters: every span", full,
         at({{0, "U01TITLE"}, {9, title.c_str()}, {42, title.c_str()}, {69, "AB"}, {72, "01"}, {75, "CD"},
             {78, "EF"}})},
        {"56 characters: column 54 and a blank", full.substr(0, 55),
         at({{0, "U01TITLE"}, {9, title.c_str()}, {42, title.c_str()}, {69, "A"}, {72, "01"}})},
        {"20 characters: the title so far", full.substr(0, 19),
         at({{0, "U01TITLE"}, {9, "AMINE CONT"}, {42, "AMINE CONT"}, {72, "01"}})},
        {"lower case, short", "u01", at({{0, "u01"}, {72, "01"}})},
        {"only columns 0-8 and the newline", "U01ABCDE", at({{0, "U01ABCDE"}, {72, "01"}})},
        {"long source: columns 65 on are lost", cat(full, std::string(100, 'q')),
         at({{0, "U01TITLE"}, {9, title.c_str()}, {42, title.c_str()}, {69, "AB"}, {72, "01"}, {75, "CD"},
             {78, "EF"}})},
    };
    const std::string longer = cat("E ", std::string(300, 'x'));
    for (const auto &r : rows) {
        EXPECT_CARDS(import_deck("-dav", "-w", cat(kHead, r.line, "\n")), kHeadCards << r.want) << r.what;
        EXPECT_CARDS(import_deck("-dav", "-w", cat(kHead, longer, "\n", r.line, "\n")),
                     kHeadCards << longer << r.want)
            << "after a long line: " << r.what;
    }
}

TEST(ImpDavLongLines, SplitAfter318Characters) {
    // A body line of exactly 318 characters leaves its newline for the next
    // read: an extra blank card.  A longer one continues as its own card.
    std::string l318(318, 'e'), l330(330, 'f');
    l318[0] = 'E';
    l330[0] = 'F';
    EXPECT_CARDS(import_deck("-dav", "-w", cat(kHead, l318, "\n", l330, "\nB\n")),
                 kHeadCards << l318 << "" << l330.substr(0, 318) << l330.substr(318) << "B");
}

}  // namespace
