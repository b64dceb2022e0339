// The card comparison behind kal diff and kal merge-file, on its own: every
// edit script it gives must turn A into B keeping the equal cards in order,
// must be as short as a longest common subsequence allows while the search
// stays within its step bound, and must stay correct (and quick) past it.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cores/card_diff.h"

namespace {

using kal_tool::Change;
using kal_tool::diff_sequences;
using Seq = kal_tool::NumberedCards;

// A rebuilt from the changes must be B; returns the cards left unchanged.
std::size_t check_script(const Seq &a, const Seq &b, const std::vector<Change> &changes) {
    Seq rebuilt;
    std::size_t i = 0, kept = 0;
    for (const Change &c : changes) {
        EXPECT_TRUE(c.a_count != 0 || c.b_count != 0);
        EXPECT_GE(c.a_first, i);
        for (; i < c.a_first; ++i, ++kept) rebuilt.push_back(a[i]);
        // The equal stretch lines up on both sides.
        EXPECT_EQ(c.b_first, rebuilt.size());
        for (std::size_t y = 0; y < c.b_count; ++y) rebuilt.push_back(b[c.b_first + y]);
        i = c.a_first + c.a_count;
    }
    EXPECT_LE(i, a.size());
    for (; i < a.size(); ++i, ++kept) rebuilt.push_back(a[i]);
    EXPECT_EQ(rebuilt, b);
    return kept;
}

std::size_t lcs_length(const Seq &a, const Seq &b) {
    std::vector<std::size_t> row(b.size() + 1, 0), next(b.size() + 1, 0);
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) {
            next[j] = a[i] == b[j] ? row[j + 1] + 1 : std::max(row[j], next[j + 1]);
        }
        std::swap(row, next);
    }
    return row[0];
}

// B made from A by a few random edits, as a user edits a deck.
Seq edited(const Seq &a, std::mt19937 &rng, int edits, std::size_t alphabet) {
    Seq b = a;
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
        switch (rng() % 3) {
        case 0:
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<kal_tool::CardNumber>(rng() % alphabet));
            break;
        case 1:
            if (at < b.size()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        default:
            if (at < b.size()) b[at] = static_cast<kal_tool::CardNumber>(rng() % alphabet);
        }
    }
    return b;
}

TEST(CardDiff, SmallCasesGiveTheShortestScript) {
    const struct {
        Seq a, b;
        std::vector<Change> changes;
    } cases[] = {
        {{}, {}, {}},
        {{1, 2, 3}, {1, 2, 3}, {}},
        {{}, {1, 2}, {{0, 0, 0, 2}}},
        {{1, 2}, {}, {{0, 2, 0, 0}}},
        {{1, 2, 3}, {1, 9, 3}, {{1, 1, 1, 1}}},
        {{1, 2, 3}, {0, 1, 2, 3}, {{0, 0, 0, 1}}},
        {{1, 2, 3}, {1, 2}, {{2, 1, 2, 0}}},
        {{1, 2, 3, 4, 5}, {2, 3, 9, 5, 6}, {{0, 1, 0, 0}, {3, 1, 2, 1}, {5, 0, 4, 1}}},
        // Repeated cards: the blank card of a deck appears many times.
        {{7, 7, 7}, {7, 7}, {{2, 1, 2, 0}}},
    };
    for (const auto &c : cases) {
        const std::vector<Change> got = diff_sequences(c.a, c.b);
        ASSERT_EQ(got.size(), c.changes.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].a_first, c.changes[k].a_first) << k;
            EXPECT_EQ(got[k].a_count, c.changes[k].a_count) << k;
            EXPECT_EQ(got[k].b_first, c.changes[k].b_first) << k;
            EXPECT_EQ(got[k].b_count, c.changes[k].b_count) << k;
        }
        check_script(c.a, c.b, got);
    }
}

