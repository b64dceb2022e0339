// The three-way card merge (see card_merge.h).
#include "cores/card_merge.h"

#include <algorithm>

namespace kal_tool {

namespace {

// One side's changes against BASE and how far that side's positions have
// moved from BASE's before the next change.
struct Side {
    std::vector<Change> changes;
    std::size_t next = 0;
    std::ptrdiff_t delta = 0;  // side position - base position after the changes taken

    bool more() const { return next < changes.size(); }
    const Change &peek() const { return changes[next]; }
};

// True when the change `c` (starting at or after the group's start) belongs
// to the group reaching to `end`: it overlaps it, or it touches it where
// either is an insertion (`empty_at_end`: the group has one at its end).
bool joins(const Change &c, std::size_t end, bool empty_at_end) {
    if (c.a_first < end) return true;
    return c.a_first == end && (c.a_count == 0 || empty_at_end);
}

}  // namespace

std::vector<MergeRegion> merge_sequences(const NumberedCards &base, const NumberedCards &current,
                                         const NumberedCards &other) {
    return merge_changes(diff_sequences(base, current), diff_sequences(base, other),
                         [&](std::size_t c, std::size_t o, std::size_t count) {
                             return std::equal(current.begin() + static_cast<std::ptrdiff_t>(c),
                                               current.begin() + static_cast<std::ptrdiff_t>(c + count),
                                               other.begin() + static_cast<std::ptrdiff_t>(o));
                         });
}

std::vector<MergeRegion> merge_changes(std::vector<Change> current_changes, std::vector<Change> other_changes,
                                       const SameCards &same) {
    Side sides[2];
    sides[0].changes = std::move(current_changes);
    sides[1].changes = std::move(other_changes);
    std::vector<MergeRegion> regions;
    while (sides[0].more() || sides[1].more()) {
        // The group starts with the change that starts first in BASE.
        const bool first_other =
            !sides[0].more() || (sides[1].more() && sides[1].peek().a_first < sides[0].peek().a_first);
        const std::ptrdiff_t before[2] = {sides[0].delta, sides[1].delta};
        const std::size_t group_first = sides[first_other ? 1 : 0].peek().a_first;
        std::size_t group_end = group_first;
        bool empty_at_end = false, touched[2] = {false, false};
        const auto take = [&](int s) {
            const Change c = sides[s].peek();
            ++sides[s].next;
            touched[s] = true;
            sides[s].delta += static_cast<std::ptrdiff_t>(c.b_count) - static_cast<std::ptrdiff_t>(c.a_count);
            const std::size_t end = c.a_first + c.a_count;
            if (end > group_end) {
                group_end = end;
                empty_at_end = c.a_count == 0;
            } else if (end == group_end) {
                empty_at_end = empty_at_end || c.a_count == 0;
            }
        };
        take(first_other ? 1 : 0);
        for (;;) {
            int pick = -1;
            for (int s = 0; s < 2; ++s) {
                if (!sides[s].more() || !joins(sides[s].peek(), group_end, empty_at_end)) continue;
                if (pick < 0 || sides[s].peek().a_first < sides[pick].peek().a_first) pick = s;
            }
            if (pick < 0) break;
            take(pick);
        }
        MergeRegion r;
        r.base_first = group_first;
        r.base_count = group_end - group_first;
        const auto first_of = [&](int s) {
            return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(group_first) + before[s]);
        };
        const auto end_of = [&](int s) {
            return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(group_end) + sides[s].delta);
        };
        r.current_first = first_of(0);
        r.current_count = end_of(0) - r.current_first;
        r.other_first = first_of(1);
        r.other_count = end_of(1) - r.other_first;
        if (!touched[1]) {
            r.kind = MergeRegion::Kind::current;
        } else if (!touched[0]) {
            r.kind = MergeRegion::Kind::other;
        } else {
            const bool equal = r.current_count == r.other_count && same(r.current_first, r.other_first, r.current_count);
            r.kind = equal ? MergeRegion::Kind::both : MergeRegion::Kind::conflict;
        }
        regions.push_back(r);
    }
    return regions;
}

}  // namespace kal_tool
