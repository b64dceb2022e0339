// The record codec: the key schedule of a scrambled project file, the cache
// of its key rows, and the kernels that encode a card into a record and
// decode a record into a card (docs/format.md, "Key schedule" and "Record
// codec").  A codec is a plain struct set up from a key block, its group
// permutation and a key text; it reads no file and no setting, so it serves
// an open file (scrambled.h) as well as a caller holding records in memory.
//
// Calling order: every record is coded with the next key row, counted from
// the record the codec was set to (enc_codec_init: record 0; enc_codec_seek:
// any record).  A codec holds no lock: one codec serves one thread at a
// time, and codecs on several threads share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kal/format.h"
#include "scrambled/enc_kernels.h"

namespace kal {

inline constexpr std::size_t kRecord = KAL_RECORD_SIZE;
inline constexpr std::size_t kKeyBlock = KAL_KEY_BLOCK_SIZE;
inline constexpr std::size_t kKeyBlockRows = KAL_KEY_BLOCK_ROWS;
inline constexpr std::size_t kGroup = KAL_GROUP_SIZE;
// The longest card text the encoder looks at (its working copy).
inline constexpr std::size_t kMaxCardText = 339;
// Key rows cached for one period of the schedule; key texts with a longer
// period have each row computed when it is needed.
inline constexpr std::size_t kMaxCachedRows = 1024;

// One key row and the two forms the kernels use: for the encoder the row in
// record order (encode_key[j] is the key character of the card character
// that lands at record byte j), for the decoder the amount it adds instead of
// subtracting the key, (32 - key) brought into 0..95.  Both give the same
// results as the format's formulas.
struct enc_key_row {
    unsigned char key[kRecord];
    unsigned char encode_key[kRecord];
    unsigned char decode_add[kRecord];
};

// The parts of an enc_key_row, as bits: the cache computes a row's key
// the first time the row is needed and each form the first time a call
// uses it.
enum enc_row_form : unsigned { enc_form_key = 1, enc_form_decode = 2, enc_form_encode = 4 };

// Which kernels code the records: the portable byte loops, or the AVX2
// kernels of enc_codec_avx2.cpp.  Both give the same bytes.
enum class enc_kernel { portable, avx2 };

struct enc_codec {
    // The key material: the key block (kKeyBlock bytes, owned by the caller,
    // null for none: its rows count as zero) and the key text's rows.
    const char *key_block = nullptr;
    const char *key_text = nullptr;
    unsigned key_text_rows = 0;       // whole 320-character rows of the key text
    // The schedule: the place of the next key row in its cycle of
    // schedule_len = 25 x key_text_rows rows (25 without a key text row),
    // key block row schedule_pos / key_text_rows and key text row
    // schedule_pos mod key_text_rows; also the row's index in the cache.
    std::uint64_t schedule_pos = 0;
    std::uint64_t schedule_len = kKeyBlockRows;
    int group_perm[kGroup] = {};
    enc_kernel kernel = enc_kernel::portable;
    std::uint16_t decode_from[kRecord] = {};  // text[j] comes from raw[decode_from[j]]
    std::uint16_t encode_from[kRecord] = {};  // record[j] comes from coded[encode_from[j]]
    enc_shuffle_plan decode_plan = {};        // decode_from as byte shuffles (avx2)
    enc_shuffle_plan encode_plan = {};        // encode_from as byte shuffles (avx2)
    unsigned plans_made = 0;                  // the enc_row_form bits of the plans made
    // The row cache of this codec: one period of key rows, each computed the
    // first time it is needed.  Taken from the heap when the first row is
    // needed and the period is at most kMaxCachedRows; null until then, and
    // for good when the period is longer or the memory cannot be had (rows
    // are then computed each time, with the same results).
    std::size_t period = 0;                  // key rows until the schedule repeats
    enc_key_row *rows = nullptr;
    unsigned char *row_ready = nullptr;      // the enc_row_form bits of rows[i] computed
    bool cache_refused = false;
    enc_key_row scratch = {};                // a row computed on demand

    enc_codec() = default;
    enc_codec(const enc_codec &) = delete;
    enc_codec &operator=(const enc_codec &) = delete;
    ~enc_codec();  // releases the row cache
};

// The kernels this processor runs best: avx2 where the build and the
// processor have it (decided once per process), else portable.
enc_kernel enc_best_kernel();

// Set `c` up for a key block whose group permutation is `perm` (each of 0..9
// once, as the key block's slots hold it) and for `key_text`, which must
// outlive the codec; the schedule at record 0, the best kernels.  Releases
// the row cache of an earlier set-up.
void enc_codec_init(enc_codec &c, const char *key_block, const int *perm, std::string_view key_text);
// Release the row cache.  The codec may be set up again afterwards.
void enc_codec_release(enc_codec &c);
// Run on `kernel` (tests hold both kernels to the same results).
void enc_codec_use_kernel(enc_codec &c, enc_kernel kernel);
// Put the schedule at record `record` of the file: its key text row is
// record mod key_text_rows, its key block row (record div key_text_rows)
// mod 25.
void enc_codec_seek(enc_codec &c, std::uint64_t record);

// Encode one card, the first `len` characters of `text` (its length, or
// more: at most kMaxCardText are looked at): trailing newlines dropped,
// blank-padded (or cut) to 320, coded into record[0..319] and a NUL ending
// it at record[320].  Consumes one key row.
void enc_encode_card(enc_codec &c, const char *text, std::size_t len, char *record);
// enc_encode_card into the 320 bytes at record, without the NUL after them
// (for encoding straight into a write buffer).
void enc_encode_card_to(enc_codec &c, const char *text, std::size_t len, char *record);
// enc_encode_card of the NUL-terminated `text`.
void enc_encode_line(enc_codec &c, const char *text, char *record);
// Decode raw (rearranged in place) into text (room for 321), trimmed of
// trailing non-graphic characters; what is cut stays behind the NUL.
// Consumes one key row.  Returns text.
char *enc_decode_record(enc_codec &c, char *raw, char *text);
// Decode the 320 bytes at raw, which stay as they are, into text as
// enc_decode_record does.  Consumes one key row.
void enc_decode_view(enc_codec &c, const char *raw, char *text);
// Decode the 320 bytes at raw, which stay as they are, into text[0..319],
// nothing cut and no NUL written; returns the length of the trimmed card
// (without its trailing non-graphic characters).  A decoded character is
// never below 32, so the card holds no newline and no NUL.  Consumes one key
// row.
std::size_t enc_decode_text(enc_codec &c, const char *raw, char *text);
// Decode the 320 bytes at raw, which stay as they are, into all 320
// characters of text (room for 321, ended by a NUL at text[320]), nothing
// cut; returns the length the trimmed card would have (without its trailing
// non-graphic characters).  Consumes one key row.
std::size_t enc_decode_full(enc_codec &c, const char *raw, char *text);
// The key row at the schedule's place `pos` and its forms `forms`
// (enc_row_form bits), computed by the codec's kernels as the codec computes
// its rows, into row; the schedule and the cache do not change.
void enc_key_row_at(enc_codec &c, std::uint64_t pos, unsigned forms, enc_key_row &row);
// Write the next key row, computed by the format's formulas, and a NUL into
// row (room for 321); advance the schedule.
void enc_next_key_row(enc_codec &c, char *row);

}  // namespace kal
