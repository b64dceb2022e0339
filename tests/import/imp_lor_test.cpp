// The lor import: where it differs from the dav import (a head that writes
// only what the source has, lines 2 to 6 as they are, no rewrites) and the
// body rules the two share.
#include <gtest/gtest.h>

#include "import_fixture.h"

using namespace imp_test;

namespace {

const std::string kReference = deck_of({"X2 REF", "X3 REF"});

TEST(ImpLorHead, OnlyWhatTheSourceHas) {
    struct row {
        const char *what;
        std::string deck;
        std::optional<std::string> reference;
        Cards want;
    } rows[] = {
        {"empty source", "", std::nullopt, {}},
        {"empty source, reference file present", "", kReference, {"X2 REF", "X3 REF", ""}},
        {"three lines", deck_of({"H", "T 1   TITLE", "T 2"}), std::nullopt, {header_card(), "T 1   TITLE", "T 2"}},
        {"lines 2 to 6 unchanged, step starts at 7",
         deck_of({"H", "X2 A", "PC 1", "U01", "CD 1", "Q 1", "X2 B", "B"}), kReference,
         {header_card(), "X2 A", "PC 1", "U01", "CD 1", "Q 1", "X2 B", "X2 REF", "X3 REF", "B"}},
    };
    for (const auto &r : rows) EXPECT_CARDS(import_deck("-lor", "-w", r.deck, r.reference), r.want) << r.what;
}

TEST(ImpLorBody, CardsAsReadWithTheSharedRules) {
    const std::string head = deck_of({"H", "T 1", "T 2", "T 3", "T 4", "T 5"});
    const Cards head_cards = {header_card(), "T 1", "T 2", "T 3", "T 4", "T 5"};
    const Cards cb = contractor_block();
    struct row {
        const char *what;
        const char *scope;
        std::string body;
        Cards want;
    } rows[] = {
        {"no rewrite in the project part", "-std", deck_of({"PC", "PD 1234567890", "SD", "U01 AREA", "E"}),
         {"PC", "PD 1234567890", "SD"}},
        {"no rewrite in the area part", "-w", deck_of({"U01 AREA   10 01", "PC", "SD 1", "u01"}),
         {"U01 AREA   10 01", "PC", "SD 1", "u01"}},
        {"G block, CD dropped, contractor block", "-std", deck_of({"G 1", "CD1 X", "CS X", "M"}),
         Cards{"G 1"} << cb << "M"},
        {"Q+SD dropped, Q+other written, Q last", "-std", deck_of({"Q 1", "SD 1", "Q 2", "cd 2", "Q 3"}),
         {"Q 2", "cd 2", "Q 3"}},
        {"U in the look-ahead does not stop -std", "-std", deck_of({"Q", "U01", "B", "U02"}), {"Q", "U01", "B"}},
        {"area part keeps CD, CS, Q+SD", "-w", deck_of({"u02", "CD A", "CS A", "Q A", "SD A"}),
         {"u02", "CD A", "CS A", "Q A", "SD A"}},
        {"contractor block ahead of the U that stops -std", "-std", deck_of({"G 1", "u01"}), Cards{"G 1"} << cb},
    };
    for (const auto &r : rows)
        EXPECT_CARDS(import_deck("-lor", r.scope, head + r.body), head_cards << r.want) << r.what;
}

TEST(ImpLorBody, NulEndsTheCardAcrossTheReadBuffer) {
    // The reader learns of NUL bytes a buffer at a time (128 KiB); a line
    // that straddles a refill has its card cut at a NUL on either side of
    // the boundary, and cards without one keep their whole length.
    const std::size_t boundary = std::size_t{1} << 17;
    for (std::size_t nul_at : {17, 19, 20, 22}) {
        std::string deck = deck_of({"H", "T 1", "T 2", "T 3", "T 4", "T 5"});
        Cards want = {header_card(), "T 1", "T 2", "T 3", "T 4", "T 5"};
        while (deck.size() + 300 < boundary) {
            deck += cat("E ", std::string(96, 'e'), "\n");
            want.push_back(cat("E ", std::string(96, 'e')));
        }
        // A line that ends 20 bytes before the boundary, then one of 40
        // characters across it, with its NUL at `nul_at` (the boundary at 20).
        const std::string filler(boundary - 20 - deck.size() - 1, 'F');
        deck += filler + "\n";
        want.push_back(filler);
        std::string line = cat("P ", std::string(38, 'p'));
        line[nul_at] = '\0';
        deck += line + "\nA 1\n";
        want.push_back(line.substr(0, nul_at));
        want.push_back("A 1");
        EXPECT_CARDS(import_deck("-lor", "-w", deck), want) << nul_at;
    }
}

}  // namespace
