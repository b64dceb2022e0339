// The export direction: scrambled project files into card files ("-ed") in
// the lor, dav, tavrel, zun and vek layouts, and into new scrambled files
// ("-ee").  exp_plumbing.cpp holds what the card-file exports share; one file
// per layout holds its converter; rescramble.cpp holds "-ee".
//
// A card-file converter runs between exp_open and exp_close, reads records
// in file order through exp_read_record (each decoded exactly once, also
// those it drops) and writes through exp_put_line, never testing a write.
#pragma once

#include <cstddef>

namespace kal {

// A card buffer: 320 decoded characters, their NUL, and room for the newline
// and NUL that exp_put_line may append.
inline constexpr std::size_t kCardBuf = 324;

// Create the card file `target_path`, then open the scrambled file
// `source_path`.  0, or -1 after "Cannot open file" naming the one that failed.
int exp_open(const char *source_path, const char *target_path);
// Close both.  With `keep` the card file is put in place and a failed write
// is reported as "Cannot write file" with -1; without it the target is left
// as it was before the call.
int exp_close(bool keep);
// Decode the next record into buf.  0, or -1 at the end of the records, when
// buf holds the empty card (a missing opening record reads as empty).
int exp_read_record(char *buf, std::size_t size);
// Write one card as one line of the card file: inner newlines become blanks
// and a newline is appended unless the card ends in one.  0 or -1.
int exp_put_line(char *line);

// The converters; each returns 0.  scope 0 stops at the first U card.
int exp_lor(int scope);
int exp_dav(int scope);
int exp_tavrel(int scope);
int exp_zun_vek(int scope, int layout);  // layout 1 zun, 2 vek

// Rebuild a card beginning "U01" (any case) from 80 into 65 columns, in
// place; a card shorter than 9 characters stays as it is.
void exp_dav_u01(char *card);

// The zun/vek head builders and selection, shared with "-ee".
void build_zp1(char *card, const char *t1, const char *t2);
void build_zp2(char *card, const char *t2, const char *t5);
bool zun_vek_select(char *card, int layout, bool &in_area);

// The re-scrambling export: 0, or -1 after its message.
int rescramble_export(const char *source_path, const char *target_path, int scope, int layout);
// Release whatever a "-ee" call still holds (used after an exception).
void free_line_lists();

}  // namespace kal
