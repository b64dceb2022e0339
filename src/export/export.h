// The export direction: scrambled project files into card files ("-ed") in
// the lor, dav, tavrel, zun and vek layouts, and into new scrambled files
// ("-ee").  exp_plumbing.cpp holds what the card-file exports share; one file
// per layout holds its converter; rescramble.cpp holds "-ee".
//
// A card-file converter runs between exp_open and exp_close on the export's
// state, an exp_state its caller (the exports of src/interface, or of the
// deck API in src/deck) owns for one call; it reads records in
// file order through exp_read_record (each decoded exactly once, also those
// it drops) and writes through exp_put_line, never testing a write.
#pragma once

#include <cstddef>
#include <string>

#include "common/streams.h"
#include "core/context.h"
#include "scrambled/scrambled.h"

namespace kal {

// What part of the scrambled file an export takes: "-std", "-w".
enum class exp_scope {
    project,  // up to the first U card
    whole,    // every record
};

// The two card selections of the zun/vek converter and of "-ee".
enum class zun_vek { zun, vek };
// The dav converter and its tavrel variant.
enum class dav_variant { dav, tavrel };

// A card buffer: 320 decoded characters, their NUL, and room for the newline
// and NUL that exp_put_line may append.
inline constexpr std::size_t kCardBuf = 324;

// The state of one card-file export, set by exp_open and released by
// exp_close (or, after an exception, when it goes: the target is then left
// as it was).
struct exp_state {
    explicit exp_state(kal_context &c) : ctx(c) {}
    kal_context &ctx;         // settings and messages of the call
    enc_file source;          // the scrambled file read
    out_stream text_out;      // the card file being written
    std::string source_path;  // as the caller passed it, for messages
    std::string target_path;  // as the caller passed it, for messages
};

// Create the card file `target_path`, then open the scrambled file
// `source_path`.  0, or -1 after "Cannot open file" naming the one that failed.
int exp_open(exp_state &exp, const char *source_path, const char *target_path);
// exp_open with the scrambled file's `n` bytes at `image` (which must stay
// as they are until exp_close) in place of a source file: the deck API's
// export.  0, or -1 after "Cannot open file" (the card file) or "Out of
// Memory!!!" (the image, a whole scrambled file, cannot fail otherwise).
int exp_open_image(exp_state &exp, const char *image, std::size_t n, const char *target_path);
// Close both.  With `keep` the card file is put in place, unless a read of
// the source failed ("Cannot open file" naming it, -1) or a write failed
// ("Cannot write file", -1); without it, or after any failure, the target
// is left as it was before the call.
int exp_close(exp_state &exp, bool keep);
// Decode the next record into buf (kCardBuf).  0, or -1 at the end of the
// records, when buf holds the empty card (a missing opening record reads as
// empty).
int exp_read_record(exp_state &exp, char *buf);
// Write one card as one line of the card file: inner newlines become blanks
// and a newline is appended unless the card ends in one.  0 or -1.
int exp_put_line(exp_state &exp, char *line);

// The converters; each returns 0.  The project scope stops at the first U
// card.
int exp_lor(exp_state &exp, exp_scope scope);
int exp_dav(exp_state &exp, exp_scope scope, dav_variant variant);
int exp_zun_vek(exp_state &exp, exp_scope scope, zun_vek layout);

// Rebuild a card beginning "U01" (any case) from 80 into 65 columns, in
// place; a card shorter than 9 characters stays as it is.
void exp_dav_u01(char *card);

// The six cards that head the zun and vek layouts: ZP1 and ZP2 built from
// the title cards "T 1", "T 2" and "T 5", then ZP3 to ZP6 bare.  Shared
// with "-ee".
inline constexpr std::size_t kZpCards = 6;
void build_zp_head(char (&head)[kZpCards][kCardBuf], const char *t1, const char *t2, const char *t5);
void build_zp1(char *card, const char *t1, const char *t2);
void build_zp2(char *card, const char *t2, const char *t5);
// The zun/vek selection of one card after the head; it may blank columns of
// the card.  `in_area` follows the area part (set at the first U card).
bool zun_vek_select(char *card, zun_vek layout, bool &in_area);

// The re-scrambling export ("-ee"): 0, or -1 after its message.
int exp_rescramble(kal_context &ctx, const char *source_path, const char *target_path, exp_scope scope,
                   zun_vek layout);

}  // namespace kal
