// The open scrambled project file: its module state, opening for reading,
// raw record access, the key schedule and the record codec.  Creating a new
// file lives in enc_create.cpp and reaches this state only through the
// internal operations declared at the end of enc.h.
//
// Arithmetic follows the format exactly: every byte enters the formulas as a
// signed 8-bit value and mod truncates toward zero, so that even a damaged key
// block decodes the same way everywhere.  The key rows of a file repeat with a
// short period (600 records with the default key text); each is computed
// the first time a file needs it and then only looked up.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__) || defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/platform.h"
#include "common/streams.h"
#include "scrambled/enc.h"

// Where an installed library finds its key directory, relative to the
// directory holding the library; the build defines it from the install layout.
#ifndef KAL_KEY_DIR_FROM_LIBRARY
#define KAL_KEY_DIR_FROM_LIBRARY "../share/kal"
#endif

namespace kal {

namespace {

// Key rows cached for one period of the schedule; key texts longer than this
// many rows fall back to computing each row when it is needed.
constexpr std::size_t kMaxCachedRows = 1024;

// One key row and the two forms the codec uses: for the encoder the row in
// record order (encode_key[j] is the key character of the card character
// that lands at record byte j), for the decoder the amount it adds instead of
// subtracting the key, (32 - key) brought into 0..95.  Both give the same
// results as the format's formulas.
struct key_row {
    unsigned char key[kRecord];
    unsigned char encode_key[kRecord];
    unsigned char decode_add[kRecord];
};

// How one permutation of the ten-character groups is carried out with 16-byte
// byte shuffles: output chunk c (bytes 16c..16c+15) gathers its bytes from two
// 16-byte windows of the input, one starting at the first group that reaches
// into the chunk and one right after it (pulled back to end at byte 319).
// mask_a and mask_b hold, per output byte, its index in the window it comes
// from, or 0x80 (take nothing) in the other.
constexpr std::size_t window_a(std::size_t c) { return 16 * c / 10 * 10; }
constexpr std::size_t window_b(std::size_t c) {
    return window_a(c) + 16 <= kRecord - 16 ? window_a(c) + 16 : kRecord - 16;
}

struct shuffle_plan {
    alignas(32) unsigned char mask_a[kRecord];
    alignas(32) unsigned char mask_b[kRecord];
};

// The open-file state.  Reset by every opening and closing; the key text is
// replaced at every conversion call.
struct enc_state {
    in_stream in;                 // the file open for reading, if any
    out_stream out;               // the file being written, if any
    char *key_block = nullptr;    // kKeyBlock bytes, null when none
    int group_perm[10] = {};      // group permutation of the open file
    std::string key_text;         // the key text of this call
    unsigned key_text_rows = 0;   // whole 320-character rows of key_text
    std::uint64_t key_block_row = 0;  // key block row of the next key row
    std::uint64_t key_text_row = 0;   // key text row of the next key row
    bool rows_cached = false;     // cached_rows serves the whole period
    bool row_ready[kMaxCachedRows] = {};  // cached_rows[i] is computed
    std::uint16_t decode_from[kRecord] = {};  // text[j] comes from raw[decode_from[j]]
    std::uint16_t encode_from[kRecord] = {};  // record[j] comes from coded[encode_from[j]]
    shuffle_plan decode_plan = {};            // decode_from as byte shuffles
    shuffle_plan encode_plan = {};            // encode_from as byte shuffles
};

enc_state st;
key_row cached_rows[kMaxCachedRows];  // one period of key rows
key_row scratch_row;                  // a row computed on demand

// Advance the key schedule by one row.
void advance() {
    if (++st.key_text_row >= st.key_text_rows) {
        st.key_text_row = 0;
        if (++st.key_block_row >= kKeyBlockRows) st.key_block_row = 0;
    }
}

// The key row for the current counters, computed from key block and key text.
void compute_row(char *row, std::uint64_t block_row, std::uint64_t text_row) {
    const char *q = st.key_block != nullptr ? st.key_block + kRecord * block_row : nullptr;
    const char *p = st.key_text.data() + kRecord * text_row;
    for (std::size_t j = 0; j < kRecord; ++j) {
        int sum = (q != nullptr ? static_cast<signed char>(q[j]) : 0) + static_cast<signed char>(p[j]);
        row[j] = static_cast<char>(sum % 96 + 32);
    }
}

// Fill the codec's forms of a key row from the row itself (after the
// permutation tables).  A key character lies in -63..127 (a key block byte
// of 128 or more counts as negative).
void derive_codec_forms(key_row &row) {
    for (std::size_t j = 0; j < kRecord; ++j) {
        row.encode_key[j] = row.key[st.encode_from[j]];
        const int add = 32 - static_cast<signed char>(row.key[j]);
        row.decode_add[j] = static_cast<unsigned char>(add < 0 ? add + 96 : add);
    }
}

// The next key row, from the cache when there is one; advances.  A cached
// row is computed when it is first needed, so that opening a file costs
// nothing per row and a short file pays only for the rows it uses.
const key_row &next_row() {
    if (st.rows_cached) {
        const std::size_t index = st.key_block_row * st.key_text_rows + st.key_text_row;
        key_row &row = cached_rows[index];
        if (!st.row_ready[index]) {
            compute_row(reinterpret_cast<char *>(row.key), st.key_block_row, st.key_text_row);
            derive_codec_forms(row);
            st.row_ready[index] = true;
        }
        advance();
        return row;
    }
    char text[kRecord + 1];
    enc_next_key_row(text);
    std::memcpy(scratch_row.key, text, kRecord);
    derive_codec_forms(scratch_row);
    return scratch_row;
}

// Express `from` (output byte j comes from input byte from[j], in its own
// group of ten) as byte shuffles.
void build_shuffle_plan(const std::uint16_t *from, shuffle_plan &plan) {
    for (std::size_t j = 0; j < kRecord; ++j) {
        const std::size_t a = window_a(j / 16), b = window_b(j / 16), src = from[j];
        const bool in_a = src < a + 16;
        plan.mask_a[j] = static_cast<unsigned char>(in_a ? src - a : 0x80);
        plan.mask_b[j] = static_cast<unsigned char>(in_a ? 0x80 : src - b);
    }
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
// decode_kernel: unscramble raw into out (which may be raw itself), decode it
// into text[0..319] and return the length of text without its trailing
// non-graphic characters.
// encode_kernel: scramble the 320 blank-padded characters of coded into record
// order and encode each with its key character into record[0..319].  The
// portable kernels gather byte by byte; on x86 processors with AVX2 the same
// work runs on 32 bytes at a time.

std::size_t decode_kernel_portable(const unsigned char *raw, unsigned char *out, unsigned char *text,
                                   const key_row &k) {
    unsigned char plain[kRecord];
    for (std::size_t j = 0; j < kRecord; ++j) plain[j] = raw[st.decode_from[j]];
    std::memcpy(out, plain, kRecord);
    for (std::size_t j = 0; j < kRecord; ++j) text[j] = decode_char(plain[j], k.decode_add[j]);
    std::size_t end = kRecord;
    while (end > 0 && !graphic(text[end - 1])) --end;
    return end;
}

void encode_kernel_portable(const unsigned char *coded, unsigned char *record, const key_row &k) {
    for (std::size_t j = 0; j < kRecord; ++j) record[j] = encode_char(coded[st.encode_from[j]], k.encode_key[j]);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KAL_CODEC_AVX2 1

#define KAL_AVX2 __attribute__((target("avx2")))

// The 16-byte windows of `in` at lo and hi as the two halves of one vector.
KAL_AVX2 inline __m256i load_windows(const unsigned char *in, std::size_t lo, std::size_t hi) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + lo));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + hi));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Output bytes 32m..32m+31 of `plan` applied to `in`.
KAL_AVX2 inline __m256i shuffle_block(const unsigned char *in, const shuffle_plan &plan, std::size_t m) {
    const __m256i a = load_windows(in, window_a(2 * m), window_a(2 * m + 1));
    const __m256i b = load_windows(in, window_b(2 * m), window_b(2 * m + 1));
    const __m256i mask_a = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.mask_a + 32 * m));
    const __m256i mask_b = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.mask_b + 32 * m));
    return _mm256_or_si256(_mm256_shuffle_epi8(a, mask_a), _mm256_shuffle_epi8(b, mask_b));
}

