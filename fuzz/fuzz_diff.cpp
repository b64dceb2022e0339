// Fuzz target: the tool's card comparison and three-way merge
// (cores/card_diff, card_merge) on card sequences cut from the input.
//
// Input: 1 byte of flags, then up to three sequences (BASE, A, B) separated
// by bytes 0xff.  Flag bit 0 clear: each byte is a card of an alphabet of
// 2 + (flags >> 1) % 30 cards, so that small alphabets repeat cards often;
// set: each sequence's cards are its lines.
//
// Every input: the cards are numbered alike exactly when they are equal;
// the changes of A against B, and of BASE against each, come in order, are
// never empty, turn the one into the other exactly with equal cards between
// them, change at most |A| + |B| cards, and (for inputs whose difference
// stays below the search's step bound) change no more cards than the
// longest common subsequence leaves.  The merge of (BASE, A, B) lays out
// regions in BASE's order with equal cards around them, each region's kind
// agreeing with what the sides hold there, every change of either side
// inside a region that takes that side's cards unless it conflicts, and the
// same outcome with the sides swapped; and merge(BASE, X, BASE) == X,
// merge(BASE, BASE, Y) == Y and merge(BASE, X, X) == X, all without conflict.
// The changes found from the cards' 64-bit hashes (what diff, merge-file
// and edit hold of a large file) are those of the cards themselves whenever
// no two different cards of the input share a hash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cores/card_diff.h"
#include "cores/card_merge.h"
#include "fuzz_support.h"

namespace {

using kal_tool::Change;
using kal_tool::MergeRegion;
using kal_tool::NumberedCards;

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "card comparison: %s\n", what.c_str());
    kal_fuzz::check(false, "the card comparison's promises hold");
    std::abort();
}

std::string shown(const NumberedCards &s) {
    std::string out;
    for (std::size_t i = 0; i < s.size() && i < 64; ++i) out += (i ? " " : "") + std::to_string(s[i]);
    return out + (s.size() > 64 ? " ..." : "");
}

// The length of the longest common subsequence, or -1 when the inputs are
// too large to compute it here.
long lcs_length(const NumberedCards &a, const NumberedCards &b) {
    if (a.size() * b.size() > 1000000) return -1;
    std::vector<long> row(b.size() + 1, 0), next(b.size() + 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j)
            next[j + 1] = a[i] == b[j] ? row[j] + 1 : std::max(row[j + 1], next[j]);
        std::swap(row, next);
    }
    return row[b.size()];
}

// The changes of `a` into `b`, checked.
std::vector<Change> checked_diff(const NumberedCards &a, const NumberedCards &b, const char *what) {
    const std::vector<Change> changes = kal_tool::diff_sequences(a, b);
    const std::string context = std::string(what) + ": " + shown(a) + " | " + shown(b);
    std::size_t i = 0, j = 0, changed = 0;
    for (const Change &c : changes) {
        if (c.a_count == 0 && c.b_count == 0) broken("an empty change, " + context);
        if (c.a_first < i || c.b_first < j || c.a_first - i != c.b_first - j)
            broken("changes out of order or not one for one between them, " + context);
        for (; i < c.a_first; ++i, ++j)
            if (a[i] != b[j]) broken("unequal cards between changes, " + context);
        if (c.a_first + c.a_count > a.size() || c.b_first + c.b_count > b.size())
            broken("a change past a side's end, " + context);
        i += c.a_count;
        j += c.b_count;
        changed += c.a_count + c.b_count;
    }
    if (a.size() - i != b.size() - j) broken("the sides' ends do not match, " + context);
    for (; i < a.size(); ++i, ++j)
        if (a[i] != b[j]) broken("unequal cards after the last change, " + context);
    if (changed > a.size() + b.size()) broken("more cards changed than both sides hold, " + context);
    if (changes.empty() != (a == b)) broken("no changes exactly when equal, " + context);
    // Two changes next to each other would be one run.
    for (std::size_t k = 1; k < changes.size(); ++k) {
        if (changes[k].a_first == changes[k - 1].a_first + changes[k - 1].a_count &&
            changes[k].b_first == changes[k - 1].b_first + changes[k - 1].b_count)
            broken("two changes touch, " + context);
    }
    // The search walks at most kDiffStepLimit steps from each end before it
    // may give up the shortest script: below twice that, it is exact.
    if (a.size() + b.size() < 2 * static_cast<std::size_t>(kal_tool::kDiffStepLimit)) {
        const long lcs = lcs_length(a, b);
        if (lcs >= 0 && changed != a.size() + b.size() - 2 * static_cast<std::size_t>(lcs))
            broken(std::to_string(changed) + " cards changed where " +
                       std::to_string(a.size() + b.size() - 2 * static_cast<std::size_t>(lcs)) + " would do, " + context);
    }
    return changes;
}

struct Merged {
    NumberedCards cards;
    std::size_t conflicts = 0;
    std::vector<MergeRegion> regions;
};

