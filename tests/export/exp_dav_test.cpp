// The dav and tavrel card-file exports: the fixed head over the opening
// records, the X4 rule of each layout, the 65-column U01 rebuild, the scopes,
// files too short for the head, and the extra flag of kal_export.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "export/export.h"
#include "export_fixture.h"
#include "kal/kal.h"
#include "support/kal_test.h"

using export_fixture::blank_with;
using export_fixture::card;
using export_fixture::export_text;
using export_fixture::write_scrambled;
using kal_test::lines;
using kal_test::TempDir;

namespace {

// What the rebuild makes of `src` (at least 9 characters): 0-32 kept, then
// the four two-character fields moved from 69, 72, 75, 78 to 54, 57, 60, 63.
std::string u01_of(const std::string &src) {
    auto at = [&](std::size_t from, std::size_t n) { return from < src.size() ? src.substr(from, n) : ""; };
    return blank_with(65, {{0, at(0, 33)}, {54, at(69, 2)}, {57, at(72, 2)}, {60, at(75, 2)}, {63, at(78, 2)}});
}

const std::string kHdr = card("HEAD", 30);
const std::string kT1 = card("T 1", 40);
const std::string kT2 = card("T 2", 80);
const std::string kU01 = card("U01", 80);
const std::string kU01Lower = card("u01", 71);

// A deck with every card the dav rules single out, in both parts.
const std::vector<std::string> kDeck = {
    kHdr, kT1, kT2, "T 3 THREE", "T 4 FOUR", "T 5 NEVER WRITTEN",
    "G1 BODY", "X4 PROJECT", "x4 lower", "X1 KEPT", "C CARD",
    kU01, "A AREA", "X4 AREA", kU01Lower, "U02 NOT REBUILT",
};

// The head every layout of this family writes for kDeck.
std::vector<std::string> head(bool tavrel) {
    std::string hdr = kHdr;
    if (tavrel) hdr.replace(1, 4, "TAVR");
    return {hdr, kT1 + std::string(29, ' ') + "02", kT2, "T 3 THREE", "T 4 FOUR"};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ExpDav, WholeDeckPerLayoutAndScope) {
    TempDir dir;
    const std::string src = dir.file("a.enc");
    write_scrambled(src, kDeck);
    struct row {
        const char *scope, *layout;
        std::vector<std::string> want;
    };
    const row rows[] = {
        {"-std", "-dav", concat(head(false), {"G1 BODY", "X1 KEPT", "C CARD"})},
        {"-w", "-dav",
         concat(head(false), {"G1 BODY", "X1 KEPT", "C CARD", u01_of(kU01), "A AREA", u01_of(kU01Lower),
                              "U02 NOT REBUILT"})},
        {"-std", "-tavrel", concat(head(true), {"G1 BODY", "X4 PROJECT", "x4 lower", "X1 KEPT", "C CARD"})},
        {"-w", "-tavrel",
         concat(head(true), {"G1 BODY", "X4 PROJECT", "x4 lower", "X1 KEPT", "C CARD", u01_of(kU01), "A AREA",
                             "X4 AREA", u01_of(kU01Lower), "U02 NOT REBUILT"})},
    };
    for (const auto &r : rows) {
        int rc = -1;
        EXPECT_EQ(export_text(r.scope, r.layout, src, dir.file("out.txt"), &rc), lines(r.want))
            << r.scope << " " << r.layout;
        EXPECT_EQ(rc, 0);
    }
}

TEST(ExpDav, TitleCardBecomesSeventyOneCharactersEndingInZeroTwo) {
    struct row {
        std::size_t len;
        std::string want;
    };
    const std::string t1_80 = card("T 1", 80);
    const row rows[] = {
        {0, std::string(69, ' ') + "02"},
        {40, card("T 1", 40) + std::string(29, ' ') + "02"},
        {69, card("T 1", 69) + "02"},
        {70, card("T 1", 69) + "02"},  // offset 69 is overwritten
        {80, t1_80.substr(0, 69) + "02"},
        {320, card("T 1", 69) + "02"},
    };
    TempDir dir;
    for (const auto &r : rows) {
        const std::string src = dir.file("t1.enc");
        write_scrambled(src, {"HDR", card("T 1", r.len), "T 2", "T 3", "T 4", "T 5"});
        const auto out = kal_test::split_lines(export_text("-std", "-dav", src, dir.file("out.txt")));
        ASSERT_EQ(out.size(), 5u) << r.len;
        EXPECT_EQ(out[1], r.want) << r.len;
    }
}

// A file too short for the head: each missing opening record is an empty
// card, and the tavrel marker still lands at 1-4 of a short header card.
TEST(ExpDav, MissingOpeningRecordsAreEmptyCards) {
    const std::string t1_blank = std::string(69, ' ') + "02";
    struct row {
        const char *layout;
        std::vector<std::string> records;
        std::string want;
    };
    const row rows[] = {
        {"-dav", {}, lines({"", t1_blank, "", "", ""})},
        {"-tavrel", {}, lines({" TAVR", t1_blank, "", "", ""})},
        {"-tavrel", {"AB"}, lines({"ATAVR", t1_blank, "", "", ""})},
        {"-tavrel", {"ABCDEFG"}, lines({"ATAVRFG", t1_blank, "", "", ""})},
        {"-dav", {"HDR", "T 1", "T 2"}, lines({"HDR", "T 1" + std::string(66, ' ') + "02", "T 2", "", ""})},
        {"-dav", {"HDR", "", "T 2", "T 3", "T 4", "T 5"}, lines({"HDR", t1_blank, "T 2", "T 3", "T 4"})},
    };
    TempDir dir;
    for (const auto &r : rows) {
        const std::string src = dir.file("short.enc");
        write_scrambled(src, r.records);
        int rc = -1;
        EXPECT_EQ(export_text("-w", r.layout, src, dir.file("out.txt"), &rc), r.want) << r.layout;
        EXPECT_EQ(rc, 0);
    }
}

TEST(ExpDav, U01RebuildByLength) {
    struct row {
        std::size_t len;
        std::string want;
    };
    const std::string c100 = card("U01", 100);
    const std::string c73 = card("U01", 73);
    const row rows[] = {
        {3, "U01"},
        {8, card("U01", 8)},                            // too short: unchanged
        {9, card("U01", 9) + std::string(56, ' ')},    // 9 characters, then blanks
        {10, card("U01", 10) + std::string(55, ' ')},  // one title character
        {71, u01_of(card("U01", 71))},                 // only 69-70 of the fields
        {73, blank_with(65, {{0, c73.substr(0, 33)}, {54, c73.substr(69, 2)}, {57, c73.substr(72, 1)}})},
        {80, u01_of(card("U01", 80))},
        {100, u01_of(c100.substr(0, 80))},  // nothing past offset 79
    };
    for (const auto &r : rows) {
        char buf[kal::kCardBuf];
        std::strcpy(buf, card("U01", r.len).c_str());
        kal::exp_dav_u01(buf);
        // A rebuilt card ends in its own newline, so the writer adds none.
        const std::string want = r.len >= 9 ? r.want + "\n" : r.want;
        EXPECT_EQ(std::string(buf), want) << r.len;
        if (r.len >= 9) {
            EXPECT_EQ(std::strlen(buf), 66u);
        }
    }
    // The title at 9-32 and the fields land where the dav layout keeps them.
    const std::string u = u01_of(kU01);
    EXPECT_EQ(u.substr(9, 24), kU01.substr(9, 24));
    EXPECT_EQ(u.substr(33, 21), std::string(21, ' '));
    EXPECT_EQ(u.substr(54), kU01.substr(69, 2) + " " + kU01.substr(72, 2) + " " + kU01.substr(75, 2) + " " +
                                kU01.substr(78, 2));
}

TEST(KalExport, ExtraFlagTavrelReplacesTheLayoutInAnyCase) {
    TempDir dir;
    const std::string src = dir.file("a.enc");
    write_scrambled(src, kDeck);
    const std::string out = dir.file("out.txt");
    const std::string tavrel = lines(concat(head(true), {"G1 BODY", "X4 PROJECT", "x4 lower", "X1 KEPT", "C CARD"}));
    ASSERT_EQ(kal_exp("-std", "-lor", "-ed", src.c_str(), out.c_str()), 0);
    const std::string lor = kal_test::read_card_file(out);
    ASSERT_NE(lor, tavrel);

    struct row {
        const char *flag2, *extra;
        const std::string &want;
    };
    const row rows[] = {
        {"-zun", "-tavrel", tavrel}, {"-lor", "-TAVREL", tavrel}, {"bogus", "-TavRel", tavrel},
        {"-lor", "", lor},           {"-lor", "-dav", lor},       {"-lor", "tavrel", lor},
        {"-lor", " -tavrel", lor},   {"-lor", "-tavrel ", lor},   {"-lor", nullptr, lor},
    };
    for (const auto &r : rows) {
        kal_test::MessageCapture messages;
        std::remove(out.c_str());
        EXPECT_EQ(kal_export("-std", r.flag2, "-ed", src.c_str(), out.c_str(), r.extra), 0) << r.extra;
        EXPECT_EQ(kal_test::read_card_file(out), r.want) << (r.extra ? r.extra : "(null)");
        EXPECT_TRUE(messages.messages().empty());
    }

    // "-ee" has no tavrel selection: the replaced layout is refused silently.
    kal_test::MessageCapture messages;
    const std::string ee = dir.file("ee.enc");
    EXPECT_EQ(kal_export("-std", "-zun", "-ee", src.c_str(), ee.c_str(), "-TAVREL"), -1);
    EXPECT_FALSE(kal_test::file_exists(ee));
    EXPECT_TRUE(messages.messages().empty());
}

}  // namespace