KAL_AVX2 inline __m256i fold96_32(__m256i v) {
    const __m256i n96 = _mm256_set1_epi8(96);
    v = _mm256_min_epu8(v, _mm256_sub_epi8(v, n96));
    return _mm256_min_epu8(v, _mm256_sub_epi8(v, n96));
}

KAL_AVX2 std::size_t decode_kernel_avx2(const unsigned char *raw, unsigned char *out, unsigned char *text,
                                        const key_row &k) {
    const __m256i n32 = _mm256_set1_epi8(32);
    // Graphic is 33..126: t + 95 wraps those (and only those) to -128..-35.
    const __m256i n95 = _mm256_set1_epi8(95);
    const __m256i below_graphic_end = _mm256_set1_epi8(-34);
    std::uint32_t graphic_bits[kRecord / 32];
    // Block m + 1 still reads raw bytes of block m's range, so where out is
    // raw each block is stored only once the next one has been gathered.
    __m256i plain = shuffle_block(raw, st.decode_plan, 0);
#pragma GCC unroll 10
    for (std::size_t m = 0; m < kRecord / 32; ++m) {
        const __m256i next = m + 1 < kRecord / 32 ? shuffle_block(raw, st.decode_plan, m + 1) : plain;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * m), plain);
        const __m256i add = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(k.decode_add + 32 * m));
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