TEST(CardDiff, RandomEditsGiveAValidShortestScript) {
    std::mt19937 rng(20261224);
    for (int round = 0; round < 400; ++round) {
        // Small alphabets make many equal cards, the hard case for a search.
        const std::size_t alphabet = 2 + rng() % 12, n = rng() % 120;
        Seq a(n);
        for (auto &x : a) x = static_cast<kal_tool::CardNumber>(rng() % alphabet);
        const Seq b = round % 4 == 0 ? Seq(rng() % 120, 0) : edited(a, rng, 1 + static_cast<int>(rng() % 30), alphabet);
        const std::vector<Change> changes = diff_sequences(a, b);
        const std::size_t kept = check_script(a, b, changes);
        ASSERT_EQ(kept, lcs_length(a, b)) << "round " << round;
    }
}

// Compared by hashes, the changes are those of the numbered cards, also
// with equal ends to set aside, cards that repeat and sides that are empty.
TEST(CardDiff, HashesGiveTheChangesOfTheCards) {
    std::mt19937 rng(20270102);
    const auto hashes = [](const Seq &s) {
        kal_tool::CardHashes out;
        for (const kal_tool::CardNumber x : s) out.push_back(kal_tool::card_hash("card " + std::to_string(x)));
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        const std::size_t alphabet = 2 + rng() % 40, n = rng() % 150;
        Seq a(n);
        for (auto &x : a) x = static_cast<kal_tool::CardNumber>(rng() % alphabet);
        const Seq b = round % 10 == 0 ? Seq() : edited(a, rng, static_cast<int>(rng() % 8), alphabet);
        const std::vector<Change> want = diff_sequences(a, b), got = kal_tool::diff_hashes(hashes(a), hashes(b));
        ASSERT_EQ(got.size(), want.size()) << "round " << round;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].a_first, want[k].a_first) << round << " " << k;
            EXPECT_EQ(got[k].a_count, want[k].a_count) << round << " " << k;
            EXPECT_EQ(got[k].b_first, want[k].b_first) << round << " " << k;
            EXPECT_EQ(got[k].b_count, want[k].b_count) << round << " " << k;
        }
    }
    EXPECT_NE(kal_tool::card_hash("A"), kal_tool::card_hash("A "));
    // Two cards made to share a hash (the tool's tests of diff and merge-file
    // use them): compared by hashes they are one card.
    const std::string one = "R     RATE ONE.1", other = "BTQVTDPU89,<)Y-,";
    ASSERT_EQ(kal_tool::card_hash(one), kal_tool::card_hash(other));
    EXPECT_TRUE(kal_tool::diff_hashes({kal_tool::card_hash(one)}, {kal_tool::card_hash(other)}).empty());
    EXPECT_NE(kal_tool::card_hash(""), kal_tool::card_hash(std::string(1, '\0')));
}

