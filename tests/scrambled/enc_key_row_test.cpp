// The key rows the codec computes many bytes at a time, on every kernel,
// held to the formulas written out one character at a time: the key row
// (q + p) mod 96 + 32 with signed bytes and truncating mod, the decoder's
// form (32 - key) brought into 0..95, the encoder's form the row in record
// order.  Key blocks and key texts here carry every byte value, so that the
// rows of damaged files (negative sums, sums below -95) are covered along
// with the sound ones, and the cache is checked to keep each form once it
// has computed it, whichever direction asked first.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kal/format.h"
#include "scrambled/enc_head.h"
#include "scrambled/scrambled.h"

using namespace kal;

namespace {

constexpr bool kPortable[] = {false, true};

// Key row `n` straight from the formulas.
std::vector<unsigned char> literal_row(const char *block, const std::string &kt, std::uint64_t n) {
    const std::uint64_t rows = kt.size() / kRecord;
    std::vector<unsigned char> k(kRecord);
    for (std::size_t j = 0; j < kRecord; ++j) {
        if (rows == 0) {
            k[j] = ' ';
            continue;
        }
        const int q = block != nullptr ? static_cast<signed char>(block[kRecord * ((n / rows) % kKeyBlockRows) + j]) : 0;
        const int p = static_cast<signed char>(kt[kRecord * (n % rows) + j]);
        k[j] = static_cast<unsigned char>((q + p) % 96 + 32);
    }
    return k;
}

std::vector<unsigned char> literal_decode_form(const std::vector<unsigned char> &k) {
    std::vector<unsigned char> add(kRecord);
    for (std::size_t j = 0; j < kRecord; ++j) {
        int a = 32 - static_cast<signed char>(k[j]);
        if (a < 0) a += 96;
        add[j] = static_cast<unsigned char>(a);
    }
    return add;
}

std::vector<unsigned char> literal_encode_form(const std::vector<unsigned char> &k, const int *perm) {
    std::vector<unsigned char> e(kRecord);
    for (std::size_t g = 0; g < kRecord / kGroup; ++g)
        for (std::size_t i = 0; i < kGroup; ++i) e[kGroup * g + i] = k[kGroup * g + perm[i]];
    return e;
}

bool same(const unsigned char *got, const std::vector<unsigned char> &want) {
    return std::memcmp(got, want.data(), kRecord) == 0;
}

struct key_material {
    const char *what;
    int block_lo, block_hi;  // key block bytes drawn from block_lo..block_hi (as unsigned)
    int text_lo, text_hi;    // key text bytes likewise
    std::size_t text_len;
    bool no_block;
};

TEST(KeyRows, FastRowsAndFormsMatchTheFormulas) {
    const key_material cases[] = {
        {"sound key", 32, 127, 32, 127, 7975, false},
        {"key block of every byte", 0, 255, 32, 127, 640, false},
        {"key block and key text of every byte", 0, 255, 0, 255, 3 * 320 + 17, false},
        {"bytes of 128 and more only (sums down to -256)", 128, 255, 128, 255, 320, false},
        {"no key block", 0, 0, 0, 255, 960, true},
        {"no whole key text row", 0, 255, 32, 127, 319, false},
    };
    std::mt19937 rng(2027);
    for (const key_material &m : cases) {
        for (int trial = 0; trial < 8; ++trial) {  // a fresh key block each time
            std::vector<char> block(kKeyBlock);
            for (char &b : block) b = static_cast<char>(m.block_lo + rng() % (m.block_hi - m.block_lo + 1));
            std::string kt(m.text_len, ' ');
            for (char &c : kt) c = static_cast<char>(m.text_lo + rng() % (m.text_hi - m.text_lo + 1));
            int perm[kGroup] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
            std::shuffle(perm, perm + kGroup, rng);
            const char *kb = m.no_block ? nullptr : block.data();
            for (bool portable : kPortable) {
                enc_codec c;
                enc_codec_init(c, kb, perm, kt);
                enc_codec_use_kernel(c, portable ? enc_kernel::portable : enc_best_kernel());
                const std::uint64_t period = kKeyBlockRows * std::max<std::uint64_t>(kt.size() / kRecord, 1);
                for (std::uint64_t n = 0; n < period + 3; ++n) {  // every row of the period, and past it
                    const auto want = literal_row(kb, kt, n);
                    enc_key_row row;
                    enc_key_row_at(c, n, enc_form_decode | enc_form_encode, row);
                    ASSERT_TRUE(same(row.key, want)) << m.what << ", row " << n << (portable ? ", portable" : "");
                    ASSERT_TRUE(same(row.decode_add, literal_decode_form(want))) << m.what << ", row " << n;
                    ASSERT_TRUE(same(row.encode_key, literal_encode_form(want, perm))) << m.what << ", row " << n;
                    char plain[kRecord + 1];
                    enc_next_key_row(c, plain);  // the one-character-at-a-time row agrees too
                    ASSERT_TRUE(same(reinterpret_cast<unsigned char *>(plain), want)) << m.what << ", row " << n;
                }
            }
        }
    }
}

// Every pair of key block byte and key text byte, 65,536 sums, on both
// kernels: each key block row and key text row holds a stretch of them.
TEST(KeyRows, EveryPairOfBytes) {
    std::vector<char> block(kKeyBlock);
    const int perm[kGroup] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    for (bool portable : kPortable) {
        for (int base = 0; base < 256 * 256; base += static_cast<int>(kKeyBlockRows * kRecord)) {
            // Row r of the key block and row r of the key text give the
            // pairs base + 320 r + j, as (pair / 256, pair % 256).
            for (std::size_t r = 0; r < kKeyBlockRows; ++r)
                for (std::size_t j = 0; j < kRecord; ++j) {
                    const int pair = (base + static_cast<int>(kRecord * r + j)) % (256 * 256);
                    block[kRecord * r + j] = static_cast<char>(pair / 256);
                }
            // With 25 key text rows, row n takes block row n / 25 and text
            // row n % 25: row 26 r pairs block row r with text row r.
            std::string text(kKeyBlockRows * kRecord, ' ');
            for (std::size_t r = 0; r < kKeyBlockRows; ++r)
                for (std::size_t j = 0; j < kRecord; ++j) {
                    const int pair = (base + static_cast<int>(kRecord * r + j)) % (256 * 256);
                    text[kRecord * r + j] = static_cast<char>(pair % 256);
                }
            enc_codec c;
            enc_codec_init(c, block.data(), perm, text);
            enc_codec_use_kernel(c, portable ? enc_kernel::portable : enc_best_kernel());
            for (std::size_t r = 0; r < kKeyBlockRows; ++r) {
                const std::uint64_t n = (kKeyBlockRows + 1) * r;
                enc_key_row row;
                enc_key_row_at(c, n, enc_form_decode | enc_form_encode, row);
                const auto want = literal_row(block.data(), text, n);
                ASSERT_TRUE(same(row.key, want)) << "pairs from " << base + 320 * r << (portable ? ", portable" : "");
                ASSERT_TRUE(same(row.decode_add, literal_decode_form(want))) << "pairs from " << base + 320 * r;
            }
        }
    }
}

// The cache computes each form when first asked: a codec that decodes, then
// encodes, then decodes the same rows again (seeking back) gives what fresh
// codecs give, on both kernels and across a switch of kernels.
TEST(KeyRows, CachedFormsServeBothDirections) {
    std::mt19937 rng(99);
    std::vector<char> block(kKeyBlock);
    for (char &b : block) b = static_cast<char>(rng() % 256);
    std::string kt(640, ' ');
    for (char &ch : kt) ch = static_cast<char>(32 + rng() % 96);
    const int perm[kGroup] = {4, 7, 1, 9, 0, 3, 8, 2, 6, 5};
    const std::uint64_t records = 60;
    std::vector<std::string> cards(records), want_records(records);
    enc_codec fresh;
    enc_codec_init(fresh, block.data(), perm, kt);
    for (std::uint64_t n = 0; n < records; ++n) {
        for (int j = 0; j < 80; ++j) cards[n] += static_cast<char>(33 + rng() % 94);
        char record[kRecord + 1];
        enc_encode_card(fresh, cards[n].data(), cards[n].size(), record);
        want_records[n].assign(record, kRecord);
    }
    const struct { const char *what; enc_kernel first, second; } orders[] = {
        {"fastest throughout", enc_best_kernel(), enc_best_kernel()},
        {"portable throughout", enc_kernel::portable, enc_kernel::portable},
        {"portable, then fastest", enc_kernel::portable, enc_best_kernel()},
    };
    for (const auto &o : orders) {
        enc_codec c;
        enc_codec_init(c, block.data(), perm, kt);
        enc_codec_use_kernel(c, o.first);
        for (std::uint64_t n = 0; n < records; n += 2) {  // decode the even rows first
            enc_codec_seek(c, n);
            char text[kRecord + 1];
            enc_decode_view(c, want_records[n].data(), text);
            ASSERT_EQ(std::string(text), cards[n]) << o.what << ", record " << n;
        }
        enc_codec_use_kernel(c, o.second);
        enc_codec_seek(c, 0);
        for (std::uint64_t n = 0; n < records; ++n) {  // encode every row
            char record[kRecord + 1];
            enc_encode_card(c, cards[n].data(), cards[n].size(), record);
            ASSERT_EQ(std::string(record, kRecord), want_records[n]) << o.what << ", card " << n;
        }
        enc_codec_seek(c, 0);
        for (std::uint64_t n = 0; n < records; ++n) {  // and decode every row
            char text[kRecord + 1];
            enc_decode_view(c, want_records[n].data(), text);
            ASSERT_EQ(std::string(text), cards[n]) << o.what << ", record " << n;
        }
    }
}

// The key characters of a new file's head from its draws, value mod 96
// (truncating) plus 32, for draws of any sign and size, with runs that do
// not fill a vector and with the values the clock skips before them.
struct draw_list {
    const std::vector<int> *values;  // handed out in order, round and round
    std::size_t next;
};
void from_list(void *state, int *values, std::size_t n) {
    auto &list = *static_cast<draw_list *>(state);
    for (std::size_t i = 0; i < n; ++i) values[i] = (*list.values)[list.next++ % list.values->size()];
}
std::int64_t clock_of(void *state) { return *static_cast<std::int64_t *>(state); }

TEST(KeyRows, HeadCharactersFromDrawsOfAnySign) {
    std::mt19937 rng(5);
    std::vector<int> draws = {0, 1, 95, 96, 97, -1, -95, -96, -97, INT_MAX, INT_MIN, INT_MIN + 1, 96 * 22369621, 96 * 22369621 - 1,
               -96 * 22369621, -96 * 22369621 + 1};
    for (int i = 0; i < 3000; ++i) draws.push_back(static_cast<int>(rng()));
    for (int i = 0; i < 3000; ++i) draws.push_back(static_cast<int>(rng() % 2147483648u));  // as rand() gives
    const std::size_t counts[] = {1, 15, 16, 17, 320, 321, 8000, 40000};
    const std::int64_t clocks[] = {0, 30, 45};  // the clock mod 31 values are skipped: 0, 30, 14
    for (std::size_t count : counts) {
        for (std::int64_t now : clocks) {
            draw_list list{&draws, 0};
            kal_settings s;
            s.random = {from_list, &list};
            s.clock = {clock_of, &now};
            std::vector<char> got(count);
            enc_fill_random(s, got.data(), count);
            // The same draws, taken one block of 320 at a time after the skip.
            std::size_t at = static_cast<std::size_t>(now % 31);
            for (std::size_t i = 0; i < count; ++i) {
                const int v = draws[at++ % draws.size()];
                ASSERT_EQ(got[i], static_cast<char>(v % 96 + 32)) << "count " << count << ", value " << i << " (" << v << ")";
            }
        }
    }
}

}  // namespace
