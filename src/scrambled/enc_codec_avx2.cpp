// The AVX2 kernels of the record codec: the same work as the portable
// kernels of enc_codec.cpp on 32 bytes at a time, byte for byte the same
// results (bench/codec_exact holds both to the format's formulas).  The
// build compiles this file, and only this one, with AVX2 enabled, on x86-64
// with gcc or clang (mingw included); enc_best_kernel chooses it at run time
// where the processor has AVX2.  Every helper has internal linkage, so that
// no AVX2 code can stand in for a function the rest of the library calls.
#include <immintrin.h>

#include "scrambled/enc_kernels.h"

namespace kal {

namespace {

constexpr std::size_t kRecord = 320;

// Output chunk c (bytes 16c..16c+15) gathers its bytes from two 16-byte
// windows of the input: one starting at the first group that reaches into
// the chunk, and one right after it (pulled back to end at byte 319).
constexpr std::size_t window_a(std::size_t c) { return 16 * c / 10 * 10; }
constexpr std::size_t window_b(std::size_t c) {
    return window_a(c) + 16 <= kRecord - 16 ? window_a(c) + 16 : kRecord - 16;
}

// The 16-byte windows of `in` at lo and hi as the two halves of one vector.
inline __m256i load_windows(const unsigned char *in, std::size_t lo, std::size_t hi) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + lo));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + hi));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Output bytes 32m..32m+31 of `plan` applied to `in`.
inline __m256i shuffle_block(const unsigned char *in, const enc_shuffle_plan &plan, std::size_t m) {
    const __m256i a = load_windows(in, window_a(2 * m), window_a(2 * m + 1));
    const __m256i b = load_windows(in, window_b(2 * m), window_b(2 * m + 1));
    const __m256i mask_a = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.mask_a + 32 * m));
    const __m256i mask_b = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.mask_b + 32 * m));
    return _mm256_or_si256(_mm256_shuffle_epi8(a, mask_a), _mm256_shuffle_epi8(b, mask_b));
}

// v mod 96 for every byte v of 0..254 (see fold96 in enc_codec.cpp).
inline __m256i fold96_32(__m256i v) {
    const __m256i n96 = _mm256_set1_epi8(96);
    v = _mm256_min_epu8(v, _mm256_sub_epi8(v, n96));
    return _mm256_min_epu8(v, _mm256_sub_epi8(v, n96));
}

}  // namespace

void enc_avx2_plan(const std::uint16_t *from, enc_shuffle_plan &plan) {
    for (std::size_t j = 0; j < kRecord; ++j) {
        const std::size_t a = window_a(j / 16), b = window_b(j / 16), src = from[j];
        const bool in_a = src < a + 16;
        plan.mask_a[j] = static_cast<unsigned char>(in_a ? src - a : 0x80);
        plan.mask_b[j] = static_cast<unsigned char>(in_a ? 0x80 : src - b);
    }
}

namespace {
// The decoder; with kKeepPlain the unscrambled bytes are stored into out.
template <bool kKeepPlain>
std::size_t decode(const unsigned char *raw, unsigned char *out, unsigned char *text, const enc_shuffle_plan &plan,
                   const unsigned char *decode_add) {
    const __m256i n32 = _mm256_set1_epi8(32);
    // Graphic is 33..126: t + 95 wraps those (and only those) to -128..-35.
    const __m256i n95 = _mm256_set1_epi8(95);
    const __m256i below_graphic_end = _mm256_set1_epi8(-34);
    std::uint32_t graphic_bits[kRecord / 32];
    // Block m + 1 still reads raw bytes of block m's range, so where out is
    // raw each block is stored only once the next one has been gathered.
    __m256i plain = shuffle_block(raw, plan, 0);
#pragma GCC unroll 10
    for (std::size_t m = 0; m < kRecord / 32; ++m) {
        const __m256i next = m + 1 < kRecord / 32 ? shuffle_block(raw, plan, m + 1) : plain;
        if constexpr (kKeepPlain) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * m), plain);
        const __m256i add = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(decode_add + 32 * m));
        const __m256i v = _mm256_add_epi8(fold96_32(_mm256_add_epi8(plain, add)), n32);
        const __m256i t = _mm256_blendv_epi8(v, plain, plain);  // bytes of 128..255 stay
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(text + 32 * m), t);
        const __m256i g = _mm256_cmpgt_epi8(below_graphic_end, _mm256_add_epi8(t, n95));
        graphic_bits[m] = static_cast<std::uint32_t>(_mm256_movemask_epi8(g));
        plain = next;
    }
    for (std::size_t m = kRecord / 32; m > 0; --m)
        if (graphic_bits[m - 1] != 0) return 32 * m - static_cast<std::size_t>(__builtin_clz(graphic_bits[m - 1]));
    return 0;
}
}  // namespace

std::size_t enc_avx2_decode(const unsigned char *raw, unsigned char *out, unsigned char *text,
                            const enc_shuffle_plan &plan, const unsigned char *decode_add) {
    return decode<true>(raw, out, text, plan, decode_add);
}

std::size_t enc_avx2_decode_text(const unsigned char *raw, unsigned char *text, const enc_shuffle_plan &plan,
                                 const unsigned char *decode_add) {
    return decode<false>(raw, nullptr, text, plan, decode_add);
}