KAL_AVX2 void encode_kernel_avx2(const unsigned char *coded, unsigned char *record, const key_row &k) {
    const __m256i n32 = _mm256_set1_epi8(32);
#pragma GCC unroll 10
    for (std::size_t m = 0; m < kRecord / 32; ++m) {
        const __m256i c = shuffle_block(coded, st.encode_plan, m);
        const __m256i key = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(k.encode_key + 32 * m));
        const __m256i sum = _mm256_add_epi8(c, key);
        const __m256i v = _mm256_add_epi8(_mm256_blendv_epi8(fold96_32(sum), sum, _mm256_and_si256(key, sum)), n32);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(record + 32 * m), _mm256_blendv_epi8(v, c, c));
    }
}

// Whether the AVX2 kernels run.  The processor check may run before the
// runtime's own constructors, so it initialises the check itself.
bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
bool use_avx2 = detect_avx2();
#endif


std::size_t decode_kernel(const unsigned char *raw, unsigned char *out, unsigned char *text, const key_row &k) {
#ifdef KAL_CODEC_AVX2
    if (use_avx2) return decode_kernel_avx2(raw, out, text, k);
#endif
    return decode_kernel_portable(raw, out, text, k);
}

void encode_kernel(const unsigned char *coded, unsigned char *record, const key_row &k) {
#ifdef KAL_CODEC_AVX2
    if (use_avx2) return encode_kernel_avx2(coded, record, k);
#endif
    encode_kernel_portable(coded, record, k);
}

bool valid_permutation(const int *perm) {
    bool seen[10] = {};
    for (int i = 0; i < 10; ++i) {
        if (perm[i] < 0 || perm[i] > 9 || seen[perm[i]]) return false;
        seen[perm[i]] = true;
    }
    return true;
}

void release_key_block() {
    plat_free(st.key_block);
    st.key_block = nullptr;
}

// A decoded text ends at 320 and, trimmed, after its last graphic
// character; what is cut stays in the buffer behind that NUL.
void end_text(char *text, std::size_t end) {
    text[kRecord] = '\0';
    text[end] = '\0';
}

}  // namespace

// ---- key text ----------------------------------------------------------------

