// The import direction: card files in the dav, lor and zun layouts into new
// scrambled project files.  imp_plumbing.cpp holds what the three converters
// share; imp_dav.cpp, imp_lor.cpp and imp_zun.cpp hold one layout each.
//
// A converter runs between imp_open and imp_close on the import's state, an
// imp_state its caller (kal_imp in src/interface, or an import of the deck
// API in src/deck) owns for one call; it reads the source only
// through imp_read_line and writes only through imp_put_line, and never
// tests a write (the plumbing remembers a failed one and imp_close reports
// it).
#pragma once

#include <cstddef>
#include <string>

#include "common/streams.h"
#include "kal/import_cards.h"
#include "core/context.h"
#include "scrambled/scrambled.h"

namespace kal {

// What part of the card file an import takes: "-std", "-w", "-p".
enum class imp_scope {
    project,  // the project part: up to the area part
    whole,    // the whole deck
    area,     // the area part only, copied as it is
};

// Line buffers: a line read with width 319 needs 320 characters; converters
// that rebuild a card past column 80 use the same size with room to spare.
inline constexpr std::size_t kLineBuf = KAL_IMPORT_LINE_BUFFER;
inline constexpr int kLineWidth = KAL_IMPORT_LINE_WIDTH;     // every read of a converter
inline constexpr int kRefWidth = KAL_IMPORT_REFERENCE_WIDTH;  // the reads of the reference step

// A failure met mid-conversion, while the converter runs on without testing
// results; imp_close reports it instead of putting the target in place.
enum class imp_failure {
    none,
    out_of_memory,  // a buffer could not be had
    cannot_open,    // a file could not be read as the import needs: failed_path
};

// The state of one import, set by imp_open and released by imp_close (or,
// after an exception, when it goes: the target is then left as it was).
struct imp_state {
    explicit imp_state(kal_context &c) : ctx(c) {}
    kal_context &ctx;                   // settings and messages of the call
    in_stream text_in;                  // the source card file
    enc_file target;                    // the scrambled file being written
    const char *source_path = nullptr;  // as the caller passed it, for messages
    std::string target_path;            // as the caller passed it, for messages
    imp_failure failure = imp_failure::none;  // the first one met
    std::string failed_path;            // the file of a cannot_open failure
};

// Open the card file `source_path` and create the scrambled file
// `target_path`.  0, or -1 after "Cannot open file" / "Cannot create file".
int imp_open(imp_state &imp, const char *source_path, const char *target_path);
// imp_open with the scrambled file made in memory, appended to `image`,
// instead of a target file (the deck API's import).  0, or -1 after "Cannot
// open file" (the source) or "Out of Memory!!!".
int imp_open_image(imp_state &imp, const char *source_path, std::string &image);
// Close both.  With `keep` the target is put in place, and a failure met
// mid-conversion is reported with -1: a source or reference file that could
// not be read as needed (a read of it failed) as "Cannot open file", a buffer that could not be
// had as "Out of Memory!!!", a failed write of any card as "Cannot write
// file"; without `keep`, or after any failure, the target is left as it was
// before the call.
int imp_close(imp_state &imp, bool keep);

// Read one source line into buffer over a prefill of `width` blanks (buffer
// holds width + 1): the line keeps its newline, a longer line is split after
// width - 1 characters.  0, or -1 at the end (buffer then all blanks); once
// the import has failed (see imp_close) the source reads as ended.
int imp_read_line(imp_state &imp, char *buffer, int width);
// A line read without the blank prefill of imp_read_line, for the converters'
// main loops: text holds the line and its NUL, and what lies behind them is
// left as it was until imp_pad_line.  len is the card's length (where the
// string ends), end the number of bytes read (more than len only when the
// line holds a NUL byte; such a line is read with the whole prefill).
struct imp_line {
    char text[kLineBuf];
    std::size_t len = 0;
    std::size_t end = 0;
};
// Read one source line into line as imp_read_line does with `width`, but
// without the blanks behind it.  0, or -1 at the end (text then all blanks,
// as with imp_read_line).
int imp_read_card(imp_state &imp, imp_line &line, int width);
// Give a line of imp_read_card the blanks imp_read_line would have left
// behind it, up to width - 1, and the NUL at width: for a rewrite that reads
// or runs on past the line's end.
void imp_pad_line(imp_line &line, int width);
// Write a card read by imp_read_card and not changed since: it holds no
// inner newline, and its length is known.  0, or -1 when the write failed.
int imp_put_card(imp_state &imp, const imp_line &line);
// Rewind the source to its first line.  A source that cannot be rewound (a
// pipe) fails the import, reported by imp_close.
void imp_rewind(imp_state &imp);
// Write one card as the next record; inner newlines become blanks first.
// 0, or -1 when the write failed.
int imp_put_line(imp_state &imp, char *card);
// Write a constant card (copied first: imp_put_line needs a modifiable buffer).
void imp_put_constant(imp_state &imp, const char *text);
// Drop source lines until the first of kind `kind`, then write that line and
// every later one unchanged.  Always 0.
int imp_copy_from_kind(imp_state &imp, char kind);
// Write the project header card.
void imp_put_header_card(imp_state &imp);
// Write the six cards of the contractor block.
void imp_put_contractor_block(imp_state &imp);
// Merge the source's reference cards with those of the reference card file
// of the call's settings (see docs/conversions.md, "Reference cards").  No
// step without one, without a regular file there or with one that may not
// be read; a file the system could not open fails the import, reported by
// imp_close.
void imp_put_reference_cards(imp_state &imp);

// The body shared by the dav and lor imports: the cards after the reference
// step up to the area part (project scope) or the end, with the contractor
// block after the G block, the project part's CD/CS cards and Q+SD pairs
// dropped.  `rewrite`, when given, is applied to each card of the main
// buffer before it is written (the look-ahead card and a Q card are written
// as they come); it returns true when it changed the card, which is then
// written as imp_put_line writes it.  It pads the line itself (imp_pad_line)
// before it reads or writes past the line's end.
void imp_put_deck_body(imp_state &imp, imp_scope scope, bool (*rewrite)(imp_line &line, int width));

// The converters; each returns 0.
int imp_dav(imp_state &imp, imp_scope scope);
int imp_lor(imp_state &imp, imp_scope scope);
int imp_zun(imp_state &imp, imp_scope scope);

// Pieces of the converters, exposed for their tests.
void imp_dav_u01(char *card);
void build_t1(char *card, const char *line1);
void build_t2(char *card, const char *line1, const char *line2);
void build_t5(char *card, const char *line2);

}  // namespace kal
