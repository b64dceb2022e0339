// The cards of a file, whatever kind of file it is, for the commands that
// compare or show cards (diff, dump of a card file, textconv, merge-file):
//   - a scrambled project file (recognised by its bytes, not its name) gives
//     its records' cards, each as its trimmed view (the card as every export
//     sees it);
//   - a card file in a known layout (.dav, .lor, .zun, or the layout given)
//     gives the cards an import would store, imported into memory with the
//     part and reference folder an import would use;
//   - any other file gives one card per line, the form `kal unpack` writes.
// "-" is standard input, copied into an unnamed spool first, and so is a pipe
// named as a file.  Loading reports nothing itself (so that two files can be
// loaded on two threads at once); the caller reports the error it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kal/deck.h"
#include "os/tool_os.h"

namespace kal_tool {

// How card files are read; empty strings mean "as import would".
struct CardSourceOptions {
    std::string layout;  // --layout for a card file: dav, lor or zun ("" = by extension)
    std::string part;    // --part: project, all or area ("" = import's default)
    bool lines_only = false;  // never import: a card file is taken one card a line
    // Any file that is no scrambled file is taken as it is, one card a line,
    // even one without a line end (textconv prints such a file unchanged).
    bool any_text = false;
    // A scrambled file is read into a deck (kal_deck_read), for a caller that
    // changes and writes it; without, its cards are decoded by the library's
    // lor export of the whole file into a spool, the same cards in a tenth of
    // the memory and a fraction of the time.
    bool need_deck = false;
    // Only the hashes of a scrambled file's cards are kept (CardSource::
    // hashes), 8 bytes a card, for a caller that reads the cards again
    // (CardStream) where it needs their texts.  The cards of other files
    // are kept as always, and hashed too.
    bool hashes_only = false;
};

// What a file turned out to be.
enum class CardSourceKind { scrambled, card_file, lines };

struct DeckDeleter {
    void operator()(kal_deck *deck) const { kal_deck_free(deck); }
};
using DeckPtr = std::unique_ptr<kal_deck, DeckDeleter>;

// The loaded cards of one file.
struct CardSource {
    std::string name;  // as the user gave it ("-" for standard input)
    CardSourceKind kind = CardSourceKind::lines;
    std::string layout;  // the layout a card file was imported in
    // The deck of a scrambled file or an imported card file; the cards below
    // view its trimmed cards, so it must not change while they are used.
    DeckPtr deck;
    std::string text;  // the bytes of a file taken one card a line
    // A scrambled file's cards, one a line, in pieces of a fixed capacity
    // that never move once written, so that the cards below can view them.
    std::vector<std::string> pieces;
    std::vector<std::string_view> cards;
    std::unique_ptr<Spool> spool;  // the copy of standard input or of a pipe
    // With CardSourceOptions::hashes_only: each card's card_hash, and the
    // path the cards are read from again (the file, or the spool).
    std::vector<std::uint64_t> hashes;
    std::string path;
    bool hashes_only = false;  // a scrambled file's cards are not in `cards`
    std::size_t hashed = 0;    // then their number, which stays when the hashes go
    // Then the cards can be read again from any card: each record of a
    // scrambled file gave one card (none decoded to a line end), so card i
    // is record i; a file of lines has the byte offset of every
    // kLineStep-th line in line_offsets.
    bool from_any_card = false;
    std::vector<std::uint64_t> line_offsets;

    // The number of cards.
    std::size_t count() const { return hashes_only ? hashed : cards.size(); }

    CardSource() = default;
    // The views point into the object itself: it stays where it was loaded.
    CardSource(const CardSource &) = delete;
    CardSource &operator=(const CardSource &) = delete;
};

// The lines between two offsets of a file of lines held with hashes_only.
inline constexpr std::size_t kLineStep = 4096;

// Why a load failed: the message, and whether it was trouble of the tool's
// own (the temporary folder) rather than of the file.
struct CardSourceError {
    std::string message;
    bool trouble = false;
};

// The shown name of a file in messages: "standard input" for "-".
std::string shown_name(const std::string &name);

// Load the cards of `name` into `out`, a fresh CardSource; false with
// `error` set when the file cannot be read or converted.  Safe to call on
// two threads at once for two different files (at most one of them "-").
bool load_cards(const std::string &name, const CardSourceOptions &options, CardSource &out,
                CardSourceError &error);

// True when `head`, the first bytes of a file (up to 40,320), hold a whole
// key block whose permutation slots hold 0..9 once each: a scrambled project
// file, even one whose filler has been damaged by a line end.  Ten such bytes
// at those offsets of a text file are next to impossible.
bool has_key_block(const std::string &head);

// True when the first bytes of a file that is no scrambled project file
// (`head`, up to 40,320 of them, of a file of `size` bytes) can be cards:
// they hold a line end, or the whole file is no longer than one card.  A
// longer file without any line end is a damaged scrambled file far more
// likely than a deck, and is refused rather than shown as cards.
bool looks_like_cards(const std::string &head, std::uint64_t size);

// The trimmed view of a card: without its trailing characters outside
// 33..126, as the deck API and every export see a card.
std::string_view trimmed_card(std::string_view card);

// Call `take` with each card the decoded text of one record gives: itself,
// or more when it decodes to a line end (as a card file of the cards holds
// them, and a file of lines is taken), each without a carriage return before
// the line end and trimmed.
template <typename Take>
void for_each_card_line(std::string_view text, Take &&take) {
    for (std::size_t at = 0;;) {
        std::size_t end = text.find('\n', at);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        take(trimmed_card(line));
        if (last) return;
        at = end + 1;
    }
}

// Report a load error: trouble of the tool's own (exit status 3) or a plain
// failure.
void report_card_source_error(const CardSourceError &error);

}  // namespace kal_tool