namespace {

bool key_char(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 32 && u <= 127;
}

// Read a key file into `text`: characters of 32..127, then at most one line
// end (LF or CR LF) that ends the file and is not part of the text.  Reading
// stops at the first byte that cannot belong there and as soon as the text
// is longer than kMaxKeyText, so that a file that never ends (a device, a
// pipe fed forever) is neither read forever nor held in memory; -1 then.
int read_key_text(in_stream &in, std::vector<char> &text) {
    enum { in_text, after_cr, after_lf } where = in_text;
    const std::int64_t size = in_size(in);
    if (size > 0) text.reserve(static_cast<std::size_t>(std::min<std::int64_t>(size, kMaxKeyText)));
    char chunk[4096];
    // Only what has come is looked at: a pipe that stops sending more after
    // a bad byte is not waited on.
    for (std::size_t n; (n = in_read_some(in, chunk, sizeof chunk)) > 0;) {
        std::size_t i = 0;
        if (where == in_text) {
            while (i < n && key_char(chunk[i])) ++i;
            if (text.size() + i > kMaxKeyText) return -1;
            // Grown by hand, so that the buffer never passes the limit.
            if (text.size() + i > text.capacity())
                text.reserve(std::min(std::max(2 * text.capacity(), text.size() + i), kMaxKeyText));
            text.insert(text.end(), chunk, chunk + i);
        }
        for (; i < n; ++i) {
            if (where == in_text && chunk[i] == '\n') {
                where = after_lf;
            } else if (where == in_text && chunk[i] == '\r') {
                where = after_cr;
            } else if (where == after_cr && chunk[i] == '\n') {
                where = after_lf;
            } else {
                return -1;
            }
        }
    }
    return where == after_cr ? -1 : 0;
}

}  // namespace

int enc_set_key_text(const char *text, std::size_t len) {
    if (len < kRecord) return -1;
    for (std::size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c > 127) return -1;
    }
    st.key_text.assign(text, len);
    st.key_text_rows = static_cast<unsigned>(len / kRecord);
    return 0;
}

int enc_load_key_text(std::string &path) {
    path = plat_getenv("KAL_KEY_FILE");
    if (path.empty()) {
        // Beside the library in a build tree; once installed, in the data
        // directory, which the build names relative to the library's own
        // directory (lib/ and lib/<multiarch>/ lie at different depths).
        const std::string dir = plat_library_dir();
        const std::string beside = dir + plat_path_sep + "kal.key";
        const std::string shared = dir + plat_path_sep + KAL_KEY_DIR_FROM_LIBRARY + plat_path_sep + "kal.key";
        int probe = plat_open_read(beside.c_str());
        if (probe < 0 && (probe = plat_open_read(shared.c_str())) >= 0) {
            path = shared;
        } else {
            path = beside;
        }
        plat_close(probe);
    }
    in_stream in;
    if (in_open(in, path.c_str(), false) != 0) return -1;
    std::vector<char> text;
    int rc;
    try {
        rc = read_key_text(in, text);
    } catch (...) {
        in_close(in);  // no descriptor outlives a read that ran out of memory
        throw;
    }
    in_close(in);
    return rc == 0 ? enc_set_key_text(text.data(), text.size()) : -1;
}

// ---- internals shared with enc_create.cpp ------------------------------------------

char *enc_key_block() { return st.key_block; }
int *enc_group_perm() { return st.group_perm; }

int enc_ensure_key_block() {
    if (st.key_block != nullptr) return 0;
    st.key_block = static_cast<char *>(plat_alloc(kKeyBlock));
    if (st.key_block == nullptr) {
        warn_out_of_memory();
        return -1;
    }
    return 0;
}

void enc_key_material_changed() {
    for (std::size_t g = 0; g < kRecord / 10; ++g) {
        for (std::size_t i = 0; i < 10; ++i) {
            const std::size_t perm = static_cast<std::size_t>(st.group_perm[i]);
            st.encode_from[10 * g + i] = static_cast<std::uint16_t>(10 * g + perm);
            st.decode_from[10 * g + perm] = static_cast<std::uint16_t>(10 * g + i);
        }
    }
    build_shuffle_plan(st.decode_from, st.decode_plan);
    build_shuffle_plan(st.encode_from, st.encode_plan);
    st.key_text_rows = static_cast<unsigned>(st.key_text.size() / kRecord);
    const std::size_t period = kKeyBlockRows * st.key_text_rows;
    st.rows_cached = st.key_text_rows > 0 && period <= kMaxCachedRows;
    std::memset(st.row_ready, 0, sizeof st.row_ready);
}

void enc_use_portable_codec(bool portable) {
#ifdef KAL_CODEC_AVX2
    use_avx2 = !portable && detect_avx2();
#else
    (void)portable;
#endif
}

