// What dump shows beyond a scrambled file's records: the column ruler above
// the cards, and the cards of a card file (or of standard input) as the
// loader of card_source.h gives them, which for a card file in a known
// layout are the cards an import would store.
#pragma once

#include <cstddef>
#include <string>

#include "commands/commands.h"

namespace kal_tool {

// Two lines on standard output: the column numbers every 10 columns (the
// number ending at its column, counted from 1), then a tick line ("+" at
// each fifth column, "|" at each tenth), `width` columns long, rounded up
// to a multiple of 10, and shifted right as the --number prefix shifts the
// cards when `numbered`.
void print_ruler(std::size_t width, bool numbered);

// The width of the ruler above cards whose longest is `longest` characters:
// at least the 80 columns of a punched card, at most the 320 a card holds.
std::size_t ruler_width(std::size_t longest);

// True when dump reads `file` through the loader: standard input, or an
// existing file that is no scrambled project file but can be cards.
bool dump_through_loader(const DumpOptions &options);

// dump of such a file: cards `first` to `last` (from 1).
int dump_loaded(const DumpOptions &options, std::size_t first, std::size_t last);

}  // namespace kal_tool