bool same_run(const NumberedCards &x, std::size_t xf, const NumberedCards &y, std::size_t yf, std::size_t n) {
    return std::equal(x.begin() + static_cast<std::ptrdiff_t>(xf), x.begin() + static_cast<std::ptrdiff_t>(xf + n),
                      y.begin() + static_cast<std::ptrdiff_t>(yf));
}

// The merge of (base, current, other), checked, and its cards where it is
// clean (a conflict keeps CURRENT's cards).
// `changes` are each side's changes against BASE, checked already.
Merged checked_merge(const NumberedCards &base, const NumberedCards &current, const NumberedCards &other,
                     const std::vector<Change> *const changes[2], const char *what) {
    const std::string context =
        std::string(what) + ": base " + shown(base) + " | current " + shown(current) + " | other " + shown(other);
    Merged m;
    m.regions = kal_tool::merge_sequences(base, current, other);
    std::size_t bi = 0, ci = 0, oi = 0;
    for (const MergeRegion &r : m.regions) {
        if (r.base_first < bi || r.current_first < ci || r.other_first < oi || r.base_first - bi != r.current_first - ci ||
            r.base_first - bi != r.other_first - oi)
            broken("regions out of order or not one for one between them, " + context);
        if (r.base_first + r.base_count > base.size() || r.current_first + r.current_count > current.size() ||
            r.other_first + r.other_count > other.size())
            broken("a region past a side's end, " + context);
        for (; bi < r.base_first; ++bi, ++ci, ++oi) {
            if (base[bi] != current[ci] || base[bi] != other[oi]) broken("unequal cards between regions, " + context);
            m.cards.push_back(base[bi]);
        }
        const bool current_kept = r.current_count == r.base_count && same_run(current, r.current_first, base, r.base_first, r.base_count);
        const bool other_kept = r.other_count == r.base_count && same_run(other, r.other_first, base, r.base_first, r.base_count);
        const bool alike = r.current_count == r.other_count && same_run(current, r.current_first, other, r.other_first, r.current_count);
        switch (r.kind) {
            case MergeRegion::Kind::current:
                if (!other_kept) broken("a region only CURRENT changed where OTHER differs from BASE, " + context);
                break;
            case MergeRegion::Kind::other:
                if (!current_kept) broken("a region only OTHER changed where CURRENT differs from BASE, " + context);
                break;
            case MergeRegion::Kind::both:
                if (!alike) broken("a region both changed alike where they differ, " + context);
                break;
            case MergeRegion::Kind::conflict:
                if (alike) broken("a conflict where both sides hold the same cards, " + context);
                ++m.conflicts;
                break;
        }
        const bool take_other = r.kind == MergeRegion::Kind::other;
        const NumberedCards &side = take_other ? other : current;
        const std::size_t first = take_other ? r.other_first : r.current_first;
        const std::size_t n = take_other ? r.other_count : r.current_count;
        m.cards.insert(m.cards.end(), side.begin() + static_cast<std::ptrdiff_t>(first),
                       side.begin() + static_cast<std::ptrdiff_t>(first + n));
        bi = r.base_first + r.base_count;
        ci = r.current_first + r.current_count;
        oi = r.other_first + r.other_count;
    }
    if (base.size() - bi != current.size() - ci || base.size() - bi != other.size() - oi)
        broken("the sides' ends do not match, " + context);
    for (; bi < base.size(); ++bi, ++ci, ++oi) {
        if (base[bi] != current[ci] || base[bi] != other[oi]) broken("unequal cards after the last region, " + context);
        m.cards.push_back(base[bi]);
    }

    // Every change of a side lies inside one region, which takes that
    // side's cards unless it is a conflict.
    for (int s = 0; s < 2; ++s) {
        for (const Change &c : *changes[s]) {
            const auto in = std::find_if(m.regions.begin(), m.regions.end(), [&](const MergeRegion &r) {
                return r.base_first <= c.a_first && c.a_first + c.a_count <= r.base_first + r.base_count;
            });
            if (in == m.regions.end()) broken("a change of one side in no region, " + context);
            const bool takes = in->kind == MergeRegion::Kind::conflict || in->kind == MergeRegion::Kind::both ||
                               in->kind == (s == 0 ? MergeRegion::Kind::current : MergeRegion::Kind::other);
            if (!takes) broken("a change of one side left out of a clean merge, " + context);
        }
    }
    return m;
}

// diff_hashes of the sides' hashes, both ways it is called, gives `want`.
void check_hashed(const kal_tool::CardHashes &a, const kal_tool::CardHashes &b, const std::vector<Change> &want,
                  const char *what) {
    const auto same = [](const std::vector<Change> &x, const std::vector<Change> &y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const Change &p, const Change &q) {
            return p.a_first == q.a_first && p.a_count == q.a_count && p.b_first == q.b_first && p.b_count == q.b_count;
        });
    };
    if (!same(kal_tool::diff_hashes(a, b), want)) broken(std::string("the changes by hashes differ, ") + what);
    kal_tool::CardHashes a_copy = a, b_copy = b;
    if (!same(kal_tool::diff_hashes(std::move(a_copy), std::move(b_copy)), want))
        broken(std::string("the changes by hashes, the sides let go, differ, ") + what);
}

