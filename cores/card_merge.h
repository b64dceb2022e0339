// A three-way merge of card sequences, card by card, as a text merge treats
// lines: the changes that CURRENT and OTHER each made to BASE (card_diff.h)
// are laid side by side in BASE's order; a change only one side made is
// taken, the same change made on both sides is taken once, and changes that
// overlap in BASE (or an insertion at the edge of the other side's change,
// whose order nothing decides) are a conflict unless they are identical.
// Changes to neighbouring cards that do not overlap merge cleanly.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "cores/card_diff.h"

namespace kal_tool {

// One stretch of BASE that at least one side changed, with what each side
// holds in its place (for a side that did not change it, BASE's cards).
struct MergeRegion {
    enum class Kind {
        current,  // only CURRENT changed it: CURRENT's cards
        other,    // only OTHER changed it: OTHER's cards
        both,     // both made the same change: CURRENT's cards
        conflict  // both changed it differently
    };
    Kind kind = Kind::current;
    std::size_t base_first = 0, base_count = 0;
    std::size_t current_first = 0, current_count = 0;
    std::size_t other_first = 0, other_count = 0;
};

// The changed stretches, in order; between and around them the three
// sequences hold the same cards.
std::vector<MergeRegion> merge_sequences(const NumberedCards &base, const NumberedCards &current,
                                         const NumberedCards &other);

// The same from the changes each side made to BASE (diff_sequences or
// diff_hashes of BASE and that side); `same(current_first, other_first,
// count)` tells whether those cards of CURRENT and OTHER are equal, for a
// stretch both sides changed.
using SameCards = std::function<bool(std::size_t, std::size_t, std::size_t)>;
std::vector<MergeRegion> merge_changes(std::vector<Change> current_changes, std::vector<Change> other_changes,
                                       const SameCards &same);

}  // namespace kal_tool
