// The scrambled project file layer as the plumbing sees it: one file, open
// for reading or being written, with its key block and codec, in a struct
// the caller owns (one per file and conversion).  Byte layout: kal/format.h
// and docs/format.md.  Nothing here reports a message; callers do.
//
// Calling order (see docs/format.md, "Key schedule"): every record is encoded
// or decoded with the next key row counted from the opening of the file, so a
// writer appends records strictly in order and a reader decodes every record
// it reads, in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/settings.h"
#include "common/streams.h"
#include "scrambled/enc_codec.h"

namespace kal {

struct enc_file {
    in_stream in;                 // the file open for reading, if any
    out_stream out;               // the file being written, if any
    char *key_block = nullptr;    // kKeyBlock bytes from plat_alloc, null when none
    enc_codec codec;              // key schedule and kernels of the key block

    enc_file() = default;
    enc_file(const enc_file &) = delete;
    enc_file &operator=(const enc_file &) = delete;
    ~enc_file();
};

// Open `path` for reading with the key text of `s` (which must outlive the
// open file): load the key block and permutation, position at record 0.  -1
// when the file cannot be opened, its key block is short, or its permutation
// slots do not hold each of 0..9 exactly once.
int enc_open_read(enc_file &f, const kal_settings &s, const char *path);
// enc_open_read of a stream the caller has opened as f.in (from a file or
// from memory), read from its start.  -1 as above; f.in is then closed.
int enc_begin_read(enc_file &f, const kal_settings &s);
// Create `path` (replacing an existing file only at enc_commit): write
// filler, creation-time block and fresh key block drawn from `s`, hand them
// to the system, and leave the file ready for record 0.  0, or -1 on any
// failure (nothing is left behind).
int enc_create(enc_file &f, const kal_settings &s, const char *path);
// enc_create into a stream the caller has opened as f.out (a target or
// memory).  -1 as above; f.out is then abandoned.
int enc_begin_write(enc_file &f, const kal_settings &s);
// Release the file (a file being written is discarded, see enc_commit), the
// key block and the codec's rows.  Never fails.
void enc_close(enc_file &f);
// Finish a file being written: flush, close, put it in place, then release
// as enc_close.  0, or -1 when any write of the file failed (the target is
// then left as it was).
int enc_commit(enc_file &f);

// Number of whole records of the file open for reading, -1 when unknown.
std::int64_t enc_record_count(const enc_file &f);
// Read the next 320 raw bytes into raw (room for 321) and end them with a
// NUL; -1 at the end of the records or with no file open.
int enc_read_record(enc_file &f, char *raw);
// Read and decode the next record into text (room for 321), without keeping
// the raw bytes.  -1 at the end of the records or with no file open.
int enc_read_decoded(enc_file &f, char *text);
// Read and decode the next record into text[0..319] (see enc_decode_text):
// the trimmed card's length, or -1 at the end of the records or with no file
// open.
long enc_read_card(enc_file &f, char *text);
// Encode one card, the first `len` characters of `card` (see
// enc_encode_card), and append it as the next record; 0, or -1 when no file
// is being written or a write has failed.
int enc_write_card(enc_file &f, const char *card, std::size_t len);
// Append 320 raw bytes as the next record; 0 or -1 as above.
int enc_write_record(enc_file &f, const char *record);

// Take the key block's buffer now, so that enc_begin_read and
// enc_begin_write find it and never give the out-of-memory warning below:
// for callers that return their errors instead (the deck API).  0, or -1
// when the memory cannot be had.
int enc_reserve_key_block(enc_file &f);

// Beep and show the out-of-memory warning (see kal.h: the key block's
// buffer that cannot be had).
void enc_warn_out_of_memory();

}  // namespace kal