// Equal cards get equal numbers, and only they.
void check_numbers(const std::vector<std::string_view> &cards, const NumberedCards &numbers) {
    std::map<std::string_view, kal_tool::CardNumber> by_card;
    std::map<kal_tool::CardNumber, std::string_view> by_number;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const auto [c, new_card] = by_card.emplace(cards[i], numbers[i]);
        const auto [n, new_number] = by_number.emplace(numbers[i], cards[i]);
        if (c->second != numbers[i] || n->second != cards[i]) broken("cards numbered unlike their texts");
        if (new_card != new_number) broken("a number for two cards");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    static const std::string alphabet = [] {
        std::string s;
        for (int c = 0; c < 32; ++c) s += static_cast<char>('A' + c);
        return s;
    }();
    const bool by_lines = (data[0] & 1) != 0;
    const std::size_t letters = 2 + (data[0] >> 1) % 30;
    const std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<std::string_view> sides[3];
    std::size_t at = 0;
    for (int s = 0; s < 3 && at <= input.size(); ++s) {
        std::size_t end = s == 2 ? input.size() : input.find('\xff', at);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view part = input.substr(at, end - at);
        if (by_lines) {
            for (std::size_t p = 0; p < part.size();) {
                std::size_t e = part.find('\n', p);
                if (e == std::string_view::npos) e = part.size();
                sides[s].push_back(part.substr(p, e - p));
                p = e + 1;
            }
        } else {
            for (const char ch : part)
                sides[s].push_back(std::string_view(alphabet).substr(static_cast<unsigned char>(ch) % letters, 1));
        }
        at = end + 1;
    }

    kal_tool::CardNumbers table;
    NumberedCards numbered[3];
    std::vector<std::string_view> all;
    NumberedCards all_numbers;
    for (int s = 0; s < 3; ++s) {
        numbered[s] = table.number(sides[s]);
        all.insert(all.end(), sides[s].begin(), sides[s].end());
        all_numbers.insert(all_numbers.end(), numbered[s].begin(), numbered[s].end());
    }
    check_numbers(all, all_numbers);
    const NumberedCards &base = numbered[0], &a = numbered[1], &b = numbered[2];

    const std::vector<Change> a_b = checked_diff(a, b, "A against B");
    const std::vector<Change> none, to_a = checked_diff(base, a, "BASE against A"),
                                    to_b = checked_diff(base, b, "BASE against B");

    kal_tool::CardHashes hashed[3];
    std::map<std::uint64_t, std::string_view> by_hash;
    bool distinct = true;
    for (int s = 0; s < 3; ++s) {
        for (const std::string_view card : sides[s]) {
            const std::uint64_t h = kal_tool::card_hash(card);
            hashed[s].push_back(h);
            const auto [seen, fresh] = by_hash.emplace(h, card);
            distinct = distinct && (fresh || seen->second == card);
        }
    }
    if (distinct) {
        check_hashed(hashed[1], hashed[2], a_b, "A against B");
        check_hashed(hashed[0], hashed[1], to_a, "BASE against A");
        check_hashed(hashed[0], hashed[2], to_b, "BASE against B");
    }

    const std::vector<Change> *const ab[2] = {&to_a, &to_b}, *const ba[2] = {&to_b, &to_a};
    const Merged merged = checked_merge(base, a, b, ab, "merge of BASE, A, B");
    const Merged swapped = checked_merge(base, b, a, ba, "merge of BASE, B, A");
    if (merged.conflicts != swapped.conflicts || (merged.conflicts == 0 && merged.cards != swapped.cards))
        broken("swapping the sides changes the merge: " + shown(base) + " | " + shown(a) + " | " + shown(b));
    for (const std::vector<Change> *to_x : {&to_a, &to_b}) {
        const NumberedCards &x = to_x == &to_a ? a : b;
        const std::vector<Change> *const x_base[2] = {to_x, &none}, *const base_x[2] = {&none, to_x},
                                         *const x_x[2] = {to_x, to_x};
        const Merged keep_other = checked_merge(base, x, base, x_base, "merge(BASE, X, BASE)");
        const Merged keep_current = checked_merge(base, base, x, base_x, "merge(BASE, BASE, Y)");
        const Merged alike = checked_merge(base, x, x, x_x, "merge(BASE, X, X)");
        if (keep_other.conflicts != 0 || keep_other.cards != x) broken("merge(BASE, X, BASE) is not X: " + shown(x));
        if (keep_current.conflicts != 0 || keep_current.cards != x) broken("merge(BASE, BASE, Y) is not Y: " + shown(x));
        if (alike.conflicts != 0 || alike.cards != x) broken("merge(BASE, X, X) is not X: " + shown(x));
    }
    return 0;
}
