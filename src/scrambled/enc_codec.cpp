// The record codec (see enc_codec.h): the key schedule, the row cache and
// the portable kernels, with the choice of the AVX2 kernels of
// enc_codec_avx2.cpp where the processor has them.
//
// Arithmetic follows the format exactly: every byte enters the formulas as a
// signed 8-bit value and mod truncates toward zero, so that even a damaged key
// block decodes the same way everywhere.  The key rows of a file repeat with a
// short period (600 records with the default key text); each is computed
// the first time the codec needs it and then only looked up.
#include "scrambled/enc_codec.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kal {

namespace {

// ---- the CPU's kernels -----------------------------------------------------------

// Whether the AVX2 kernels can run here: decided once, when the library is
// loaded, and never changed.  The processor check may run before the
// runtime's own constructors, so it initialises the check itself.
#ifdef KAL_CODEC_AVX2
bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool kHaveAvx2 = detect_avx2();
#else
constexpr bool kHaveAvx2 = false;
#endif

// ---- the key schedule -------------------------------------------------------------

// Advance the schedule by one row.
inline void advance(enc_codec &c) {
    if (++c.schedule_pos >= c.schedule_len) c.schedule_pos = 0;
}

// The key block row and key text row of the schedule's place `pos`.
inline std::uint64_t block_row_of(const enc_codec &c, std::uint64_t pos) {
    return c.key_text_rows > 0 ? pos / c.key_text_rows : pos;
}
inline std::uint64_t text_row_of(const enc_codec &c, std::uint64_t pos) {
    return c.key_text_rows > 0 ? pos % c.key_text_rows : 0;
}

// The key row of key block row `block_row` and key text row `text_row`, by
// the formulas one character at a time (enc_next_key_row; the kernels
// below compute the same row many bytes at a time).
void compute_row(const enc_codec &c, char *row, std::uint64_t block_row, std::uint64_t text_row) {
    const char *q = c.key_block != nullptr ? c.key_block + kRecord * block_row : nullptr;
    const char *p = c.key_text + kRecord * text_row;
    for (std::size_t j = 0; j < kRecord; ++j) {
        int sum = (q != nullptr ? static_cast<signed char>(q[j]) : 0) + static_cast<signed char>(p[j]);
        row[j] = static_cast<char>(sum % 96 + 32);
    }
}

// ---- key row kernels --------------------------------------------------------------
//
// A row and its forms, computed many bytes at a time: the AVX2 kernels of
// enc_codec_avx2.cpp, or loops over 16-bit and 8-bit values without branches
// that the compiler turns into vector code.  Same results as compute_row and
// as the derivations the format gives (tests hold them to it).

// The key row of q (null: zero) and p into key.  A sum of two signed bytes
// lies in -256..254; two steps of 96 toward zero leave its truncated mod.
void key_row_portable(const unsigned char *q, const unsigned char *p, unsigned char *key) {
    for (std::size_t j = 0; j < kRecord; ++j) {
        const auto qj = static_cast<std::int16_t>(q != nullptr ? static_cast<signed char>(q[j]) : 0);
        auto s = static_cast<std::int16_t>(qj + static_cast<signed char>(p[j]));
        for (int step = 0; step < 2; ++step) {
            s = static_cast<std::int16_t>(s - (s > 95 ? 96 : 0));
            s = static_cast<std::int16_t>(s + (s < -95 ? 96 : 0));
        }
        key[j] = static_cast<unsigned char>(s + 32);
    }
}

// The decoder's form: the amount added instead of subtracting the key,
// (32 - key) brought into 0..95.  A key character lies in -63..127 (a key
// block byte of 128 or more counts as negative).
void decode_form_portable(const unsigned char *key, unsigned char *decode_add) {
    for (std::size_t j = 0; j < kRecord; ++j) {
        const auto add = static_cast<signed char>(32 - static_cast<signed char>(key[j]));
        decode_add[j] = static_cast<unsigned char>(add < 0 ? add + 96 : add);
    }
}

// The encoder's form: the row in record order.
void encode_form_portable(const enc_codec &c, const unsigned char *key, unsigned char *encode_key) {
    for (std::size_t j = 0; j < kRecord; ++j) encode_key[j] = key[c.encode_from[j]];
}

void key_row_kernel(const enc_codec &c, std::uint64_t pos, unsigned char *key) {
    const std::uint64_t block_row = block_row_of(c, pos), text_row = text_row_of(c, pos);
    const auto *q = c.key_block != nullptr ? reinterpret_cast<const unsigned char *>(c.key_block) + kRecord * block_row
                                           : nullptr;
    if (c.key_text_rows == 0) {  // no whole key text row: every key character is a blank
        std::memset(key, ' ', kRecord);
        return;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(c.key_text) + kRecord * text_row;
#ifdef KAL_CODEC_AVX2
    if (c.kernel == enc_kernel::avx2) return enc_avx2_key_row(q, p, key);
#endif
    key_row_portable(q, p, key);
}

// Fill the forms of `forms` (enc_row_form bits) of a row whose key is set.
void derive_forms(enc_codec &c, enc_key_row &row, unsigned forms) {
#ifdef KAL_CODEC_AVX2
    if (c.kernel == enc_kernel::avx2) {
        // The shuffles of a direction, made when the codec first takes a
        // row's form for it (before any record is coded that way).
        if ((forms & ~c.plans_made & enc_form_decode) != 0) enc_avx2_plan(c.decode_from, c.decode_plan);
        if ((forms & ~c.plans_made & enc_form_encode) != 0) enc_avx2_plan(c.encode_from, c.encode_plan);
        c.plans_made |= forms;
        if ((forms & enc_form_decode) != 0) enc_avx2_decode_form(row.key, row.decode_add);
        if ((forms & enc_form_encode) != 0) enc_avx2_encode_form(row.key, c.encode_plan, row.encode_key);
        return;
    }
#endif
    if ((forms & enc_form_decode) != 0) decode_form_portable(row.key, row.decode_add);
    if ((forms & enc_form_encode) != 0) encode_form_portable(c, row.key, row.encode_key);
}

// Take the row cache; false when the period is too long or no memory is
// left (the rows are then computed each time).  Plain malloc, not the
// platform's: the cache only saves work, so its memory is never a failure
// of the call.
bool take_cache(enc_codec &c) {
    if (c.cache_refused || c.key_text_rows == 0 || c.period > kMaxCachedRows) {
        c.cache_refused = true;
        return false;
    }
    void *memory = std::malloc(c.period * (sizeof(enc_key_row) + 1));
    if (memory == nullptr) {
        c.cache_refused = true;
        return false;
    }
    c.rows = static_cast<enc_key_row *>(memory);
    c.row_ready = reinterpret_cast<unsigned char *>(c.rows + c.period);
    std::memset(c.row_ready, 0, c.period);  // the rows themselves are written when first needed
    return true;
}

// The next key row with its form `form` when the cache does not hold that
// form yet, or there is no cache; advances.  Only the forms asked for are
// computed: an export never derives the encoder's form, an import never the
// decoder's.
[[gnu::noinline]] const enc_key_row &next_row_slow(enc_codec &c, unsigned form) {
    const std::size_t index = c.schedule_pos;
    if (c.rows != nullptr || take_cache(c)) {
        enc_key_row &row = c.rows[index];
        unsigned char &ready = c.row_ready[index];
        if ((ready & enc_form_key) == 0) key_row_kernel(c, index, row.key);
        derive_forms(c, row, form);
        ready = static_cast<unsigned char>(ready | enc_form_key | form);
        advance(c);
        return row;
    }
    key_row_kernel(c, index, c.scratch.key);
    derive_forms(c, c.scratch, form);
    advance(c);
    return c.scratch;
}

// The next key row, with at least its form `form`, from the cache when there
// is one; advances.  The row cache holds the rows in schedule order, so the
// schedule's place is the row's index.
inline const enc_key_row &next_row(enc_codec &c, unsigned form) {
    const std::size_t index = c.schedule_pos;
    if (c.rows != nullptr && (c.row_ready[index] & form) != 0) [[likely]] {
        advance(c);
        return c.rows[index];
    }
    return next_row_slow(c, form);
}

// ---- the per-character arithmetic --------------------------------------------
//
// Written over unsigned bytes without branches, so that the loops over a
// record vectorise.  `fold96` is v mod 96 for v in 0..254: each step takes 96
// off where that does not wrap below zero (for v < 96 the wrapped difference
// is larger than v, and min keeps v).

inline unsigned char fold96(unsigned char v) {
    unsigned char w = static_cast<unsigned char>(v - 96);
    v = w < v ? w : v;
    w = static_cast<unsigned char>(v - 96);
    return w < v ? w : v;
}

// Encoding of card character c with key character k: c of 128..255 stays;
// otherwise (c + k) mod 96 + 32 with the mod truncating toward zero.  c + k
// is negative only for a negative key (damaged key block) and then above -64,
// where truncating mod leaves it as it is: that is when the sign bits of k
// and of the byte sum are both set.
inline unsigned char encode_char(unsigned char c, unsigned char k) {
    const unsigned char sum = static_cast<unsigned char>(c + k);
    const bool negative = (k & sum & 0x80) != 0;
    const unsigned char v = static_cast<unsigned char>((negative ? sum : fold96(sum)) + 32);
    return (c & 0x80) != 0 ? c : v;
}

// Decoding of record byte c with the decoder's key form `add`: c of 128..255
// stays; otherwise the character of 32..127 congruent to c - key - 32 mod 96
// (what (c + 480 - 32 - key) mod 96, lifted by 96 below 32, yields).
inline unsigned char decode_char(unsigned char c, unsigned char add) {
    const unsigned char v = static_cast<unsigned char>(fold96(static_cast<unsigned char>(c + add)) + 32);
    return (c & 0x80) != 0 ? c : v;
}

// Fill a record buffer with blanks.  Spelled as 16-byte stores where the
// compiler offers them, since otherwise it emits a string instruction that
// is slow to start for a buffer this small.
inline void fill_blanks(unsigned char *p) {
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
    const __m128i blanks = _mm_set1_epi8(' ');
#pragma GCC unroll 20
    for (std::size_t i = 0; i < kRecord; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), blanks);
#else
    std::memset(p, ' ', kRecord);
#endif
}

// isgraph of the C locale: 33..126.
inline bool graphic(unsigned char c) { return c >= 33 && c <= 126; }

// ---- record kernels --------------------------------------------------------------
//
// decode_kernel: unscramble raw into out (which may be raw itself, or null
// where the unscrambled bytes are not wanted), decode it into text[0..319]
// and return the length of text without its trailing non-graphic characters.
// encode_kernel: scramble the 320 blank-padded characters of coded into record
// order and encode each with its key character into record[0..319].  The
// portable kernels gather byte by byte.

std::size_t decode_kernel_portable(const enc_codec &c, const unsigned char *raw, unsigned char *out,
                                   unsigned char *text, const enc_key_row &k) {
    unsigned char plain[kRecord];
    for (std::size_t j = 0; j < kRecord; ++j) plain[j] = raw[c.decode_from[j]];
    if (out != nullptr) std::memcpy(out, plain, kRecord);
    for (std::size_t j = 0; j < kRecord; ++j) text[j] = decode_char(plain[j], k.decode_add[j]);
    std::size_t end = kRecord;
    while (end > 0 && !graphic(text[end - 1])) --end;
    return end;
}

void encode_kernel_portable(const enc_codec &c, const unsigned char *coded, unsigned char *record,
                            const enc_key_row &k) {
    for (std::size_t j = 0; j < kRecord; ++j) record[j] = encode_char(coded[c.encode_from[j]], k.encode_key[j]);
}

std::size_t decode_kernel(const enc_codec &c, const unsigned char *raw, unsigned char *out, unsigned char *text,
                          const enc_key_row &k) {
#ifdef KAL_CODEC_AVX2
    if (c.kernel == enc_kernel::avx2) {
        return out != nullptr ? enc_avx2_decode(raw, out, text, c.decode_plan, k.decode_add)
                              : enc_avx2_decode_text(raw, text, c.decode_plan, k.decode_add);
    }
#endif
    return decode_kernel_portable(c, raw, out, text, k);
}

void encode_kernel(const enc_codec &c, const unsigned char *coded, unsigned char *record, const enc_key_row &k) {
#ifdef KAL_CODEC_AVX2
    if (c.kernel == enc_kernel::avx2) return enc_avx2_encode(coded, record, c.encode_plan, k.encode_key);
#endif
    encode_kernel_portable(c, coded, record, k);
}

// A decoded text ends at 320 and, trimmed, after its last graphic
// character; what is cut stays in the buffer behind that NUL.
void end_text(char *text, std::size_t end) {
    text[kRecord] = '\0';
    text[end] = '\0';
}

}  // namespace

