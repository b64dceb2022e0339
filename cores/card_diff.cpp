// The comparison of two card sequences (see card_diff.h): Myers' linear-space
// divide and conquer over the cards both sides hold, with the step bound
// that keeps a worst case from growing with the product of the sizes.
#include "cores/card_diff.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace kal_tool {

namespace {

using Index = std::ptrdiff_t;
constexpr Index kFar = std::numeric_limits<Index>::max();

// Where a region is cut in two, and whether each half needs the shortest
// script (a half the bounded search already walked does).
struct Split {
    Index x = 0, y = 0;
    bool lo_minimal = false, hi_minimal = false;
};

struct Region {
    Index xoff, xlim, yoff, ylim;
    bool minimal;
};

struct Search {
    const CardNumber *a = nullptr, *b = nullptr;
    Index n = 0, m = 0;
    // The furthest x reached on each diagonal d = x - y, forwards and
    // backwards; indexed by d + m + 1 (diagonals -m-1 .. n+1).
    std::unique_ptr<Index[]> fwd, bwd;  // left uninitialised: a search touches few diagonals
    char *deleted = nullptr, *inserted = nullptr;  // a flag for each card of a and b

    Index *fd() { return fwd.get() + m + 1; }
    Index *bd() { return bwd.get() + m + 1; }

    // The middle snake of the region, or with `minimal` false and the bound
    // passed, the furthest point either search reached.
    Split middle(Index xoff, Index xlim, Index yoff, Index ylim, bool minimal) {
        Index *const f = fd(), *const r = bd();
        const Index dmin = xoff - ylim, dmax = xlim - yoff;
        const Index fmid = xoff - yoff, bmid = xlim - ylim;
        Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        const bool odd = ((fmid - bmid) & 1) != 0;
        f[fmid] = xoff;
        r[bmid] = xlim;
        for (Index steps = 1;; ++steps) {
            // One more step forwards on each diagonal in reach.
            if (fmin > dmin) {
                f[--fmin - 1] = -1;
            } else {
                ++fmin;
            }
            if (fmax < dmax) {
                f[++fmax + 1] = -1;
            } else {
                --fmax;
            }
            for (Index d = fmax; d >= fmin; d -= 2) {
                const Index lo = f[d - 1], hi = f[d + 1];
                Index x = lo >= hi ? lo + 1 : hi;
                Index y = x - d;
                while (x < xlim && y < ylim && a[x] == b[y]) ++x, ++y;
                f[d] = x;
                if (odd && bmin <= d && d <= bmax && r[d] <= x) return {x, y, true, true};
            }
            // And backwards.
            if (bmin > dmin) {
                r[--bmin - 1] = kFar;
            } else {
                ++bmin;
            }
            if (bmax < dmax) {
                r[++bmax + 1] = kFar;
            } else {
                --bmax;
            }
            for (Index d = bmax; d >= bmin; d -= 2) {
                const Index lo = r[d - 1], hi = r[d + 1];
                Index x = lo < hi ? lo : hi - 1;
                Index y = x - d;
                while (xoff < x && yoff < y && a[x - 1] == b[y - 1]) --x, --y;
                r[d] = x;
                if (!odd && fmin <= d && d <= fmax && x <= f[d]) return {x, y, true, true};
            }
            if (minimal || steps < kDiffStepLimit) continue;

            // Too many steps: cut at the point furthest along either search.
            Index fbest_sum = -1, fbest_x = xoff;
            for (Index d = fmax; d >= fmin; d -= 2) {
                Index x = f[d] < xlim ? f[d] : xlim;
                Index y = x - d;
                if (ylim < y) x = ylim + d, y = ylim;
                if (fbest_sum < x + y) fbest_sum = x + y, fbest_x = x;
            }
            Index bbest_sum = kFar, bbest_x = xlim;
            for (Index d = bmax; d >= bmin; d -= 2) {
                Index x = xoff > r[d] ? xoff : r[d];
                Index y = x - d;
                if (y < yoff) x = yoff + d, y = yoff;
                if (x + y < bbest_sum) bbest_sum = x + y, bbest_x = x;
            }
            if ((xlim + ylim) - bbest_sum < fbest_sum - (xoff + yoff)) {
                return {fbest_x, fbest_sum - fbest_x, true, false};
            }
            return {bbest_x, bbest_sum - bbest_x, false, true};
        }
    }

    void mark(Index xoff, Index xlim, Index yoff, Index ylim) {
        for (Index x = xoff; x < xlim; ++x) deleted[x] = 1;
        for (Index y = yoff; y < ylim; ++y) inserted[y] = 1;
    }