void enc_avx2_encode(const unsigned char *coded, unsigned char *record, const enc_shuffle_plan &plan,
                     const unsigned char *encode_key) {
    const __m256i n32 = _mm256_set1_epi8(32);
#pragma GCC unroll 10
    for (std::size_t m = 0; m < kRecord / 32; ++m) {
        const __m256i c = shuffle_block(coded, plan, m);
        const __m256i key = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(encode_key + 32 * m));
        const __m256i sum = _mm256_add_epi8(c, key);
        const __m256i v = _mm256_add_epi8(_mm256_blendv_epi8(fold96_32(sum), sum, _mm256_and_si256(key, sum)), n32);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(record + 32 * m), _mm256_blendv_epi8(v, c, c));
    }
}

namespace {
// (q + p) mod 96 truncated toward zero, plus 32, of 32 signed bytes each,
// in sixteen bits: the sum lies in -256..254, two steps of 96 toward zero
// bring it within -95..95.
inline __m256i key_block_wide(__m256i q, __m256i p) {
    const __m256i n96 = _mm256_set1_epi16(96);
    const __m256i n95 = _mm256_set1_epi16(95);
    const __m256i minus95 = _mm256_set1_epi16(-95);
    const __m256i n32 = _mm256_set1_epi16(32);
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i q8 = h == 0 ? _mm256_castsi256_si128(q) : _mm256_extracti128_si256(q, 1);
        const __m128i p8 = h == 0 ? _mm256_castsi256_si128(p) : _mm256_extracti128_si256(p, 1);
        __m256i s = _mm256_add_epi16(_mm256_cvtepi8_epi16(q8), _mm256_cvtepi8_epi16(p8));
        for (int step = 0; step < 2; ++step) {
            s = _mm256_sub_epi16(s, _mm256_and_si256(_mm256_cmpgt_epi16(s, n95), n96));
            s = _mm256_add_epi16(s, _mm256_and_si256(_mm256_cmpgt_epi16(minus95, s), n96));
        }
        half[h] = _mm256_add_epi16(s, n32);  // -63..127: the pack below keeps it
    }
    return _mm256_permute4x64_epi64(_mm256_packs_epi16(half[0], half[1]), 0xD8);
}
}  // namespace

void enc_avx2_key_row(const unsigned char *q, const unsigned char *p, unsigned char *key) {
    alignas(32) static constexpr unsigned char kNoBlock[kRecord] = {};
    if (q == nullptr) q = kNoBlock;
    const __m256i n32 = _mm256_set1_epi8(32);
#if !defined(__clang__)  // clang takes the hint as a demand, and cannot meet it around the branch below
#pragma GCC unroll 10
#endif
    for (std::size_t m = 0; m < kRecord / 32; ++m) {
        const __m256i qv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 32 * m));
        const __m256i pv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * m));
        __m256i k;
        if (_mm256_movemask_epi8(_mm256_or_si256(qv, pv)) == 0) [[likely]] {
            // Both below 128: the sum of 0..254 fits a byte.
            k = _mm256_add_epi8(fold96_32(_mm256_add_epi8(qv, pv)), n32);
        } else {
            k = key_block_wide(qv, pv);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(key + 32 * m), k);
    }
}

void enc_avx2_decode_form(const unsigned char *key, unsigned char *decode_add) {
    const __m256i n32 = _mm256_set1_epi8(32);
    const __m256i n96 = _mm256_set1_epi8(96);
    const __m256i zero = _mm256_setzero_si256();
#pragma GCC unroll 10
    for (std::size_t m = 0; m < kRecord / 32; ++m) {
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(key + 32 * m));
        const __m256i add = _mm256_sub_epi8(n32, k);  // -95..95 for a key of -63..127
        const __m256i lifted = _mm256_add_epi8(add, _mm256_and_si256(_mm256_cmpgt_epi8(zero, add), n96));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(decode_add + 32 * m), lifted);
    }
}

void enc_avx2_encode_form(const unsigned char *key, const enc_shuffle_plan &plan, unsigned char *encode_key) {
#pragma GCC unroll 10
    for (std::size_t m = 0; m < kRecord / 32; ++m)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(encode_key + 32 * m), shuffle_block(key, plan, m));
}

// The quotient by 96 in double precision is exact where it is a whole number
// and, for any 32-bit value, too far from the next one to round up to it,
// so its truncation is the truncating division's.
void enc_avx2_key_chars(const int *values, char *buffer, std::size_t n) {
    const __m256d d96 = _mm256_set1_pd(96.0);
    const __m256i n96 = _mm256_set1_epi32(96);
    const __m256i n32 = _mm256_set1_epi32(32);
    std::size_t i = 0;
#pragma GCC unroll 4
    for (; i + 16 <= n; i += 16) {
        __m256i r[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(values + i + 8 * h));
            const __m128i q_lo = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), d96));
            const __m128i q_hi =
                _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)), d96));
            const __m256i q = _mm256_inserti128_si256(_mm256_castsi128_si256(q_lo), q_hi, 1);
            r[h] = _mm256_add_epi32(_mm256_sub_epi32(v, _mm256_mullo_epi32(q, n96)), n32);  // -63..127
        }
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(r[0], r[1]), 0xD8);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(buffer + i), _mm256_castsi256_si128(bytes));
    }
    for (; i < n; ++i) buffer[i] = static_cast<char>(values[i] % 96 + 32);
}

}  // namespace kal
