// The scrambled project file (see scrambled.h): opening for reading,
// creation with fresh key material, records, closing and committing.  The
// codec is enc_codec.cpp; the draws of a new head are enc_head.cpp.
#include "scrambled/scrambled.h"

#include <cstring>

#include "platform/platform.h"
#include "scrambled/enc_head.h"

namespace kal {

namespace {

// Allocate the key block if there is none; -1 (after the warning, where the
// settings show it) when that fails.
int ensure_key_block(enc_file &f, const kal_settings &s) {
    if (f.key_block != nullptr) return 0;
    f.key_block = static_cast<char *>(plat_alloc(kKeyBlock));
    if (f.key_block == nullptr) {
        if (s.warn_box) enc_warn_out_of_memory();
        return -1;
    }
    return 0;
}

void release_key_block(enc_file &f) {
    enc_codec_release(f.codec);
    f.codec.key_block = nullptr;
    plat_free(f.key_block);
    f.key_block = nullptr;
}

}  // namespace

enc_file::~enc_file() { enc_close(*this); }

int enc_open_read(enc_file &f, const kal_settings &s, const char *path) {
    enc_close(f);
    if (in_open(f.in, path, false) != 0) return -1;
    return enc_begin_read(f, s);
}

int enc_begin_read(enc_file &f, const kal_settings &s) {
    if (ensure_key_block(f, s) != 0) {
        in_close(f.in);
        return -1;
    }
    int perm[kGroup];
    // A key block whose slots are not a permutation of 0..9 cannot be
    // decoded; such a file is refused instead of read as garbage.
    if (in_seek(f.in, KAL_KEY_BLOCK_AT) != 0 || in_read(f.in, f.key_block, kKeyBlock) != kKeyBlock ||
        !kal_read_permutation(reinterpret_cast<const unsigned char *>(f.key_block), perm) ||
        in_seek(f.in, KAL_FIRST_RECORD_AT) != 0) {
        release_key_block(f);
        in_close(f.in);
        return -1;
    }
    enc_codec_init(f.codec, f.key_block, perm, s.key_text);
    return 0;
}

int enc_create(enc_file &f, const kal_settings &s, const char *path) {
    enc_close(f);
    if (out_open(f.out, path, s.sync) != 0) return -1;
    return enc_begin_write(f, s);
}

int enc_begin_write(enc_file &f, const kal_settings &s) {
    // The head is built in file order and handed to the system before this
    // returns, so a failure anywhere in it is a failure to create the file.
    int rc = 0;
    char block[kRecord];
    for (int b = 0; b < KAL_FILLER_BLOCKS && rc == 0; ++b) {
        enc_fill_random(s, block, kRecord);
        rc = out_put(f.out, block, kRecord);
    }
    if (rc == 0) {
        enc_make_time_block(s, block);
        rc = out_put(f.out, block, kRecord);
    }
    int perm[kGroup];
    if (rc == 0) rc = ensure_key_block(f, s);
    if (rc == 0) {
        enc_make_key_block(s, f.key_block, perm);
        enc_codec_init(f.codec, f.key_block, perm, s.key_text);
        rc = out_put(f.out, f.key_block, kKeyBlock);
    }
    // Key material from a source that failed is no key material.
    if (rc == 0 && s.random.failed != nullptr && s.random.failed(s.random.state)) rc = -1;
    if (rc == 0) rc = out_flush(f.out);
    if (rc != 0) {
        enc_close(f);
        return -1;
    }
    return 0;
}

void enc_close(enc_file &f) {
    in_close(f.in);
    out_abort(f.out);
    release_key_block(f);
}

int enc_commit(enc_file &f) {
    const int rc = out_is_open(f.out) ? out_commit(f.out) : -1;
    enc_close(f);
    return rc;
}

std::int64_t enc_record_count(const enc_file &f) {
    const std::int64_t size = in_size(f.in);
    if (size < KAL_FIRST_RECORD_AT) return -1;
    return (size - KAL_FIRST_RECORD_AT) / static_cast<std::int64_t>(kRecord);
}

int enc_read_record(enc_file &f, char *raw) {
    if (!in_is_open(f.in) || in_read(f.in, raw, kRecord) != kRecord) return -1;
    raw[kRecord] = '\0';
    return 0;
}

int enc_read_decoded(enc_file &f, char *text) {
    // The record is decoded where the stream holds it: a copy just written
    // would first have to reach the cache before the decoder could load it.
    const char *raw = in_is_open(f.in) ? in_view(f.in, kRecord) : nullptr;
    if (raw == nullptr) return -1;
    enc_decode_view(f.codec, raw, text);
    in_skip(f.in, kRecord);
    return 0;
}

long enc_read_card(enc_file &f, char *text) {
    // A closed stream shows no bytes.
    const char *raw = in_view(f.in, kRecord);
    if (raw == nullptr) return -1;
    const std::size_t n = enc_decode_text(f.codec, raw, text);
    in_skip(f.in, kRecord);
    return static_cast<long>(n);
}

int enc_write_card(enc_file &f, const char *card, std::size_t len) {
    // Encoded where the write buffer takes it, without a copy.  After a
    // failed write nothing more is written and the file is abandoned, so the
    // key rows left unused do not matter.
    char *record = out_claim(f.out, kRecord);
    if (record == nullptr) return -1;
    enc_encode_card_to(f.codec, card, len, record);
    return 0;
}

int enc_write_record(enc_file &f, const char *record) {
    if (!out_is_open(f.out)) return -1;
    return out_put(f.out, record, kRecord);
}

int enc_reserve_key_block(enc_file &f) {
    if (f.key_block == nullptr) f.key_block = static_cast<char *>(plat_alloc(kKeyBlock));
    return f.key_block != nullptr ? 0 : -1;
}

void enc_warn_out_of_memory() {
    plat_warn_box("Out of Memory!!!\n\nPlease terminate program and restart your computer.", "ERROR");
}

}  // namespace kal
