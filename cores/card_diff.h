// Comparing two sequences of cards: which cards of each side are not in
// their common subsequence, and the changes (runs of deleted and inserted
// cards) that turn one into the other.  Cards are hashed into numbers once;
// the comparison is Myers' O((N+M) D) algorithm in linear space, after the
// cards found on one side only have been set aside (they cannot be common).
// A middle snake that is not found within a bounded number of steps is
// replaced by the furthest point reached, so that a worst case (two large
// decks with nothing in common in scattered places) costs time linear in
// the decks times that bound rather than their product: the result is then
// still a correct edit script, only perhaps not the shortest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kal_tool {

// Numbers for card texts: equal texts get equal numbers across every
// sequence numbered with one table.  An open-addressing table of 64-bit
// hashes (each hit checked against the card itself), so that a million
// cards cost no allocation per card.
using CardNumber = std::uint32_t;
using NumberedCards = std::vector<CardNumber>;

class CardNumbers {
public:
    NumberedCards number(const std::vector<std::string_view> &cards);
    std::size_t size() const { return cards_.size(); }

private:
    void grow();
    std::vector<std::uint64_t> hashes_;  // each number's hash, to grow the table
    struct Slot {
        std::uint32_t check = 0;  // the high half of the card's hash
        CardNumber number = 0;    // the card's number + 1; 0: empty
    };
    std::vector<Slot> slots_;
    std::vector<std::string_view> cards_;  // each number's card
};

// One change: `a_count` cards of A from `a_first` replaced by `b_count` cards
// of B from `b_first` (indices from 0; either count may be 0, not both).
struct Change {
    std::size_t a_first = 0, a_count = 0, b_first = 0, b_count = 0;
};

// The changes that turn `a` into `b`, in order; empty when they are equal.
// Between two changes (and around them) the cards are equal, one for one.
std::vector<Change> diff_sequences(const NumberedCards &a, const NumberedCards &b);

// A 64-bit hash of a card's text (equal texts, equal hashes).
std::uint64_t card_hash(std::string_view card);

// The cards of a sequence as their hashes, for a caller that does not keep
// their texts.
using CardHashes = std::vector<std::uint64_t>;

// The changes that turn `a` into `b`, comparing cards by their hashes: two
// cards with equal hashes are taken as equal, so the caller compares the
// texts of the cards the changes leave paired (two different cards can
// share a hash).  Without such a pair the changes are those diff_sequences
// gives for the cards themselves.  Beyond the two sequences it holds 4 bytes
// a card for the cards between the equal ends (the table that numbers them
// while it does, and no more once the search runs) besides the search's own.
std::vector<Change> diff_hashes(const CardHashes &a, const CardHashes &b);
// The same, letting the two sequences go (they are left empty) before the
// search, whose memory then takes their place.
std::vector<Change> diff_hashes(CardHashes &&a, CardHashes &&b);

// A hunk of the unified form: changes `first` to `last` with up to
// `context` equal cards around them, cards [a_from, a_to) of A and
// [b_from, b_to) of B; changes closer than twice the context share one.
struct Hunk {
    std::size_t first = 0, last = 0, a_from = 0, a_to = 0, b_from = 0, b_to = 0;
};
std::vector<Hunk> unified_hunks(const std::vector<Change> &changes, std::size_t n, std::size_t context);

// A place where a reading of A (n cards) and B (m cards) along `changes`
// can be cut in two: card i of A is paired with card j of B in an equal
// stretch, changes [0, k) lie before it and the others after; with `hunks`
// (unified_hunks of the changes) no hunk reaches across it.  The place
// nearest card `want` of A with 0 < i < n and 0 < j < m; `found` false
// when there is none.
struct Cut {
    bool found = false;
    std::size_t i = 0, j = 0, k = 0;
};
Cut equal_cut(const std::vector<Change> &changes, std::size_t n, std::size_t m, const std::vector<Hunk> *hunks,
              std::size_t want);

// The steps of the middle-snake search after which the furthest point
// reached stands in for the snake.
inline constexpr std::ptrdiff_t kDiffStepLimit = 512;

}  // namespace kal_tool
