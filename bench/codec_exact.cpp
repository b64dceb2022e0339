// Holds the record codec, on every kernel the machine can run, to the
// format's formulas written out literally: every byte enters as a signed
// 8-bit value and mod truncates toward zero.  Key blocks here are damaged on
// purpose (bytes of 128..255 besides the permutation slots), records carry
// every byte value 1..255, cards carry control characters, bytes above 127,
// trailing newlines and lengths up to 339, and the key texts are long enough
// that both the cached and the computed key rows are used.
//
// The fast kernels must be byte for byte the same as these loops, in the
// decoded text (also behind its NUL), in the rearranged record and in the
// encoded record, or a damaged file would decode differently on another
// processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kal/format.h"
#include "scrambled/scrambled.h"

namespace {

using namespace kal;

// The key row of record n, straight from the formulas.
std::vector<int> literal_key_row(const std::string &key_text, const char *block, std::uint64_t n) {
    const std::uint64_t rows = key_text.size() / kRecord;
    const char *q = block + kRecord * ((n / rows) % kKeyBlockRows);
    const char *p = key_text.data() + kRecord * (n % rows);
    std::vector<int> k(kRecord);
    for (std::size_t j = 0; j < kRecord; ++j)
        k[j] = (static_cast<signed char>(q[j]) + static_cast<signed char>(p[j])) % 96 + 32;
    return k;
}

void literal_encode(const char *text, const std::vector<int> &k, const int *perm, char *record) {
    char work[340] = {};
    std::strncpy(work, text, 339);
    std::size_t n = std::strlen(work);
    while (n > 0 && work[n - 1] == '\n') work[--n] = '\0';
    if (n > kRecord) n = kRecord;
    char coded[kRecord];
    std::memcpy(coded, work, n);
    std::memset(coded + n, ' ', kRecord - n);
    for (std::size_t j = 0; j < kRecord; ++j) {
        const int c = static_cast<signed char>(coded[j]);
        if (c >= 0) coded[j] = static_cast<char>((c + k[j]) % 96 + 32);
    }
    for (std::size_t g = 0; g < kRecord / 10; ++g)
        for (std::size_t i = 0; i < 10; ++i) record[10 * g + i] = coded[10 * g + perm[i]];
    record[kRecord] = '\0';
}

void literal_decode(char *raw, const std::vector<int> &k, const int *perm, char *text) {
    char old[kRecord];
    std::memcpy(old, raw, kRecord);
    for (std::size_t g = 0; g < kRecord / 10; ++g)
        for (std::size_t i = 0; i < 10; ++i) raw[10 * g + perm[i]] = old[10 * g + i];
    for (std::size_t j = 0; j < kRecord; ++j) {
        const int c = static_cast<signed char>(raw[j]);
        if (c < 0) {
            text[j] = raw[j];
        } else {
            int v = (c + 480 - 32 - k[j]) % 96;
            if (v < 32) v += 96;
            text[j] = static_cast<char>(v);
        }
    }
    text[kRecord] = '\0';
    std::size_t end = kRecord;
    while (end > 0 && !(static_cast<unsigned char>(text[end - 1]) >= 33 && static_cast<unsigned char>(text[end - 1]) <= 126))
        --end;
    text[end] = '\0';
}

struct key_case {
    const char *what;
    std::size_t key_text_len;  // 640: cached rows; 40,000: rows computed on demand
    bool damaged_block;        // key block bytes over the whole 0..255 range
};

// The parameter: true runs the portable kernels, false the fastest the
// machine has.
class CodecExact : public ::testing::TestWithParam<bool> {
  protected:
    // Set the codec up for block, perm and key_text, on the kernel of the
    // parameter.
    void set_up_codec(const int *perm, const std::string &key_text) {
        enc_codec_init(codec, block, perm, key_text);
        enc_codec_use_kernel(codec, GetParam() ? enc_kernel::portable : enc_best_kernel());
    }
    // Set up key text, key block and permutation as an opened file would have them.
    void install_keys(std::mt19937 &rng, const key_case &kc, std::string &key_text, int *perm) {
        key_text.resize(kc.key_text_len);
        for (char &c : key_text) c = static_cast<char>(32 + rng() % 96);
        for (std::size_t i = 0; i < kKeyBlock; ++i)
            block[i] = static_cast<char>(kc.damaged_block ? rng() % 256 : 32 + rng() % 96);
        int order[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        std::shuffle(order, order + 10, rng);
        for (std::size_t i = 0; i < 10; ++i) {
            perm[i] = order[i];
            block[KAL_PERM_SLOT(i)] = static_cast<char>(order[i] + 32);
        }
        set_up_codec(perm, key_text);
    }
    char block[kKeyBlock] = {};
    enc_codec codec;
};

TEST_P(CodecExact, MatchesTheLiteralFormulas) {
    const key_case cases[] = {
        {"sound key, cached rows", 640, false},
        {"damaged key block, cached rows", 7975, true},
        {"damaged key block, computed rows", 40000, true},
    };
    std::mt19937 rng(12345);
    for (const key_case &kc : cases) {
        std::string key_text;
        int perm[10];
        install_keys(rng, kc, key_text, perm);
        const std::uint64_t records = 1300;  // past two periods of 600

        // Decoding: records of arbitrary bytes 1..255, blank tails included.
        for (std::uint64_t n = 0; n < records; ++n) {
            char raw[kRecord + 1], want_raw[kRecord + 1];
            const std::size_t blank_from = rng() % (kRecord + 1);
            for (std::size_t j = 0; j < kRecord; ++j)
                raw[j] = static_cast<char>(j < blank_from ? 1 + rng() % 255 : 32 + rng() % 3);
            raw[kRecord] = '\0';
            std::memcpy(want_raw, raw, sizeof raw);
            char text[kRecord + 1], want[kRecord + 1];
            std::memset(text, 'z', sizeof text);
            literal_decode(want_raw, literal_key_row(key_text, block, n), perm, want);
            ASSERT_EQ(enc_decode_record(codec, raw, text), text);
            ASSERT_EQ(std::memcmp(text, want, sizeof text), 0) << kc.what << ", record " << n;
            ASSERT_EQ(std::memcmp(raw, want_raw, kRecord), 0) << kc.what << ", record " << n;
        }

        // Encoding: cards of any byte 1..255 and length, trailing newlines.
        enc_codec_seek(codec, 0);
        for (std::uint64_t n = 0; n < records; ++n) {
            char card[400];
            const std::size_t len = rng() % 340;
            for (std::size_t j = 0; j < len; ++j) card[j] = static_cast<char>(1 + rng() % 255);
            std::size_t end = len;
            for (std::size_t nl = rng() % 3; nl > 0 && end < 339; --nl) card[end++] = '\n';
            card[end] = '\0';
            char record[330], want[kRecord + 1];
            literal_encode(card, literal_key_row(key_text, block, n), perm, want);
            enc_encode_line(codec, card, record);
            ASSERT_EQ(std::memcmp(record, want, sizeof want), 0) << kc.what << ", card " << n;
        }
    }
}

// Every byte value at every position of one record, against every key
// character the formulas can produce (-63..127) through a crafted key row.
TEST_P(CodecExact, EveryByteAgainstEveryKeyValue) {
    // A key text row of blanks (32) with a key block row q gives key
    // characters (q + 32) % 96 + 32: q from -128 to 127 reaches -63..127.
    const std::string key_text(320, ' ');
    const int order[10] = {3, 0, 9, 1, 8, 2, 7, 4, 6, 5};
    for (int q = -128; q < 128; q += 1) {
        std::memset(block, 0, kKeyBlock);
        for (std::size_t j = 0; j < kRecord; ++j) block[j] = static_cast<char>(q);
        for (std::size_t i = 0; i < 10; ++i) block[KAL_PERM_SLOT(i)] = static_cast<char>(order[i] + 32);
        set_up_codec(order, key_text);
        const std::vector<int> k = literal_key_row(key_text, block, 0);
        for (int c = 1; c < 256; ++c) {
            char raw[kRecord + 1], want_raw[kRecord + 1], text[kRecord + 1], want[kRecord + 1];
            for (std::size_t j = 0; j < kRecord; ++j) raw[j] = static_cast<char>(1 + (c + j) % 255);
            raw[kRecord] = '\0';
            std::memcpy(want_raw, raw, sizeof raw);
            enc_codec_seek(codec, 0);
            literal_decode(want_raw, k, order, want);
            enc_decode_record(codec, raw, text);
            ASSERT_EQ(std::memcmp(text, want, sizeof text), 0) << "q " << q << ", c " << c;

            char card[kRecord + 1], record[330], want_record[kRecord + 1];
            for (std::size_t j = 0; j < kRecord; ++j) card[j] = static_cast<char>(1 + (c + j) % 255);
            card[kRecord] = '\0';
            if (card[kRecord - 1] == '\n') card[kRecord - 1] = 'x';
            enc_codec_seek(codec, 0);
            literal_encode(card, k, order, want_record);
            enc_encode_line(codec, card, record);
            ASSERT_EQ(std::memcmp(record, want_record, sizeof want_record), 0) << "q " << q << ", c " << c;
        }
    }
}

// Reading a record and decoding it in one step gives what the two steps
// give, across the read buffer's refills and up to a short tail.
TEST_P(CodecExact, ReadDecodedMatchesReadThenDecode) {
    std::mt19937 rng(777);
    std::string file(static_cast<std::size_t>(KAL_FIRST_RECORD_AT) + 1000 * kRecord + 200, ' ');
    for (char &c : file) c = static_cast<char>(1 + rng() % 255);
    const int order[10] = {5, 2, 8, 0, 9, 1, 7, 3, 6, 4};
    for (std::size_t i = 0; i < 10; ++i) file[KAL_KEY_BLOCK_AT + KAL_PERM_SLOT(i)] = static_cast<char>(order[i] + 32);
    char dir_template[] = "/tmp/codec_exact_XXXXXX";
    const std::string path = std::string(mkdtemp(dir_template)) + "/records.enc";
    FILE *fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fwrite(file.data(), 1, file.size(), fp);
    std::fclose(fp);

    kal_settings settings;
    settings.key_text.assign(640, 'k');
    std::vector<std::string> two_steps, one_step;
    enc_file f;
    const enc_kernel kernel = GetParam() ? enc_kernel::portable : enc_best_kernel();
    ASSERT_EQ(enc_open_read(f, settings, path.c_str()), 0);
    enc_codec_use_kernel(f.codec, kernel);
    for (char raw[330], text[330]; enc_read_record(f, raw) == 0;)
        two_steps.emplace_back(enc_decode_record(f.codec, raw, text), kRecord + 1);
    ASSERT_EQ(enc_open_read(f, settings, path.c_str()), 0);
    enc_codec_use_kernel(f.codec, kernel);
    for (char text[330]; enc_read_decoded(f, text) == 0;) one_step.emplace_back(text, kRecord + 1);
    EXPECT_EQ(enc_read_decoded(f, nullptr), -1);  // still the end
    enc_close(f);
    std::remove(path.c_str());
    EXPECT_EQ(two_steps.size(), 1000u);
    EXPECT_TRUE(two_steps == one_step);
}

INSTANTIATE_TEST_SUITE_P(Kernels, CodecExact, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "portable" : "fastest"; });

}  // namespace
