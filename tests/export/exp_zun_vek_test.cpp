// The zun and vek card-file exports: the ZP1 and ZP2 builders over their
// field maps, the selection by kind and part with the vek blanking, and
// whole files per layout and scope, including files too short for the head.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "export/export.h"
#include "export_fixture.h"
#include "support/kal_test.h"

using export_fixture::blank_with;
using export_fixture::card;
using export_fixture::export_text;
using export_fixture::write_scrambled;
using export_fixture::zp1;
using export_fixture::zp2;
using export_fixture::kT1;
using export_fixture::kT2;
using export_fixture::kT5;
using export_fixture::kI2;
using export_fixture::kW1;
using kal_test::lines;
using kal_test::TempDir;

namespace {

// Substring that is empty past the end, as a field of a short card reads.
std::string sub(const std::string &s, std::size_t at, std::size_t n) { return at < s.size() ? s.substr(at, n) : ""; }

// ZP1 is 78 columns: T 1 offsets 6-65 go to 8-67, T 2 offsets 6-7 to 68-69 and T 2 offsets 74-79
// to 71-76. When T 2 has nothing at offset 74, "I-P" fills 71-73 instead.
TEST(BuildZp1, FieldMapAndIpRule) {
    const std::string t1_100 = card("T 1", 100), t2_76 = card("T 2", 76), t2_80 = card("T 2", 80);
    struct row {
        const char *what;
        std::string t1, t2, want;
    };
    // The lengths sit on both sides of the "I-P" limit. With 74 characters the last offset is 73,
    // so "I-P" appears; with 75 the single character at offset 74 is enough to suppress it, and
    // the rest of that field stays blank.
    const row rows[] = {
        {"T 2 of 74: I-P", card("T 1", 40), card("T 2", 74),
         blank_with(78, {{0, "ZP1"}, {8, sub(card("T 1", 40), 6, 60)}, {68, sub(card("T 2", 74), 6, 2)}, {71, "I-P"}})},
        {"T 2 of 75: one character, no I-P", "T 1", card("T 2", 75),
         blank_with(78, {{0, "ZP1"}, {68, sub(card("T 2", 75), 6, 2)}, {71, sub(card("T 2", 75), 74, 6)}})},
        {"T 2 of 76: 74-75 at 71-72", "T 1", t2_76,
         blank_with(78, {{0, "ZP1"}, {68, t2_76.substr(6, 2)}, {71, t2_76.substr(74, 2)}})},
        {"T 2 of 80: all six", "T 1", t2_80,
         blank_with(78, {{0, "ZP1"}, {68, t2_80.substr(6, 2)}, {71, t2_80.substr(74, 6)}})},
        {"T 1 of 6, T 2 of 7", card("T 1", 6), card("T 2", 7),
         blank_with(78, {{0, "ZP1"}, {68, card("T 2", 7).substr(6, 1)}, {71, "I-P"}})},
        {"T 1 of 100: only 6-65", t1_100, "",
         blank_with(78, {{0, "ZP1"}, {8, t1_100.substr(6, 60)}, {71, "I-P"}})},
        {"both empty", "", "", blank_with(78, {{0, "ZP1"}, {71, "I-P"}})},
    };
    // The builder ends its card in a newline, which the 78 expected columns leave out.
    for (const auto &r : rows) EXPECT_EQ(zp1(r.t1, r.t2), r.want + "\n") << r.what;
}

// ZP2 is 61 columns and does not keep the order of T 5: its offsets 16-19 go last, to 57-60,
// behind 26-31 at 33-38 and 36-51 at 40-55.
TEST(BuildZp2, FieldMap) {
    const std::string t2 = card("T 2", 80), t5_20 = card("T 5", 20), t5_60 = card("T 5", 60);
    const std::string t2_40 = card("T 2", 40);
    struct row {
        const char *what;
        std::string t2, t5, want;
    };
    // A field cut by the end of its card is copied as far as it goes. T 5 of 20 just completes
    // offsets 16-19 and leaves the two later fields blank; T 2 of 40 gives nine characters, 31-39,
    // at columns 4-12, with 13-14 blank.
    const row rows[] = {
        {"T 5 of 20: 24-31 and 57-60 only", "", t5_20,
         blank_with(61, {{0, "ZP2"}, {24, t5_20.substr(6, 8)}, {57, t5_20.substr(16, 4)}})},
        {"full cards", t2, t5_60,
         blank_with(61, {{0, "ZP2"},
                         {4, t2.substr(31, 11)},
                         {15, t2.substr(66, 8)},
                         {24, t5_60.substr(6, 8)},
                         {33, t5_60.substr(26, 6)},
                         {40, t5_60.substr(36, 16)},
                         {57, t5_60.substr(16, 4)}})},
        {"T 2 of 40: part of 31-41, nothing from 66", t2_40, "",
         blank_with(61, {{0, "ZP2"}, {4, t2_40.substr(31)}})},
        {"both empty", "", "", blank_with(61, {{0, "ZP2"}})},
    };
    for (const auto &r : rows) EXPECT_EQ(zp2(r.t2, r.t5), r.want + "\n") << r.what;
}

// The selection answers whether to keep a card, may blank columns of it in place, and carries the
// current part in `in_area`, which a U card sets and no other card here changes.
TEST(ZunVekSelect, ByKindLayoutAndPart) {
    const std::string i2_80 = card("I 2", 80), i2_70 = card("I 2", 70), i2_lower = card("i 2", 80);
    const std::string i2_78 = card("I 2", 78), w1_15 = card("W1", 15), w1_30 = card("w1", 30);
    // Blanks only columns the card really has, so the length never grows: an I 2 card of 78 loses
    // just offset 77, one of 70 stays as it is, and a W1 card of 15 loses offsets 9-14.
    auto blanked = [](std::string s, std::size_t at, std::size_t n) {
        for (std::size_t i = at; i < at + n && i < s.size(); ++i) s[i] = ' ';
        return s;
    };
    // Layout 1 is zun and 2 is vek, translated by zun_vek_of. `after` counts only where `keep` is
    // true.
    struct row {
        std::string card;
        int layout;
        bool in_area;
        bool keep;
        std::string after;  // the card as kept
        bool in_area_after;
    };
    // The same card can fare differently by part: the 80-character I 2 card is dropped by zun and
    // blanked by vek in the project part, yet passes untouched in the area part. An empty card is
    // dropped by vek in the project part but kept in the area part.
    const row rows[] = {
        // Never written, in either part.
        {"X4 A", 1, false, false, "", false},
        {"x1 A", 2, false, false, "", false},
        {"X4 AREA", 2, true, false, "", true},
        // A U card begins the area part and is dropped.
        {"U01 AREA", 1, false, false, "", true},
        {"u", 2, true, false, "", true},
        // Project part, zun.
        {"A1", 1, false, true, "A1", false},
        {"g", 1, false, true, "g", false},
        {"M CARD", 1, false, true, "M CARD", false},
        {"X2 REF", 1, false, true, "X2 REF", false},
        {i2_80, 1, false, false, "", false},
        {"W2", 1, false, false, "", false},
        {"C", 1, false, false, "", false},
        {"P", 1, false, false, "", false},
        {"S", 1, false, false, "", false},
        // Project part, vek.
        {"M CARD", 2, false, true, "M CARD", false},
        {i2_80, 2, false, true, blanked(i2_80, 77, 3), false},
        {i2_lower, 2, false, true, blanked(i2_lower, 77, 3), false},
        {i2_78, 2, false, true, blanked(i2_78, 77, 3), false},
        {i2_70, 2, false, true, i2_70, false},
        {"I 1 KEPT", 2, false, true, "I 1 KEPT", false},
        {w1_15, 2, false, true, blanked(w1_15, 9, 14), false},
        {w1_30, 2, false, true, blanked(w1_30, 9, 14), false},
        {card("W1", 9), 2, false, true, card("W1", 9), false},
        {"W3 DROP", 2, false, false, "", false},
        {"w3", 2, false, false, "", false},
        {"W2 KEEP", 2, false, true, "W2 KEEP", false},
        {"C", 2, false, false, "", false},
        {"S", 2, false, false, "", false},
        {"", 2, false, false, "", false},
        // Area part: everything else unchanged, both layouts.
        {"C AREA", 1, true, true, "C AREA", true},
        {"W3 AREA", 2, true, true, "W3 AREA", true},
        {i2_80, 2, true, true, i2_80, true},
        {w1_15, 2, true, true, w1_15, true},
        {"", 1, true, true, "", true},
    };
    for (const auto &r : rows) {
        char buf[kal::kCardBuf];
        std::strcpy(buf, r.card.c_str());
        // The call takes the flag by reference and may change it, so each row works on its own
        // copy.
        bool in_area = r.in_area;
        const bool keep = kal::zun_vek_select(buf, export_fixture::zun_vek_of(r.layout), in_area);
        EXPECT_EQ(keep, r.keep) << r.card << " layout " << r.layout;
        // The buffer of a dropped card is not compared; only the part flag below is checked for
        // every row.
        if (keep) {
            EXPECT_EQ(std::string(buf), r.after) << r.card << " layout " << r.layout;
        }
        EXPECT_EQ(in_area, r.in_area_after) << r.card;
    }
}

// The first six cards are the head, taken by position, and the body starts at G1 GROUP. kI2 stands
// in both parts on purpose, to show that vek blanks it before U01 but not after. U02 inside the
// area part must be dropped as well.
const std::vector<std::string> kDeck = {
    "HEADER", kT1, kT2, "T 3", "T 4", kT5,
    "G1 GROUP", "X1 DROP", "X4 DROP", "C CARD", "A ACCOUNT", kI2, kW1, "W3 DROP", "M MATERIAL", "X2 REF",
    "U01 AREA", "C AREA", "X4 AREA", "W3 AREA", kI2, "U02 AREA",  "Q AREA",
};

TEST(ExpZunVek, WholeDeckPerLayoutAndScope) {
    TempDir dir;
    const std::string src = dir.file("a.enc");
    write_scrambled(src, kDeck);
    // The builders return their newline too; cutting at 78 and 61 removes it, because lines() ends
    // each card itself and a second newline would show up as an empty line.
    const std::vector<std::string> head = {
        zp1(kT1, kT2).substr(0, 78), zp2(kT2, kT5).substr(0, 61), "ZP3", "ZP4", "ZP5", "ZP6"};
    std::string i2_blank = kI2, w1_blank = kW1;
    // These are the columns vek blanks in the project part: offsets 77-79 of I 2 and 9-22 of W1.
    i2_blank.replace(77, 3, "   ");
    w1_blank.replace(9, 14, std::string(14, ' '));
    auto with_head = [&](std::vector<std::string> body) {
        body.insert(body.begin(), head.begin(), head.end());
        return lines(body);
    };
    struct row {
        const char *scope, *layout;
        std::string want;
    };
    // The area part is the same for both layouts: U01, U02 and X4 AREA are gone, and kI2 keeps its
    // full text.
    const std::vector<std::string> area = {"C AREA", "W3 AREA", kI2, "Q AREA"};
    auto plus_area = [&](std::vector<std::string> body) {
        body.insert(body.end(), area.begin(), area.end());
        return body;
    };
    // In the project part vek differs from zun only by the two blanked cards, which sit in deck
    // order between A ACCOUNT and M MATERIAL.
    const row rows[] = {
        {"-std", "-zun", with_head({"G1 GROUP", "A ACCOUNT", "M MATERIAL", "X2 REF"})},
        {"-std", "-vek", with_head({"G1 GROUP", "A ACCOUNT", i2_blank, w1_blank, "M MATERIAL", "X2 REF"})},
        {"-w", "-zun", with_head(plus_area({"G1 GROUP", "A ACCOUNT", "M MATERIAL", "X2 REF"}))},
        {"-w", "-vek", with_head(plus_area({"G1 GROUP", "A ACCOUNT", i2_blank, w1_blank, "M MATERIAL", "X2 REF"}))},
    };
    for (const auto &r : rows) {
        int rc = -1;
        EXPECT_EQ(export_text(r.scope, r.layout, src, dir.file("out.txt"), &rc), r.want) << r.scope << r.layout;
        EXPECT_EQ(rc, 0);
    }
    // The ZP cards keep their full width although they end in blanks.
    const auto out = kal_test::split_lines(export_text("-std", "-zun", src, dir.file("out.txt")));
    // The last ZP1 field ends at column 76, so column 77 is a blank in every case and a trimmed
    // line would be shorter than 78.
    EXPECT_EQ(out[0].size(), 78u);
    EXPECT_EQ(out[1].size(), 61u);
}

// The head takes records 2, 3 and 6 by position, whatever their kind; a
// missing record counts as an empty card and ZP3-ZP6 are always written.
TEST(ExpZunVek, HeadByPositionAndShortFiles) {
    // Even without any records the first line is not blank beyond its name, since an empty T 2
    // brings in "I-P".
    const std::string empty_head =
        lines({zp1("", "").substr(0, 78), zp2("", "").substr(0, 61), "ZP3", "ZP4", "ZP5", "ZP6"});
    struct row {
        std::vector<std::string> records;
        std::string want;
    };
    // In the last row "X1 TITLE" serves as T 1 although a body card of that kind would be dropped:
    // its offsets 6-7, "LE", land at columns 8-9 of ZP1. The U01 in fourth place is part of the
    // head and is not written.
    const row rows[] = {
        {{}, empty_head},
        {{"HEADER", kT1}, lines({zp1(kT1, "").substr(0, 78), zp2("", "").substr(0, 61), "ZP3", "ZP4", "ZP5", "ZP6"})},
        {{"X4 HEAD", "X1 TITLE", kT2, "U01", "T 4", kT5, "A BODY"},
         lines({zp1("X1 TITLE", kT2).substr(0, 78), zp2(kT2, kT5).substr(0, 61), "ZP3", "ZP4", "ZP5", "ZP6",
                "A BODY"})},
    };
    TempDir dir;
    for (const auto &r : rows) {
        const std::string src = dir.file("short.enc");
        write_scrambled(src, r.records);
        // One expected text serves both layouts, because the head is common to them and A BODY is
        // a card that both keep.
        for (const char *layout : {"-zun", "-vek"}) {
            int rc = -1;
            EXPECT_EQ(export_text("-w", layout, src, dir.file("out.txt"), &rc), r.want) << r.records.size();
            EXPECT_EQ(rc, 0);
        }
    }
}

}  // namespace