void enc_key_row_at(enc_codec &c, std::uint64_t pos, unsigned forms, enc_key_row &row) {
    key_row_kernel(c, pos % c.schedule_len, row.key);
    derive_forms(c, row, forms);
}

enc_kernel enc_best_kernel() { return kHaveAvx2 ? enc_kernel::avx2 : enc_kernel::portable; }

void enc_codec_init(enc_codec &c, const char *key_block, const int *perm, std::string_view key_text) {
    enc_codec_release(c);
    c.key_block = key_block;
    c.key_text = key_text.data();
    c.key_text_rows = static_cast<unsigned>(key_text.size() / kRecord);
    c.schedule_pos = 0;
    for (std::size_t g = 0; g < kRecord / kGroup; ++g) {
        for (std::size_t i = 0; i < kGroup; ++i) {
            const std::size_t from = static_cast<std::size_t>(perm[i]);
            c.encode_from[kGroup * g + i] = static_cast<std::uint16_t>(kGroup * g + from);
            c.decode_from[kGroup * g + from] = static_cast<std::uint16_t>(kGroup * g + i);
        }
    }
    for (std::size_t i = 0; i < kGroup; ++i) c.group_perm[i] = perm[i];
    c.kernel = enc_best_kernel();
    c.period = kKeyBlockRows * c.key_text_rows;
    c.schedule_len = kKeyBlockRows * (c.key_text_rows > 0 ? c.key_text_rows : 1);
    c.cache_refused = false;
    c.plans_made = 0;
}