int enc_begin_write(const char *path) { return out_open(st.out, path); }

int enc_put_bytes(const char *data, std::size_t n) { return out_put(st.out, data, n); }

int enc_flush() { return out_flush(st.out); }

// ---- opening and closing ------------------------------------------------------------

int enc_open_read(const char *path) {
    enc_reset_schedule();
    enc_close();
    if (in_open(st.in, path, false) != 0) return -1;
    if (enc_ensure_key_block() != 0) {
        in_close(st.in);
        return -1;
    }
    if (in_seek(st.in, kKeyBlockAt) != 0 || in_read(st.in, st.key_block, kKeyBlock) != kKeyBlock) {
        release_key_block();
        in_close(st.in);
        return -1;
    }
    for (std::size_t i = 0; i < 10; ++i) st.group_perm[i] = st.key_block[kPermSlot(i)] - 32;
    // A key block whose slots are not a permutation of 0..9 cannot be
    // decoded; such a file is refused instead of read as garbage.
    if (!valid_permutation(st.group_perm) || in_seek(st.in, kFirstRecordAt) != 0) {
        release_key_block();
        in_close(st.in);
        return -1;
    }
    enc_key_material_changed();
    return 0;
}

void enc_close() {
    in_close(st.in);
    out_abort(st.out);
    release_key_block();
    enc_reset_schedule();
}

int enc_commit() {
    int rc = out_is_open(st.out) ? out_commit(st.out) : -1;
    enc_close();
    return rc;
}

std::int64_t enc_record_count() {
    std::int64_t size = in_size(st.in);
    if (size < kFirstRecordAt) return -1;
    return (size - kFirstRecordAt) / static_cast<std::int64_t>(kRecord);
}

int enc_read_record(char *raw) {
    if (!in_is_open(st.in) || in_read(st.in, raw, kRecord) != kRecord) return -1;
    raw[kRecord] = '\0';
    return 0;
}

int enc_write_string(const char *record) {
    if (!out_is_open(st.out)) return -1;
    return out_put(st.out, record, std::strlen(record));
}

// ---- key schedule and codec ------------------------------------------------------------

void enc_reset_schedule() {
    st.key_block_row = 0;
    st.key_text_row = 0;
}

void enc_next_key_row(char *row) {
    const std::uint64_t block_row = st.key_block_row;
    const std::uint64_t text_row = st.key_text_rows > 0 ? st.key_text_row : 0;
    advance();
    if (st.key_text_rows == 0) {
        std::memset(row, ' ', kRecord);
    } else {
        compute_row(row, block_row, text_row);
    }
    row[kRecord] = '\0';
}

void enc_encode_line(const char *text, char *record, std::size_t record_size) {
    // The working copy holds 339 characters; trailing newlines go, and at
    // most record_size - 1 (and 320) characters are encoded.
    std::size_t n = strnlen(text, 339);
    while (n > 0 && text[n - 1] == '\n') --n;
    if (record_size > 0 && n > record_size - 1) n = record_size - 1;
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
    encode_kernel(coded, reinterpret_cast<unsigned char *>(record), next_row());
    record[kRecord] = '\0';
}

char *enc_decode_record(char *raw, char *text) {
    auto *bytes = reinterpret_cast<unsigned char *>(raw);
    const std::size_t end = decode_kernel(bytes, bytes, reinterpret_cast<unsigned char *>(text), next_row());
    end_text(text, end);
    return text;
}

int enc_read_decoded(char *text) {
    // The record is decoded where the stream holds it: a copy just written
    // would first have to reach the cache before the decoder could load it.
    const char *raw = in_is_open(st.in) ? in_view(st.in, kRecord) : nullptr;
    if (raw == nullptr) return -1;
    unsigned char unscrambled[kRecord];
    const std::size_t end = decode_kernel(reinterpret_cast<const unsigned char *>(raw), unscrambled,
                                          reinterpret_cast<unsigned char *>(text), next_row());
    in_skip(st.in, kRecord);
    end_text(text, end);
    return 0;
}

void warn_out_of_memory() {
    plat_warn_box("Out of Memory!!!\n\nPlease terminate program and restart your computer.", "ERROR");
}

}  // namespace kal
