// The zun import: the title cards built from lines 1 and 2, the choice of
// the marker kind (G or M) that the contractor block follows, the unit-area
// cards ahead of the first Q card and the two scope endings.
#include <gtest/gtest.h>

#include <cstdlib>

#include "import_fixture.h"

using namespace imp_test;

namespace {

// The ten blanks at the end belong to the field: with the 8 characters in front they put the two
// digits at column 68 and the unit system at 71.
const std::string kTitle = "MOUNTAIN VIEW POWER STATION - COOLING WATER SYSTEM          ";  // 60 columns
// Line 1: title at 8-67, two digits at 68-69, the unit system at 71-76.
const std::string kLine1 = cat("ZP1     ", kTitle, "03 METRIC");
// Line 2: the fields that T 2 and T 5 take, at their zun columns.
const std::string kLine2 = "ZP2 DENVER CO  20261215 VOR      USD    ROCKY MOUNTAIN   2026";

// The title moves from source column 8 to card column 6, so its 60 columns end at 65, ahead of the
// "121" at 69.
const std::string kT1 = at({{0, "T 1"}, {6, kTitle.c_str()}, {69, "121"}});
const std::string kT2 = at({{0, "T 2"}, {6, "03"}, {31, "DENVER CO"}, {66, "20261215"}, {74, "METRIC"}});
const std::string kT5 = at({{0, "T 5"}, {6, "VOR"}, {16, "2026"}, {26, "USD"}, {36, "ROCKY MOUNTAIN"}});

const std::string kHead = deck_of({kLine1, kLine2, "ZP3", "ZP4", "ZP5", "ZP6"});
const Cards kHeadCards = {header_card(), kT1, kT2, "T 3", "T 4", kT5};

TEST(ImpZunHead, TitleCardsFromLinesOneAndTwo) {
    // The length that decides on I-P includes the newline. 70 characters make 71, which is still
    // short enough for I-P; 71 characters make 72, so the field is taken from column 71 on, where
    // only the newline stands, and it comes out blank.
    const std::string l70 = kLine1.substr(0, 70), l71 = kLine1.substr(0, 71);
    // The column numbers in the expected cards hold only for these exact lengths, so an edit that
    // shifts a field stops the test here.
    ASSERT_EQ(kLine1.size(), 77u);
    ASSERT_EQ(kLine2.size(), 61u);
    struct row {
        const char *what;
        std::string deck;
        Cards want;
    } rows[] = {
        {"full lines; lines 3 to 6 never appear", kHead, kHeadCards},
        {"line 1 of 71 with newline: I-P", deck_of({l70, kLine2}),
         {header_card(), kT1, at({{0, "T 2"}, {6, "03"}, {31, "DENVER CO"}, {66, "20261215"}, {74, "I-P"}}), "T 3",
          "T 4", kT5}},
        {"line 1 of 72 with newline: its newline, no I-P", deck_of({l71, kLine2}),
         {header_card(), kT1, at({{0, "T 2"}, {6, "03"}, {31, "DENVER CO"}, {66, "20261215"}}), "T 3", "T 4", kT5}},
        {"short lines: fields stop at the line end", deck_of({"ZP1     SHORT", "ZP2 BOSTON"}),
         {header_card(), at({{0, "T 1"}, {6, "SHORT"}, {69, "121"}}), at({{0, "T 2"}, {31, "BOSTON"}, {74, "I-P"}}),
          "T 3", "T 4", "T 5"}},
        // The line lengths stop at an embedded NUL: line 1 counts 13, so I-P.
        {"a NUL shortens line 1", deck_of({cat(std::string("ZP1     SHORT\0", 14), kLine1.substr(14)), kLine2}),
         {header_card(), at({{0, "T 1"}, {6, "SHORT"}, {69, "121"}}),
          at({{0, "T 2"}, {31, "DENVER CO"}, {66, "20261215"}, {74, "I-P"}}), "T 3", "T 4", kT5}},
        {"line 1 of 8 characters leaves the title blank", deck_of({"ZP1    ", ""}),
         {header_card(), at({{0, "T 1"}, {69, "121"}}), at({{0, "T 2"}, {74, "I-P"}}), "T 3", "T 4", "T 5"}},
        // Past the end a line is 319 blanks: longer than 71, so no I-P.
        {"empty source: the head in full", "", {header_card(), at({{0, "T 1"}, {69, "121"}}), "T 2", "T 3", "T 4", "T 5"}},
    };
    for (const auto &r : rows) EXPECT_CARDS(import_deck("-zun", "-w", r.deck), r.want) << r.what;
}

TEST(ImpZunBody, MarkerKindAndEndings) {
    const Cards cb = contractor_block();
    // These ten cards go in once, directly ahead of the first Q card under "-w"; a later Q does
    // not bring them again.
    Cards units = {at({{0, "U01TITLE"}, {9, "VOR Unit Area"}, {42, "VOR Unit Area"}, {69, "1"}, {72, "1"}, {78, "1"}}),
                   "U02EQUIP", "U03PIPE", "U04CIVIL", "U05STEEL", "U06INSTR", "U07ELEC", "U08INSUL", "U09PAINT",
                   "U10AREA   GRADE 100  100"};
    struct row {
        const char *what;
        const char *scope;
        std::string head;  // lines 3 to 6 of the head
        std::string body;
        std::optional<std::string> reference;
        Cards want;
    } rows[] = {
        {"G before Q: contractor block after the G block", "-std", "", deck_of({"B", "g 1", "M 1", "I 1", "Q 1", "E"}),
         std::nullopt, Cards{"B", "g 1"} << cb << "M 1" << "I 1"},
        {"G only after the first Q: M is the marker", "-w", "", deck_of({"M 1", "I 1", "Q 1", "G 2", "q 2"}),
         std::nullopt, Cards{"M 1"} << cb << "I 1" << units << "Q 1" << "G 2" << "q 2"},
        {"a G head line counts for the choice", "-w", deck_of({"x", "G IN HEAD", "x", "x"}), deck_of({"M 1", "G 1", "W"}),
         std::nullopt, Cards{"M 1", "G 1"} << cb << "W"},
        {"no marker card in the body: no contractor block", "-w", "", deck_of({"B", "I", "E"}), std::nullopt,
         {"B", "I", "E"}},
        {"marker block to the end: no contractor block", "-w", "", deck_of({"B", "M 1", "M 2"}), std::nullopt,
         {"B", "M 1", "M 2"}},
        {"-std stops at Q after writing the contractor block", "-std", "", deck_of({"M 1", "Q 1", "E"}), std::nullopt,
         Cards{"M 1"} << cb},
        {"unit-area cards once, after the contractor block", "-w", "", deck_of({"M 1", "Q 1", "E", "Q 2"}),
         std::nullopt, Cards{"M 1"} << cb << units << "Q 1" << "E" << "Q 2"},
        {"no Q: no unit-area cards", "-w", "", deck_of({"M 1", "E"}), std::nullopt, Cards{"M 1"} << cb << "E"},
        {"reference step takes the only marker card", "-w", "", deck_of({"R", "M 1", "I 1"}), deck_of({"X2 R"}),
         {"R", "X2 R", "M 1", "I 1"}},
        {"marker block begins at the second marker card", "-w", "", deck_of({"M 1", "M 2", "I 1"}), deck_of({"X2 R"}),
         Cards{"X2 R", "M 1", "M 2"} << cb << "I 1"},
    };
    for (const auto &r : rows) {
        const std::string head = r.head.empty() ? kHead : cat(deck_of({kLine1, kLine2}), r.head);
        EXPECT_CARDS(import_deck("-zun", r.scope, cat(head, r.body), r.reference), kHeadCards << r.want) << r.what;
    }
}

#ifndef _WIN32
TEST(ImpZunSource, SourceThatCannotBeReadTwiceFailsTheImport) {
    // The zun import reads its source twice (the marker pass, then the
    // conversion) except under "-p"; the other layouts read it once.  A pipe
    // can be read only once.
    const std::string deck = kal_test::read_file(kal_test::example("deck.zun"));
    // Only zun under "-std" and "-w" needs the marker pass. The "-p" copy starts at the first Q
    // whatever the marker is, so one read is enough.
    struct row {
        const char *layout, *scope;
        bool fails;
    } rows[] = {
        {"-zun", "-std", true}, {"-zun", "-w", true},   {"-zun", "-p", false},
        {"-dav", "-w", false},  {"-lor", "-std", false},
    };
    unsetenv("KAL_INSTALL_DIR");
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.layout) + " " + r.scope);
        kal_test::TempDir dir;
        const std::string fifo = dir.file("deck.fifo"), target = dir.file("a.enc");
        // The older content shows whether a failed import left the target alone.
        kal_test::write_file(target, "older bytes\n");
        // The writer supplies the deck once and then closes its end, so a second pass has nothing
        // left to convert.
        kal_test::FifoWriter writer(fifo, deck, kal_test::FifoWriter::then::close);
        kal_test::MessageCapture msgs;
        const int rc = kal_imp(r.scope, r.layout, "-de", fifo.c_str(), target.c_str());
        if (r.fails) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(msgs.messages(), std::vector<std::string>{"Cannot open file '" + fifo + "'"});
            EXPECT_TRUE(kal_test::read_file(target) == "older bytes\n") << "the target was replaced";
            // The pipe and the old target are the only entries expected, so a temporary left
            // behind would show here.
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.enc", "deck.fifo"}));
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(msgs.messages(), std::vector<std::string>{});
            // A single pass over the pipe must give the same cards as importing the same text
            // through the fixture.
            EXPECT_CARDS(kal_test::decode_file(target), import_deck(r.layout, r.scope, deck));
        }
    }
}
#else
KAL_POSIX_ONLY_TEST(ImpZunSource, SourceThatCannotBeReadTwiceFailsTheImport, "a FIFO fed by a forked writer")
#endif

}  // namespace