enc_codec::~enc_codec() { enc_codec_release(*this); }

void enc_codec_release(enc_codec &c) {
    std::free(c.rows);
    c.rows = nullptr;
    c.row_ready = nullptr;
}

void enc_codec_use_kernel(enc_codec &c, enc_kernel kernel) {
    c.kernel = kernel == enc_kernel::avx2 ? enc_best_kernel() : enc_kernel::portable;
#ifdef KAL_CODEC_AVX2
    // Rows cached by the portable kernels were taken without the shuffles.
    if (c.kernel == enc_kernel::avx2 && c.plans_made != (enc_form_decode | enc_form_encode)) {
        enc_avx2_plan(c.decode_from, c.decode_plan);
        enc_avx2_plan(c.encode_from, c.encode_plan);
        c.plans_made = enc_form_decode | enc_form_encode;
    }
#endif
}

void enc_codec_seek(enc_codec &c, std::uint64_t record) {
    c.schedule_pos = record % c.schedule_len;
}

void enc_next_key_row(enc_codec &c, char *row) {
    const std::uint64_t block_row = block_row_of(c, c.schedule_pos);
    const std::uint64_t text_row = text_row_of(c, c.schedule_pos);
    advance(c);
    if (c.key_text_rows == 0) {
        std::memset(row, ' ', kRecord);
    } else {
        compute_row(c, row, block_row, text_row);
    }
    row[kRecord] = '\0';
}

