// Rules of a deck as a whole that every face holds edited cards to before
// writing them: the opening that the exports read by position, and the
// marker lines a text merge leaves.  Plain C++, no I/O.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kal_tool {

// The opening of a deck that the exports read by position: card 1 the
// project header card (which they skip), cards 2 to 6 the title cards
// "T 1" to "T 5".  Bit i of the result (from 0) is set when card i + 1 of
// `cards` is the card its place wants; places past the end are not set.
unsigned opening_in_place(const std::vector<std::string_view> &cards);
inline constexpr unsigned kOpeningPlaces = 6;
// Why card `place` (from 1, at most kOpeningPlaces) is out of place:
// "card 2 is no "T 1" title card: the exports read card 2 as the "T 1"
// title card".
std::string opening_problem(const std::vector<std::string_view> &cards, unsigned place);

// For a deck whose opening may never have been a project's (a file of the
// area part, a re-scrambled selection): the first title card "T 1" to
// "T 5" among the first cards that is not at its place, as a problem
// ("card 3 is the "T 1" title card, which the exports read as card 2"),
// or "" when every title card there is at its place.
std::string misplaced_title(const std::vector<std::string_view> &cards);

// True when `line` is a conflict marker a merge leaves in a text ("<<<<<<<",
// "|||||||", "=======", ">>>>>>>", alone or followed by a blank).
bool conflict_marker(std::string_view line);

// The cards are 8-bit text in Latin-1: each byte one character, one column.

// A character of a card that a reader would not see as written, with its
// column (from 1).
struct CharacterProblem {
    std::size_t column = 0;
    std::string why;
};

// The first character of `card` (bytes, each of 32 and up) that the cards
// cannot hold as text: a byte-order mark at the start of the first line
// (`first_line`), DEL (127) or a control character of Latin-1 (128..159),
// a character written in UTF-8 (two or more bytes where Latin-1 gives each
// byte a character of its own), or a character after the card's last one
// of 33..126 other than a blank, which every view of the card drops.
// False when there is none.
bool character_problem(std::string_view card, bool first_line, CharacterProblem &problem);

// Latin-1 cards as UTF-8 text, and back: false with `problem` set (the
// column counts characters) for bytes that are no UTF-8 or a character
// beyond U+00FF, which Latin-1 cannot hold.
std::string latin1_to_utf8(std::string_view cards);
bool utf8_to_latin1(std::string_view text, std::string &cards, CharacterProblem &problem);

}  // namespace kal_tool
