// The deck in memory (the opaque kal_deck of include/kal/deck.h): the head
// of a scrambled project file, its records, each with its decoded card and,
// while it holds the card it was read with at the position it was read at,
// its raw bytes, and the cut-off record at the end.  This file owns the
// reading of a scrambled file (from any in_stream: a file or an image in
// memory) into a deck, the writing of a deck's image keeping its key
// material, and the checks of a card the caller gives.  deck_calls.cpp holds
// the exported functions, their settings and errors, and the conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/streams.h"
#include "core/context.h"
#include "kal/deck.h"
#include "kal/format.h"
#include "scrambled/enc_codec.h"
#include "scrambled/scrambled.h"

static_assert(KAL_CARD_SIZE == KAL_RECORD_SIZE && KAL_HEAD_SIZE == KAL_FIRST_RECORD_AT,
              "deck.h and format.h describe the same file");

namespace kal {

// No position: a record that is not the one read there.
inline constexpr std::size_t kNoOrigin = SIZE_MAX;

struct deck_record {
    char card[kRecord + 1];          // all 320 decoded characters and a NUL
    std::uint16_t length;            // of the trimmed view
    std::size_t origin = kNoOrigin;  // the position `raw` was read at
    char raw[kRecord];               // the record as read (with an origin)
};

}  // namespace kal

// The deck's settings are the caller's choices as the deck was made: its
// key text, and the random source and clock that fresh key material comes
// from (null: the system's entropy and clock).  Made with new, so that the
// head's 40 KiB never sit on a stack.
struct kal_deck {
    char head[KAL_HEAD_SIZE];
    std::vector<kal::deck_record> records;
    std::string tail;  // the bytes after the last whole record (fewer than 320)
    std::string key_text;
    void (*random)(void *context, int *values, std::size_t count) = nullptr;
    void *random_context = nullptr;
    long long (*clock)(void *context) = nullptr;
    void *clock_context = nullptr;
};

namespace kal {

// Read a scrambled file from the start of `in` into `d` (which has its key
// text and no records yet): the head, every whole record decoded in order,
// and the tail.  -1 when it is shorter than its head, its permutation slots
// do not hold each of 0..9 once, or fewer bytes arrive than the file holds
// (a failed read).  May throw std::bad_alloc.
int deck_load(kal_deck &d, in_stream &in);

// Append the deck's image, keeping its key material, to `out`: the head,
// then what deck_put_records writes.  0, or -1 once a write of `out` has
// failed.  May throw std::bad_alloc.
int deck_put_image(const kal_deck &d, out_stream &out);
// Append what follows the head in that image: the kept records' raw bytes
// and every other card encoded at its position, then the tail.
int deck_put_records(const kal_deck &d, out_stream &out);
// Append the records of the deck, every card encoded, to the file `f` being
// written (whose head is written already).  0, or -1 once a write failed.
int deck_put_cards(const kal_deck &d, enc_file &f);

// Check a card the caller gives: at most 320 bytes, none below 32 (a null
// card only with length 0).  0, or -1 after "Card too long" or "Card cannot
// be stored" (or "Invalid argument").  A card given among `of` others (more
// than 0) is named in the message by its `place` among them.
int deck_check_card(kal_context &ctx, const char *card, std::size_t length, std::size_t place = 0,
                    std::size_t of = 0);
// Fill `r` with the card: blank-padded to 320, its trimmed length, no origin.
void deck_make_record(deck_record &r, const char *card, std::size_t length);

}  // namespace kal
