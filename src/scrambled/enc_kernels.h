// The vector kernels of the record codec (enc_codec_avx2.cpp), the only file
// of the library built for a processor extension: it is compiled with AVX2
// enabled and called only where the processor has it (enc_best_kernel).
// This header declares plain data and functions only, so that nothing
// compiled for AVX2 is shared with the rest of the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kal {

// How one permutation of the ten-character groups of a record is carried
// out with 16-byte byte shuffles: output byte j takes its byte from one of
// two 16-byte windows of the input (see enc_codec_avx2.cpp); mask_a and
// mask_b hold, per output byte, its index in the window it comes from, or
// 0x80 (take nothing) in the other.
struct enc_shuffle_plan {
    alignas(32) unsigned char mask_a[320];
    alignas(32) unsigned char mask_b[320];
};

// Express `from` (output byte j comes from input byte from[j], in its own
// group of ten) as byte shuffles.
void enc_avx2_plan(const std::uint16_t *from, enc_shuffle_plan &plan);
// Unscramble raw into out (which may be raw itself) by `plan`, decode it
// into text[0..319] with the decoder's key form `decode_add`, and return the
// length of text without its trailing non-graphic characters.
std::size_t enc_avx2_decode(const unsigned char *raw, unsigned char *out, unsigned char *text,
                            const enc_shuffle_plan &plan, const unsigned char *decode_add);
// enc_avx2_decode without keeping the unscrambled bytes.
std::size_t enc_avx2_decode_text(const unsigned char *raw, unsigned char *text, const enc_shuffle_plan &plan,
                                 const unsigned char *decode_add);
// Scramble the 320 blank-padded characters of coded into record order by
// `plan` and encode each with its key character into record[0..319].
void enc_avx2_encode(const unsigned char *coded, unsigned char *record, const enc_shuffle_plan &plan,
                     const unsigned char *encode_key);

// The key row of key block row q and key text row p, 320 bytes each (q null
// for no key block: its bytes count as zero), into key[0..319]: every byte
// enters as a signed 8-bit value, (q + p) mod 96 truncated toward zero, plus
// 32.  Rows whose bytes are all below 128 (every sound key) take the byte
// path, others sixteen bits a character.
void enc_avx2_key_row(const unsigned char *q, const unsigned char *p, unsigned char *key);
// The decoder's form of a key row: (32 - key) brought into 0..95.
void enc_avx2_decode_form(const unsigned char *key, unsigned char *decode_add);
// The encoder's form of a key row: the row in record order by `plan` (the
// encoder's shuffles), so that encode_key[j] = key[from[j]].
void enc_avx2_encode_form(const unsigned char *key, const enc_shuffle_plan &plan, unsigned char *encode_key);

// buffer[i] = values[i] mod 96 + 32 (mod truncating toward zero) for i
// below n: the key characters of a new file's head from its draws.
void enc_avx2_key_chars(const int *values, char *buffer, std::size_t n);

}  // namespace kal