// A cut of a reading in two lies in an equal stretch, pairs the cards the
// changes pair, and with hunks lies outside every one; the hunks are those
// the unified form prints.
TEST(CardDiff, CutsLieBetweenChangesAndHunks) {
    std::mt19937 rng(1207);
    std::size_t found = 0;
    for (int round = 0; round < 600; ++round) {
        const std::size_t alphabet = 3 + rng() % 30, n = rng() % 200;
        Seq a(n);
        for (auto &x : a) x = static_cast<kal_tool::CardNumber>(rng() % alphabet);
        const Seq b = edited(a, rng, static_cast<int>(rng() % 6), alphabet);
        const std::vector<Change> changes = diff_sequences(a, b);
        const std::size_t context = rng() % 5;
        const std::vector<kal_tool::Hunk> hunks = kal_tool::unified_hunks(changes, a.size(), context);
        // Every change in one hunk, in order, with its context within the sides.
        std::size_t next = 0;
        for (const kal_tool::Hunk &h : hunks) {
            ASSERT_EQ(h.first, next);
            next = h.last + 1;
            EXPECT_LE(h.a_to, a.size());
            EXPECT_LE(h.b_to, b.size());
            // The context is the same on both sides: the sides' lengths
            // differ by what the changes remove and add.
            std::ptrdiff_t removed = 0;
            for (std::size_t k = h.first; k <= h.last; ++k) {
                removed += static_cast<std::ptrdiff_t>(changes[k].a_count) - static_cast<std::ptrdiff_t>(changes[k].b_count);
            }
            EXPECT_EQ(static_cast<std::ptrdiff_t>(h.a_to - h.a_from) - static_cast<std::ptrdiff_t>(h.b_to - h.b_from),
                      removed);
            EXPECT_EQ(changes[h.first].a_first - h.a_from, changes[h.first].b_first - h.b_from);
        }
        EXPECT_EQ(next, changes.size());
        for (const bool with_hunks : {false, true}) {
            const std::size_t want = a.empty() ? 0 : rng() % a.size();
            const kal_tool::Cut cut = kal_tool::equal_cut(changes, a.size(), b.size(), with_hunks ? &hunks : nullptr, want);
            if (!cut.found) continue;
            ++found;
            ASSERT_GT(cut.i, 0u);
            ASSERT_LT(cut.i, a.size());
            ASSERT_GT(cut.j, 0u);
            ASSERT_LT(cut.j, b.size());
            ASSERT_LE(cut.k, changes.size());
            // Changes before it end at or before it on both sides, the rest
            // start at or after it, and the cards between pair one for one.
            std::size_t end_i = 0, end_j = 0;
            if (cut.k > 0) {
                end_i = changes[cut.k - 1].a_first + changes[cut.k - 1].a_count;
                end_j = changes[cut.k - 1].b_first + changes[cut.k - 1].b_count;
            }
            EXPECT_LE(end_i, cut.i);
            EXPECT_EQ(cut.j - end_j, cut.i - end_i);
            if (cut.k < changes.size()) {
                EXPECT_GE(changes[cut.k].a_first, cut.i);
                EXPECT_GE(changes[cut.k].b_first, cut.j);
            }
            for (std::size_t x = end_i, y = end_j; x < cut.i; ++x, ++y) EXPECT_EQ(a[x], b[y]);
            if (!with_hunks) continue;
            for (const kal_tool::Hunk &h : hunks) {
                EXPECT_TRUE(h.a_to <= cut.i || h.a_from >= cut.i) << round;
                EXPECT_EQ(h.last < cut.k, h.a_to <= cut.i) << round;
            }
        }
    }
    EXPECT_GT(found, 300u);
    // Nearest the card asked for: a long equal middle is cut there.
    Seq a(1000), b;
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<kal_tool::CardNumber>(i);
    b = a;
    b[10] = 5000;
    b[990] = 5001;
    const std::vector<Change> changes = diff_sequences(a, b);
    const std::vector<kal_tool::Hunk> hunks = kal_tool::unified_hunks(changes, a.size(), 3);
    const kal_tool::Cut cut = kal_tool::equal_cut(changes, a.size(), b.size(), &hunks, 500);
    EXPECT_TRUE(cut.found);
    EXPECT_EQ(cut.i, 500u);
    EXPECT_EQ(cut.j, 500u);
    EXPECT_EQ(cut.k, 1u);
}

TEST(CardDiff, PastTheStepBoundTheScriptStaysCorrectAndQuick) {
    std::mt19937 rng(7);
    // Two large decks over a small alphabet, each card common to both but
    // in no common order: the exact search would need about N * N steps.
    const std::size_t n = 200000;
    Seq a(n), b(n);
    for (auto &x : a) x = rng() % 64;
    for (auto &x : b) x = rng() % 64;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Change> changes = diff_sequences(a, b);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    check_script(a, b, changes);
    EXPECT_LT(seconds, 60.0);  // a bound against a quadratic search (hours), not a timing

    // A million cards with a few scattered edits take the exact path.
    Seq big(1000000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<kal_tool::CardNumber>(i);
    Seq changed = big;
    changed[10] = 2000000;
    changed.erase(changed.begin() + 500000);
    changed.insert(changed.begin() + 999000, 2000001);
    const std::vector<Change> few = diff_sequences(big, changed);
    EXPECT_EQ(check_script(big, changed, few), big.size() - 2);
    EXPECT_EQ(few.size(), 3u);
}

}  // namespace
