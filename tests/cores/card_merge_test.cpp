// The three-way card merge behind kal merge-file, on its own: which
// stretches each side changed, which merge cleanly and which conflict, and
// that the clean result holds both sides' changes.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "cores/card_merge.h"

namespace {

using kal_tool::merge_sequences;
using kal_tool::MergeRegion;
using Kind = MergeRegion::Kind;
using Seq = kal_tool::NumberedCards;

// The merged sequence of a clean merge.
Seq merged(const Seq &current, const Seq &other, const std::vector<MergeRegion> &regions) {
    // Walks current and replaces each region by the cards of the side that changed it; what lies
    // between regions is copied from current. The regions must come in ascending order without
    // overlap. With current 8 2 3 4 5 and other 1 2 3 4 9, the first region gives 8, the gap gives
    // 2 3 4 and the second region gives 9 from other.
    Seq out;
    std::size_t at = 0;
    for (const MergeRegion &r : regions) {
        EXPECT_NE(r.kind, Kind::conflict);
        for (; at < r.current_first; ++at) out.push_back(current[at]);
        // For Kind::both the two sides hold the same cards, so taking them from current is as good
        // as from other.
        const Seq &side = r.kind == Kind::other ? other : current;
        const std::size_t first = r.kind == Kind::other ? r.other_first : r.current_first;
        const std::size_t count = r.kind == Kind::other ? r.other_count : r.current_count;
        out.insert(out.end(), side.begin() + static_cast<std::ptrdiff_t>(first),
                   side.begin() + static_cast<std::ptrdiff_t>(first + count));
        // Skips current's own cards of the region even when other's were taken; otherwise the
        // replaced cards would appear beside their replacements.
        at = r.current_first + r.current_count;
    }
    // The cards after the last region, or all of current when there are no regions.
    out.insert(out.end(), current.begin() + static_cast<std::ptrdiff_t>(at), current.end());
    return out;
}

TEST(CardMerge, KindsOfEachPairOfChanges) {
    // Five distinct cards, so that it is never ambiguous which base card a side kept, changed or
    // dropped.
    const Seq base{1, 2, 3, 4, 5};
    // The cases fix where a conflict begins. Changes to adjacent cards merge: 2 to 8 on one side
    // and 3 to 9 on the other give 1 8 9 4 5. An insertion that touches the other side's change
    // conflicts: 8 put in after 2 while the other side turns 2 into 9. Conflicting cases leave the
    // result empty, and it is not compared.
    const struct {
        const char *name;
        Seq current, other;
        std::vector<Kind> kinds;
        Seq result;  // of a clean merge
    } cases[] = {
        {"nothing changed", base, base, {}, base},
        {"current alone", {1, 9, 3, 4, 5}, base, {Kind::current}, {1, 9, 3, 4, 5}},
        {"other alone", base, {1, 2, 3, 9}, {Kind::other}, {1, 2, 3, 9}},
        {"the same change on both sides", {1, 9, 3, 4, 5}, {1, 9, 3, 4, 5}, {Kind::both}, {1, 9, 3, 4, 5}},
        {"different cards", {8, 2, 3, 4, 5}, {1, 2, 3, 4, 9}, {Kind::current, Kind::other}, {8, 2, 3, 4, 9}},
        {"neighbouring cards", {1, 8, 3, 4, 5}, {1, 2, 9, 4, 5}, {Kind::current, Kind::other}, {1, 8, 9, 4, 5}},
        {"one card two ways", {1, 8, 3, 4, 5}, {1, 9, 3, 4, 5}, {Kind::conflict}, {}},
        {"deleted and changed", {1, 3, 4, 5}, {1, 9, 3, 4, 5}, {Kind::conflict}, {}},
        {"both deleted it", {1, 3, 4, 5}, {1, 3, 4, 5}, {Kind::both}, {1, 3, 4, 5}},
        {"two insertions at one place", {1, 2, 8, 3, 4, 5}, {1, 2, 9, 3, 4, 5}, {Kind::conflict}, {}},
        {"an insertion where the other changes", {1, 2, 8, 3, 4, 5}, {1, 2, 9, 4, 5}, {Kind::conflict}, {}},
        {"an insertion after the other's change", {1, 2, 8, 3, 4, 5}, {1, 9, 3, 4, 5}, {Kind::conflict}, {}},
        {"insertions at both ends", {0, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}, {Kind::current, Kind::other},
         {0, 1, 2, 3, 4, 5, 6}},
        {"a change overlapping two", {1, 8, 8, 4, 5}, {1, 2, 9, 4, 9}, {Kind::conflict, Kind::other}, {}},
        {"everything gone on one side", {}, base, {Kind::current}, {}},
        {"both emptied it", {}, {}, {Kind::both}, {}},
    };
    for (const auto &c : cases) {
        const std::vector<MergeRegion> regions = merge_sequences(base, c.current, c.other);
        std::vector<Kind> kinds;
        bool conflict = false;
        for (const MergeRegion &r : regions) {
            kinds.push_back(r.kind);
            conflict = conflict || r.kind == Kind::conflict;
        }
        EXPECT_EQ(kinds, c.kinds) << c.name;
        // merged() has a meaning only without conflicts, and after a mismatch in the kinds,
        // already reported above, a second failure would add nothing.
        if (!conflict && kinds == c.kinds) {
            EXPECT_EQ(merged(c.current, c.other, regions), c.result) << c.name;
        }
    }
    // Without a base, two different decks are one conflict over everything.
    const std::vector<MergeRegion> added = merge_sequences({}, {1, 2}, {3});
    // Stops the test here if the size is wrong, as the lines below index the first region.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].kind, Kind::conflict);
    EXPECT_EQ(added[0].current_count, 2u);
    EXPECT_EQ(added[0].other_count, 1u);
}

TEST(CardMerge, EditsToSeparateHalvesMergeIntoBoth) {
    // A fixed seed makes every run use the same rounds, so a round number in a failure message can
    // be reproduced.
    std::mt19937 rng(42);
    for (int round = 0; round < 200; ++round) {
        const std::size_t n = 20 + rng() % 200;
        Seq base(n);
        for (std::size_t i = 0; i < n; ++i) base[i] = static_cast<kal_tool::CardNumber>(i);
        // Starts far above the base's cards, which stay below 220, and is shared by both calls of
        // edit, so no new card equals a base card or one from the other half.
        kal_tool::CardNumber fresh = 100000;
        // Random edits to [from, to) of base, with cards never seen before.
        const auto edit = [&](std::size_t from, std::size_t to) {
            Seq part(base.begin() + static_cast<std::ptrdiff_t>(from), base.begin() + static_cast<std::ptrdiff_t>(to));
            for (int e = 0, edits = 1 + static_cast<int>(rng() % 6); e < edits; ++e) {
                // An empty part would mean a modulo by zero; position 0 still serves for an
                // insertion.
                const std::size_t at = part.empty() ? 0 : rng() % part.size();
                switch (rng() % 3) {
                case 0: part.insert(part.begin() + static_cast<std::ptrdiff_t>(at), fresh++); break;
                case 1: if (!part.empty()) part.erase(part.begin() + static_cast<std::ptrdiff_t>(at)); break;
                default: if (!part.empty()) part[at] = fresh++;
                }
            }
            return part;
        };
        // A gap of untouched cards keeps the halves apart.
        const std::size_t half = n / 2;
        // The ranges count cards of base. With n = 20, half is 10: the front is cards 1 to 6 and
        // the back 13 to 18, so 7 to 12 lie untouched between them, and the first and last card
        // stay as well.
        const Seq front = edit(1, half - 3), back = edit(half + 3, n - 1);
        const auto join = [&](const Seq &a, std::size_t a_from, std::size_t a_to, const Seq &b, std::size_t b_from,
                              std::size_t b_to) {
            // Puts a in place of base's [a_from, a_to) and b in place of [b_from, b_to), keeping
            // the rest of base. The bounds refer to base, so a and b may be longer or shorter than
            // what they replace.
            Seq out(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(a_from));
            out.insert(out.end(), a.begin(), a.end());
            out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(a_to),
                       base.begin() + static_cast<std::ptrdiff_t>(b_from));
            out.insert(out.end(), b.begin(), b.end());
            out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(b_to), base.end());
            return out;
        };
        // The unedited halves: joined with the edited half of the other end, they give a side that
        // differs from base in one half only.
        const Seq base_front(base.begin() + 1, base.begin() + static_cast<std::ptrdiff_t>(half - 3));
        const Seq base_back(base.begin() + static_cast<std::ptrdiff_t>(half + 3), base.end() - 1);
        const Seq current = join(front, 1, half - 3, base_back, half + 3, n - 1);
        const Seq other = join(base_front, 1, half - 3, back, half + 3, n - 1);
        const Seq both = join(front, 1, half - 3, back, half + 3, n - 1);
        // The expected deck is joined directly from the two edited halves, without the merge, so
        // it checks the merge independently.
        EXPECT_EQ(merged(current, other, merge_sequences(base, current, other)), both) << "round " << round;
        // With the sides swapped the result must be the same, and the front edits now have to come
        // from other instead of current.
        EXPECT_EQ(merged(other, current, merge_sequences(base, other, current)), both) << "round " << round;
    }
}

}  // namespace