    // Mark every card of a and b outside the common subsequence found.  A
    // stack of regions rather than recursion: a cut by the bound need not
    // halve its region.
    void run() {
        std::vector<Region> todo{{0, n, 0, m, false}};
        while (!todo.empty()) {
            Region g = todo.back();
            todo.pop_back();
            while (g.xoff < g.xlim && g.yoff < g.ylim && a[g.xoff] == b[g.yoff]) ++g.xoff, ++g.yoff;
            while (g.xoff < g.xlim && g.yoff < g.ylim && a[g.xlim - 1] == b[g.ylim - 1]) --g.xlim, --g.ylim;
            if (g.xoff == g.xlim || g.yoff == g.ylim) {
                mark(g.xoff, g.xlim, g.yoff, g.ylim);
                continue;
            }
            const Split s = middle(g.xoff, g.xlim, g.yoff, g.ylim, g.minimal);
            // A cut that leaves the region whole would never end; the
            // region is then taken as replaced, which is still correct.
            const bool stuck = (s.x == g.xoff && s.y == g.yoff) || (s.x == g.xlim && s.y == g.ylim) ||
                               s.x < g.xoff || s.x > g.xlim || s.y < g.yoff || s.y > g.ylim;
            if (stuck) {
                mark(g.xoff, g.xlim, g.yoff, g.ylim);
                continue;
            }
            todo.push_back({s.x, g.xlim, s.y, g.ylim, s.hi_minimal});
            todo.push_back({g.xoff, s.x, g.yoff, s.y, s.lo_minimal});
        }
    }
};

}  // namespace

// Eight bytes at a time.
std::uint64_t card_hash(std::string_view card) {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = card.size() * k;
    std::size_t i = 0;
    for (; i + 8 <= card.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, card.data() + i, 8);
        h = (h ^ w) * k;
        h ^= h >> 29;
    }
    std::uint64_t w = 0;
    if (i < card.size()) std::memcpy(&w, card.data() + i, card.size() - i);
    h = (h ^ w) * k;
    h ^= h >> 32;
    return h * 0xBF58476D1CE4E5B9ULL ^ (h >> 31);
}

void CardNumbers::grow() {
    slots_.assign(slots_.empty() ? 1024 : slots_.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = 0; k < hashes_.size(); ++k) {
        std::size_t at = hashes_[k] & mask;
        while (slots_[at].number != 0) at = (at + 1) & mask;
        slots_[at] = {static_cast<std::uint32_t>(hashes_[k] >> 32), static_cast<CardNumber>(k + 1)};
    }
}

NumberedCards CardNumbers::number(const std::vector<std::string_view> &cards) {
    NumberedCards out(cards.size());
    // At most half full, so that a probe ends soon.
    while (slots_.size() < 2 * (cards_.size() + cards.size())) grow();
    const std::size_t mask = slots_.size() - 1;
    // The hashes first, then the probes with the slots a few cards ahead
    // already asked of memory: the table is far larger than any cache.
    std::vector<std::uint64_t> hashes(cards.size());
    for (std::size_t i = 0; i < cards.size(); ++i) hashes[i] = card_hash(cards[i]);
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < cards.size(); ++i) {
#if defined(__GNUC__) || defined(__clang__)
        if (i + kAhead < cards.size()) __builtin_prefetch(&slots_[hashes[i + kAhead] & mask]);
#endif
        const std::uint64_t hash = hashes[i];
        const auto check = static_cast<std::uint32_t>(hash >> 32);
        std::size_t at = hash & mask;
        for (;;) {
            Slot &slot = slots_[at];
            if (slot.number == 0) {
                cards_.push_back(cards[i]);
                hashes_.push_back(hash);
                slot = {check, static_cast<CardNumber>(cards_.size())};
                break;
            }
            if (slot.check == check && cards_[slot.number - 1] == cards[i]) break;
            at = (at + 1) & mask;
        }
        out[i] = slots_[at].number - 1;
    }
    return out;
}