void enc_encode_card_to(enc_codec &c, const char *text, std::size_t len, char *record) {
    // The working copy holds kMaxCardText characters; trailing newlines go,
    // and at most 320 characters are encoded.
    std::size_t n = len < kMaxCardText ? len : kMaxCardText;
    while (n > 0 && text[n - 1] == '\n') --n;
    if (n > kRecord) n = kRecord;
    // Blanks first, then the text over them in 16-byte pieces: for a card of
    // 40 to 80 characters cheaper than the string instructions a compiler
    // picks for copies of a bounded size.
    alignas(32) unsigned char coded[kRecord];
    fill_blanks(coded);
    if (n >= 16) {
        // The last piece ends at the text's end and may overlap the one before.
        for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(coded + i, text + i, 16);
        std::memcpy(coded + n - 16, text + n - 16, 16);
    } else {
        for (std::size_t i = 0; i < n; ++i) coded[i] = static_cast<unsigned char>(text[i]);
    }
    encode_kernel(c, coded, reinterpret_cast<unsigned char *>(record), next_row(c, enc_form_encode));
}

void enc_encode_card(enc_codec &c, const char *text, std::size_t len, char *record) {
    enc_encode_card_to(c, text, len, record);
    record[kRecord] = '\0';
}

void enc_encode_line(enc_codec &c, const char *text, char *record) {
    enc_encode_card(c, text, strnlen(text, kMaxCardText), record);
}

char *enc_decode_record(enc_codec &c, char *raw, char *text) {
    auto *bytes = reinterpret_cast<unsigned char *>(raw);
    const std::size_t end = decode_kernel(c, bytes, bytes, reinterpret_cast<unsigned char *>(text), next_row(c, enc_form_decode));
    end_text(text, end);
    return text;
}

void enc_decode_view(enc_codec &c, const char *raw, char *text) {
    end_text(text, enc_decode_text(c, raw, text));
}

std::size_t enc_decode_text(enc_codec &c, const char *raw, char *text) {
    return decode_kernel(c, reinterpret_cast<const unsigned char *>(raw), nullptr,
                         reinterpret_cast<unsigned char *>(text), next_row(c, enc_form_decode));
}

std::size_t enc_decode_full(enc_codec &c, const char *raw, char *text) {
    const std::size_t end = enc_decode_text(c, raw, text);
    text[kRecord] = '\0';
    return end;
}

}  // namespace kal
