// The scrambled project file layer: the one open file with its key block,
// group permutation and key schedule, raw record access, the record codec,
// and the creation of new files with fresh key material.
//
// Calling order (see docs/format.md, "Key schedule"): every record is encoded
// or decoded with the next key row counted from the opening of the file, so a
// writer appends records strictly in order and a reader decodes every record
// it reads, in order.  Nothing here reports a message; callers do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kal {

// Byte layout of a scrambled project file.
inline constexpr std::size_t kRecord = 320;                      // one card
inline constexpr std::int64_t kTimeBlockAt = 32000;              // creation-time block
inline constexpr std::int64_t kKeyBlockAt = 32320;               // key block
inline constexpr std::size_t kKeyBlock = 8000;                   // 25 rows of 320
inline constexpr std::size_t kKeyBlockRows = 25;
inline constexpr std::int64_t kFirstRecordAt = 40320;            // record 0
inline constexpr int kDigitOffset = 20;                          // creation-time digits
inline constexpr std::size_t kPermSlot(std::size_t i) { return 3 + 3 * i; }

// ---- key text (a setting) ------------------------------------------------

// The longest key text a key file may hold.
inline constexpr std::size_t kMaxKeyText = std::size_t{16} << 20;

// Load the key text for one conversion call: from the file named by
// KAL_KEY_FILE, or the default key file installed beside the library.  The
// file holds the text and at most one line end (LF or CR LF) closing it;
// it is read only as far as the first byte that cannot belong there, or
// until the text is longer than kMaxKeyText.  On -1 `path` names the file
// that could not be used (missing, shorter than 320 characters, longer than
// kMaxKeyText, or holding a byte outside 32..127 other than that line end).
int enc_load_key_text(std::string &path);
// Use `text` as the key text directly (tests); -1 when it is not valid.
int enc_set_key_text(const char *text, std::size_t len);

// ---- opening, closing, records ---------------------------------------------

// Open for reading: load the key block and permutation, position at record 0,
// key schedule at zero.  -1 when the file cannot be opened, its key block is
// short, or its permutation slots do not hold each of 0..9 exactly once.
int enc_open_read(const char *path);
// Release the open file (a file being written is discarded, see
// enc_commit), the key block, and zero the key schedule.  Never fails.
void enc_close();
// Finish a file being written: flush, close, put it in place.  0, or -1 when
// any write of the file failed (the target is then left as it was).
int enc_commit();
// Number of whole records of the file open for reading, -1 when unknown.
std::int64_t enc_record_count();
// Read the next 320 raw bytes into raw (room for 321) and end them with a
// NUL; -1 at the end of the records or with no file open.
int enc_read_record(char *raw);
// enc_read_record and enc_decode_record in one step, without keeping the
// raw bytes: decode the next record into text (room for 321).  -1 at the
// end of the records or with no file open.
int enc_read_decoded(char *text);
// Append the bytes of the string `record`; -1 when no file is being written
// or the write failed.
int enc_write_string(const char *record);

// ---- codec --------------------------------------------------------------------

// Encode one card (trailing newlines dropped, blank-padded to 320) into
// record (320 characters and a NUL); consumes one key row.
void enc_encode_line(const char *text, char *record, std::size_t record_size);
// Decode raw (rearranged in place) into text (room for 321), trimmed of
// trailing non-graphic characters; consumes one key row.  Returns text.
char *enc_decode_record(char *raw, char *text);
// Write the next key row and a NUL into row (room for 321); advance.
void enc_next_key_row(char *row);
void enc_reset_schedule();
// Beep and show the out-of-memory warning.
void warn_out_of_memory();

// ---- creating (enc_create.cpp) --------------------------------------------------

// Create the file (replacing an existing one only at enc_commit), write
// filler, creation-time block and fresh key block, flush them, and leave it
// ready for record 0.  0, or -1 on any failure (nothing is left behind).
int enc_create(const char *path);
void enc_fill_random(char *buffer, std::size_t count);
// Append the creation-time block; 0 or -1.
int enc_write_time_block();
// Fill the key block (allocated if needed) with fresh key material and a new
// permutation; -1 (after the warning) when it cannot be allocated.
int enc_new_key_block();
void enc_make_group_perm();
void enc_perm_insert(int value);

// The random source and the clock, replaceable by tests.  Defaults: the C
// runtime's rand (never seeded here) and the calendar clock in seconds.
void enc_set_random(int (*fn)());
void enc_set_clock(std::int64_t (*fn)());

// ---- internals shared by the two files of this layer ---------------------------

// The open file's key block (null when none) and permutation.
char *enc_key_block();
int *enc_group_perm();
// Allocate the key block if there is none; -1 (after the warning) when that fails.
int enc_ensure_key_block();
// Recompute key_text_rows and the cached key rows after a key block is set.
void enc_key_material_changed();
// Run the codec on its portable kernels even where the processor offers
// faster ones, so that tests can hold both to the same results.
void enc_use_portable_codec(bool portable);
// Start writing `path`: the output stream of the layer.  0 or -1.
int enc_begin_write(const char *path);
// Append raw bytes to the file being written (the head); 0 or -1.
int enc_put_bytes(const char *data, std::size_t n);
// Hand the queued head to the system; 0 or -1.
int enc_flush();

}  // namespace kal