std::vector<Change> diff_sequences(const NumberedCards &a, const NumberedCards &b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<char> deleted(n, 0), inserted(m, 0);

    // The equal ends need no search at all.
    std::size_t head = 0;
    while (head < n && head < m && a[head] == b[head]) ++head;
    std::size_t tail = 0;
    while (tail < n - head && tail < m - head && a[n - 1 - tail] == b[m - 1 - tail]) ++tail;

    // A card of one side that the other never holds is changed for certain;
    // the search runs over the others only: over the sides themselves when
    // every card is on both.
    const std::size_t na = n - tail - head, nb = m - tail - head;
    NumberedCards fa, fb;
    std::vector<std::uint32_t> where_a, where_b;  // decks below 2^32 cards, as CardNumber
    bool whole = true;
    {
        CardNumber top = 0;
        for (std::size_t i = head; i < n - tail; ++i) top = a[i] > top ? a[i] : top;
        for (std::size_t j = head; j < m - tail; ++j) top = b[j] > top ? b[j] : top;
        std::vector<std::uint8_t> in_a(std::size_t{top} + 1, 0), in_b(std::size_t{top} + 1, 0);
        for (std::size_t i = head; i < n - tail; ++i) in_a[a[i]] = 1;
        for (std::size_t j = head; j < m - tail; ++j) in_b[b[j]] = 1;
        for (std::size_t i = head; i < n - tail && whole; ++i) whole = in_b[a[i]] != 0;
        for (std::size_t j = head; j < m - tail && whole; ++j) whole = in_a[b[j]] != 0;
        if (!whole) {
            for (std::size_t i = head; i < n - tail; ++i) {
                if (in_b[a[i]] != 0) {
                    fa.push_back(a[i]);
                    where_a.push_back(static_cast<std::uint32_t>(i));
                } else {
                    deleted[i] = 1;
                }
            }
            for (std::size_t j = head; j < m - tail; ++j) {
                if (in_a[b[j]] != 0) {
                    fb.push_back(b[j]);
                    where_b.push_back(static_cast<std::uint32_t>(j));
                } else {
                    inserted[j] = 1;
                }
            }
        }
    }

    const std::size_t sn = whole ? na : fa.size(), sm = whole ? nb : fb.size();
    if (sn != 0 || sm != 0) {
        Search s;
        s.a = whole ? a.data() + head : fa.data();
        s.b = whole ? b.data() + head : fb.data();
        s.n = static_cast<Index>(sn);
        s.m = static_cast<Index>(sm);
        s.fwd.reset(new Index[sn + sm + 3]);
        s.bwd.reset(new Index[sn + sm + 3]);
        std::vector<char> fdel(whole ? 0 : sn, 0), fins(whole ? 0 : sm, 0);
        s.deleted = whole ? deleted.data() + head : fdel.data();
        s.inserted = whole ? inserted.data() + head : fins.data();
        s.run();
        for (std::size_t i = 0; i < fdel.size(); ++i) {
            if (fdel[i] != 0) deleted[where_a[i]] = 1;
        }
        for (std::size_t j = 0; j < fins.size(); ++j) {
            if (fins[j] != 0) inserted[where_b[j]] = 1;
        }
    }

    // Runs of changed cards on either side make the changes.
    std::vector<Change> changes;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && deleted[i] == 0 && inserted[j] == 0) {
            ++i, ++j;
            continue;
        }
        Change c{i, 0, j, 0};
        while (i < n && deleted[i] != 0) ++i;
        while (j < m && inserted[j] != 0) ++j;
        c.a_count = i - c.a_first;
        c.b_count = j - c.b_first;
        if (c.a_count == 0 && c.b_count == 0) {
            // Unmarked cards that differ cannot come from the search; should
            // they ever, the rest is one change rather than an endless loop.
            c.a_count = n - i;
            c.b_count = m - j;
            changes.push_back(c);
            break;
        }
        changes.push_back(c);
    }
    return changes;
}

namespace {

// diff_hashes; with `a_owned` and `b_owned` (a and b themselves), the two
// sequences let go once the cards between the equal ends are numbered,
// before the search.
std::vector<Change> diff_hashed(const CardHashes &a, const CardHashes &b, CardHashes *a_owned, CardHashes *b_owned) {
    const std::size_t n = a.size(), m = b.size();
    std::size_t head = 0;
    while (head < n && head < m && a[head] == b[head]) ++head;
    std::size_t tail = 0;
    while (tail < n - head && tail < m - head && a[n - 1 - tail] == b[m - 1 - tail]) ++tail;
    const std::size_t na = n - head - tail, nb = m - head - tail;

    // The cards between the equal ends numbered by their hashes: a card's
    // number is the place of the first card with its hash among those of A
    // and then B.  The table holds that place + 1 (0: empty), at most half
    // full, and goes before the search.
    NumberedCards xa(na), xb(nb);
    {
        std::size_t size = 1024;
        while (size < 2 * (na + nb)) size *= 2;
        std::vector<std::uint32_t> slots(size, 0);
        const std::size_t mask = size - 1;
        const auto hash_at = [&](std::size_t k) { return k < na ? a[head + k] : b[head + k - na]; };
        const auto number = [&](std::size_t k) {
            const std::uint64_t hash = hash_at(k);
            for (std::size_t at = (hash ^ hash >> 32) & mask;; at = (at + 1) & mask) {
                if (slots[at] == 0) {
                    slots[at] = static_cast<std::uint32_t>(k + 1);
                    return static_cast<CardNumber>(k);
                }
                if (hash_at(slots[at] - 1) == hash) return static_cast<CardNumber>(slots[at] - 1);
            }
        };
        for (std::size_t k = 0; k < na; ++k) xa[k] = number(k);
        for (std::size_t k = 0; k < nb; ++k) xb[k] = number(na + k);
    }
    if (a_owned != nullptr) CardHashes().swap(*a_owned);
    if (b_owned != nullptr) CardHashes().swap(*b_owned);
    std::vector<Change> changes = diff_sequences(xa, xb);
    for (Change &c : changes) {
        c.a_first += head;
        c.b_first += head;
    }
    return changes;
}

}  // namespace

