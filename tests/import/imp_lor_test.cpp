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

}  // namespace
