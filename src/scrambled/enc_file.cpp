// The open scrambled project file: its module state, opening for reading,
// raw record access, the key schedule and the record codec.  Creating a new
// file lives in enc_create.cpp and reaches this state only through the
// internal operations declared at the end of enc.h.
//
// Arithmetic follows the format exactly: every byte enters the formulas as a
// signed 8-bit value and mod truncates toward zero, so that even a damaged key
// block decodes the same way everywhere.  The key rows of a file repeat with a
// short period (600 records with the default key text); they are computed
// once when the file is opened or created and then only looked up.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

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
    bool rows_cached = false;     // rows[] holds the whole period
    std::uint16_t decode_from[kRecord] = {};  // text[j] comes from raw[decode_from[j]]
    std::uint16_t encode_from[kRecord] = {};  // record[j] comes from coded[encode_from[j]]
};

enc_state st;
char cached_rows[kMaxCachedRows * kRecord];  // one period of key rows
char scratch_row[kRecord + 1];               // a row computed on demand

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

// The next key row, from the cache when there is one; advances.
const char *next_row() {
    if (st.rows_cached) {
        const char *row = cached_rows + kRecord * (st.key_block_row * st.key_text_rows + st.key_text_row);
        advance();
        return row;
    }
    enc_next_key_row(scratch_row);
    return scratch_row;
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

}  // namespace

// ---- key text ----------------------------------------------------------------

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
    std::vector<char> bytes;
    char chunk[4096];
    for (std::size_t n; (n = in_read(in, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    in_close(in);
    // One trailing line end is not part of the key text.
    std::size_t len = bytes.size();
    if (len > 0 && bytes[len - 1] == '\n') {
        --len;
        if (len > 0 && bytes[len - 1] == '\r') --len;
    }
    return enc_set_key_text(bytes.data(), len);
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
    st.key_text_rows = static_cast<unsigned>(st.key_text.size() / kRecord);
    const std::size_t period = kKeyBlockRows * st.key_text_rows;
    st.rows_cached = st.key_text_rows > 0 && period <= kMaxCachedRows;
    if (st.rows_cached) {
        for (std::size_t b = 0; b < kKeyBlockRows; ++b)
            for (std::size_t t = 0; t < st.key_text_rows; ++t)
                compute_row(cached_rows + kRecord * (b * st.key_text_rows + t), b, t);
    }
    for (std::size_t g = 0; g < kRecord / 10; ++g) {
        for (std::size_t i = 0; i < 10; ++i) {
            const std::size_t perm = static_cast<std::size_t>(st.group_perm[i]);
            st.encode_from[10 * g + i] = static_cast<std::uint16_t>(10 * g + perm);
            st.decode_from[10 * g + perm] = static_cast<std::uint16_t>(10 * g + i);
        }
    }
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
    char coded[kRecord];
    std::memcpy(coded, text, n);
    std::memset(coded + n, ' ', kRecord - n);
    const char *k = next_row();
    for (std::size_t j = 0; j < kRecord; ++j) {
        const int c = static_cast<signed char>(coded[j]);
        if (c >= 0) coded[j] = static_cast<char>((c + static_cast<signed char>(k[j])) % 96 + 32);
    }
    for (std::size_t j = 0; j < kRecord; ++j) record[j] = coded[st.encode_from[j]];
    record[kRecord] = '\0';
}

char *enc_decode_record(char *raw, char *text) {
    char plain[kRecord];
    for (std::size_t j = 0; j < kRecord; ++j) plain[j] = raw[st.decode_from[j]];
    std::memcpy(raw, plain, kRecord);
    const char *k = next_row();
    for (std::size_t j = 0; j < kRecord; ++j) {
        const int c = static_cast<signed char>(raw[j]);
        if (c < 0) {
            text[j] = raw[j];
        } else {
            int v = (c + 480 - 32 - static_cast<signed char>(k[j])) % 96;
            if (v < 32) v += 96;
            text[j] = static_cast<char>(v);
        }
    }
    text[kRecord] = '\0';
    // Trim trailing non-graphic characters (isgraph of the C locale: 33..126);
    // what is cut stays in the buffer behind the NUL.
    std::size_t end = kRecord;
    while (end > 0) {
        const unsigned char c = static_cast<unsigned char>(text[end - 1]);
        if (c >= 33 && c <= 126) break;
        --end;
    }
    text[end] = '\0';
    return text;
}

void warn_out_of_memory() {
    plat_warn_box("Out of Memory!!!\n\nPlease terminate program and restart your computer.", "ERROR");
}

}  // namespace kal