std::vector<Change> diff_hashes(const CardHashes &a, const CardHashes &b) {
    return diff_hashed(a, b, nullptr, nullptr);
}

std::vector<Change> diff_hashes(CardHashes &&a, CardHashes &&b) { return diff_hashed(a, b, &a, &b); }

std::vector<Hunk> unified_hunks(const std::vector<Change> &changes, std::size_t n, std::size_t context) {
    std::vector<Hunk> hunks;
    for (std::size_t first = 0; first < changes.size();) {
        std::size_t last = first;
        while (last + 1 < changes.size() &&
               changes[last + 1].a_first - (changes[last].a_first + changes[last].a_count) <= 2 * context) {
            ++last;
        }
        const Change &c0 = changes[first], &ck = changes[last];
        const std::size_t before = c0.a_first < context ? c0.a_first : context;
        const std::size_t a_end0 = ck.a_first + ck.a_count;
        const std::size_t after = n - a_end0 < context ? n - a_end0 : context;
        hunks.push_back({first, last, c0.a_first - before, a_end0 + after, c0.b_first - before,
                         ck.b_first + ck.b_count + after});
        first = last + 1;
    }
    return hunks;
}

Cut equal_cut(const std::vector<Change> &changes, std::size_t n, std::size_t m, const std::vector<Hunk> *hunks,
              std::size_t want) {
    Cut best;
    std::size_t best_off = 0, from_i = 0, from_j = 0, h = 0;
    // Stretch k: the equal cards before change k (k = size: after the last),
    // from card from_i of A and from_j of B.
    for (std::size_t k = 0; k <= changes.size(); ++k) {
        const Change c = k < changes.size() ? changes[k] : Change{n, 0, m, 0};
        std::size_t lo = from_i, hi = c.a_first;  // the cut's i, both included
        bool open = true;
        if (hunks != nullptr) {
            // Past the hunk of change k - 1 and before the hunk of change k.
            if (k > 0 && h < hunks->size()) {
                if ((*hunks)[h].last < k) {
                    lo = (*hunks)[h].a_to > lo ? (*hunks)[h].a_to : lo;
                    ++h;
                } else {
                    open = false;  // changes k - 1 and k share a hunk
                }
            }
            if (open && k < changes.size() && h < hunks->size() && (*hunks)[h].first == k && (*hunks)[h].a_from < hi) {
                hi = (*hunks)[h].a_from;
            }
        }
        // And 0 < i < n, 0 < j < m, with j = i + d.
        using Signed = std::ptrdiff_t;
        const Signed d = static_cast<Signed>(from_j) - static_cast<Signed>(from_i);
        Signed first = static_cast<Signed>(lo), end = static_cast<Signed>(hi);
        first = first > 1 ? first : 1;
        first = first > 1 - d ? first : 1 - d;
        end = end < static_cast<Signed>(n) - 1 ? end : static_cast<Signed>(n) - 1;
        end = end < static_cast<Signed>(m) - 1 - d ? end : static_cast<Signed>(m) - 1 - d;
        if (open && first <= end) {
            const Signed w = static_cast<Signed>(want), at = w < first ? first : w > end ? end : w;
            const auto off = static_cast<std::size_t>(at > w ? at - w : w - at);
            if (!best.found || off < best_off) {
                best = {true, static_cast<std::size_t>(at), static_cast<std::size_t>(at + d), k};
                best_off = off;
            }
        }
        if (k < changes.size()) from_i = c.a_first + c.a_count, from_j = c.b_first + c.b_count;
    }
    return best;
}


}  // namespace kal_tool
