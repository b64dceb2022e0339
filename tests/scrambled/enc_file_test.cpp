// The record codec, the key schedule and the opening of scrambled files.
//
// The expected records are computed by a small model of the format written
// here from the byte rules (key row = key block row + key text row, mod 96;
// add the key row; permute each group of ten), so that a change in the
// library's cached fast path cannot hide behind its own arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kal/format.h"
#include "interface/calls.h"
#include "scrambled/scrambled.h"
#include "support/kal_test.h"

using namespace kal;
using kal_test::TempDir;

namespace {

// Create a file and encode `cards` into it; the caller decodes.
void write_cards(const std::string &path, const std::vector<std::string> &cards) {
    kal_test::write_scrambled(path, cards);
}

// Settings with the key text `kt`.
kal_settings with_key(const std::string &kt) {
    kal_settings s;
    s.key_text = kt;
    return s;
}

// The kernels a codec can be made to run: the default one, and the portable
// one that runs on processors (and compilers) without the vector path.
constexpr bool kPortable[] = {false, true};
void use_kernel(enc_codec &c, bool portable) {
    enc_codec_use_kernel(c, portable ? enc_kernel::portable : enc_best_kernel());
}

// The model: key row `n` of a file with key block `kb` under key text `kt`.
std::string model_key_row(const std::string &kb, const std::string &kt, std::uint64_t n) {
    const std::uint64_t rows = kt.size() / 320;
    const std::uint64_t text_row = n % rows, block_row = (n / rows) % 25;
    std::string row(320, ' ');
    for (int j = 0; j < 320; ++j)
        row[j] = static_cast<char>((kb[320 * block_row + j] + kt[320 * text_row + j]) % 96 + 32);
    return row;
}

// The model: the record of card `text` (at most 320 characters, no newline)
// encoded with key row `k` and permutation `perm`.
std::string model_encode(std::string text, const std::string &k, const int *perm) {
    text.resize(320, ' ');
    std::string coded(320, ' ');
    for (int j = 0; j < 320; ++j) {
        const unsigned char c = static_cast<unsigned char>(text[j]);
        coded[j] = c >= 128 ? text[j] : static_cast<char>((c + k[j]) % 96 + 32);
    }
    std::string record(320, ' ');
    for (int g = 0; g < 32; ++g)
        for (int i = 0; i < 10; ++i) record[10 * g + i] = coded[10 * g + perm[i]];
    return record;
}

// A key text of `rows` whole rows plus `extra` characters, codes 32..127.
std::string key_text(std::size_t rows, std::size_t extra = 0) {
    std::string kt;
    for (std::size_t i = 0; i < 320 * rows + extra; ++i) kt += static_cast<char>(32 + (i * 37 + i / 7) % 96);
    return kt;
}

// A file open for writing with the shipped key text, for codec checks.
class OpenFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(enc_create(file, kal_test::settings(), dir.file("t.enc").c_str()), 0); }
    void TearDown() override { enc_close(file); }

    // Encode `text` as the first record of a fresh schedule.
    std::string encode_first(const char *text) {
        enc_codec_seek(file.codec, 0);
        char record[330];
        enc_encode_line(file.codec, text, record);
        return std::string(record);
    }

    // Encode then decode `text` as record 0; the decoded buffer is returned whole.
    void round_trip(const char *text, char *decoded) {
        enc_codec_seek(file.codec, 0);
        char record[330];
        enc_encode_line(file.codec, text, record);
        enc_codec_seek(file.codec, 0);
        enc_decode_record(file.codec, record, decoded);
    }

    TempDir dir;
    enc_file file;
};

TEST(Codec, EveryPrintableCodeSurvivesAtEveryColumn) {
    TempDir dir;
    std::vector<std::string> cards;
    for (int shift = 0; shift < 96; ++shift) {
        std::string card;
        for (int j = 0; j < 320; ++j) card += static_cast<char>(32 + (j + shift) % 96);
        while (!card.empty() && card.back() == ' ') card.pop_back();
        cards.push_back(card);
    }
    write_cards(dir.file("all.enc"), cards);
    auto back = kal_test::decode_file(dir.file("all.enc"));
    ASSERT_EQ(back.size(), cards.size());
    for (std::size_t i = 0; i < cards.size(); ++i) {
        // DEL (127) is not graphic, so it is trimmed like a blank at the end.
        std::string want = cards[i];
        while (!want.empty() && (want.back() == ' ' || want.back() == 127)) want.pop_back();
        EXPECT_EQ(back[i], want) << "card " << i;
    }
}

TEST_F(OpenFile, TextsThatEncodeAlike) {
    const std::string blanks(320, ' ');
    const std::string c320(320, 'C');
    struct {
        const char *text;
        std::string same_as;
    } cases[] = {
        {"", blanks},
        {"\n", blanks},
        {"\n\n\n", blanks},
        {"ABC\n\n", "ABC"},
        {"ABC   ", "ABC"},
        {"ABC\n", "ABC"},
    };
    for (const auto &c : cases) EXPECT_EQ(encode_first(c.text), encode_first(c.same_as.c_str())) << c.text;
    // Only the first 320 characters of a longer text are encoded.
    for (std::size_t extra = 1; extra <= 9; ++extra)
        EXPECT_EQ(encode_first((c320 + std::string(extra, 'X')).c_str()), encode_first(c320.c_str())) << extra;
    // An inner newline or carriage return is part of the card.
    EXPECT_NE(encode_first("A\nB"), encode_first("A B"));
    EXPECT_NE(encode_first("ABC\r\n"), encode_first("ABC"));
}

TEST_F(OpenFile, RecordIsAlways320NonZeroBytes) {
    for (const char *text : {"", "\x80\xff\xc8", "~~~~", "\x01\x1f\t"}) {
        const std::string rec = encode_first(text);
        ASSERT_EQ(rec.size(), 320u) << text;
        for (unsigned char b : rec) EXPECT_GE(b, 32) << text;
    }
}

TEST_F(OpenFile, DecodingTable) {
    struct {
        std::string text, decoded;
    } cases[] = {
        {"", ""},
        {"\n\n", ""},
        {"ABC   ", "ABC"},
        {"A\tB", "AiB"},                     // control c comes back as c + 96
        {"\x01\x1f" "Z", "\x61\x7f" "Z"},
        {"A\tB\t", "AiBi"},                  // a trailing tab is "i", graphic, kept
        {"A\xc8" "B", "A\xc8" "B"},           // bytes >= 128 travel unchanged
        {"AB\xc8\xff", "AB"},                // ... but are trimmed at the end
        {"AB\x7f", "AB"},                    // DEL is not graphic
        {std::string(320, '#'), std::string(320, '#')},
    };
    for (const auto &c : cases) {
        char decoded[330];
        round_trip(c.text.c_str(), decoded);
        EXPECT_EQ(std::string(decoded), c.decoded) << c.text;
    }
}

TEST_F(OpenFile, TrimmedCharactersStayBehindTheTerminator) {
    char decoded[330];
    std::memset(decoded, 'Z', sizeof decoded);
    round_trip("AB  \xc8 ", decoded);
    EXPECT_STREQ(decoded, "AB");
    EXPECT_EQ(std::string(decoded + 3, 3), " \xc8 ");
    for (int j = 6; j < 320; ++j) ASSERT_EQ(decoded[j], ' ') << j;
    EXPECT_EQ(decoded[320], '\0');
}

TEST(KeySchedule, RowsFollowTheFormula) {
    // One key text row (period 25), the shipped length (24 rows, 295 unused
    // characters) and one long enough that the rows are not cached.
    for (std::size_t rows : {1u, 24u, 41u}) {
        const std::string kt = key_text(rows, 295);
        const kal_settings s = with_key(kt);
        TempDir dir;
        enc_file file;
        ASSERT_EQ(enc_create(file, s, dir.file("k.enc").c_str()), 0);
        const std::string kb(file.key_block, kKeyBlock);
        const std::uint64_t period = 25 * rows;
        char row[330];
        for (std::uint64_t n = 0; n < period + 30; ++n) {
            enc_next_key_row(file.codec, row);
            ASSERT_EQ(std::string(row), model_key_row(kb, kt, n)) << rows << " rows, row " << n;
        }
        // Seeking puts the schedule at any record.
        for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{7}, period - 1, period, 3 * period + 11}) {
            enc_codec_seek(file.codec, n);
            enc_next_key_row(file.codec, row);
            ASSERT_EQ(std::string(row), model_key_row(kb, kt, n)) << rows << " rows, seek to " << n;
        }
        enc_close(file);
    }
}

TEST(KeySchedule, RecordsEncodeAsTheModelSays) {
    for (bool portable : kPortable)
    for (std::size_t rows : {24u, 41u}) {
        SCOPED_TRACE(portable ? "portable kernel" : "default kernel");
        const std::string kt = key_text(rows);
        const kal_settings s = with_key(kt);
        TempDir dir;
        enc_file file;
        ASSERT_EQ(enc_create(file, s, dir.file("m.enc").c_str()), 0);
        use_kernel(file.codec, portable);
        const std::string kb(file.key_block, kKeyBlock);
        const int *perm = file.codec.group_perm;
        char record[330];
        for (std::uint64_t n = 0; n < 25 * rows + 5; ++n) {
            std::string card = "CARD " + std::to_string(n) + " \xc9|~";
            card.resize(static_cast<std::size_t>(n % 321), static_cast<char>(33 + n % 94));
            enc_encode_line(file.codec, card.c_str(), record);
            ASSERT_EQ(std::string(record), model_encode(card, model_key_row(kb, kt, n), perm))
                << rows << " rows, record " << n;
        }
        enc_close(file);
    }
}

TEST_F(OpenFile, RecordPositionsThatShareAKeyRow) {
    // The shipped key text has 24 rows: record 600 repeats record 0, and
    // record 24 pairs key block row 1 with key text row 0.
    const std::string kt = kal_test::read_file(KAL_TEST_KEY_FILE);
    const std::string kb(file.key_block, kKeyBlock);
    char row[330];
    std::vector<std::string> rows;
    for (int n = 0; n <= 600; ++n) {
        enc_next_key_row(file.codec, row);
        rows.emplace_back(row);
    }
    EXPECT_EQ(rows[600], rows[0]);
    EXPECT_NE(rows[24], rows[0]);
    std::string row24(320, ' ');
    for (int j = 0; j < 320; ++j) row24[j] = static_cast<char>((kb[320 + j] + kt[j]) % 96 + 32);
    EXPECT_EQ(rows[24], row24);

    char rec0[330], rec600[330];
    enc_codec_seek(file.codec, 0);
    enc_encode_line(file.codec, "SAME CARD", rec0);
    for (int n = 1; n < 600; ++n) enc_next_key_row(file.codec, row);
    enc_encode_line(file.codec, "SAME CARD", rec600);
    EXPECT_STREQ(rec0, rec600);
}

// A file with `n` records followed by `tail` extra bytes.
std::string file_with(const TempDir &dir, int n, std::size_t tail) {
    std::vector<std::string> cards;
    for (int i = 0; i < n; ++i) cards.push_back("CARD " + std::to_string(i));
    std::string name = "f";
    name.append(std::to_string(n)).append("-").append(std::to_string(tail)).append(".enc");
    const std::string path = dir.file(name);
    write_cards(path, cards);
    std::string bytes = kal_test::read_file(path);
    bytes += std::string(tail, 'x');
    kal_test::write_file(path, bytes);
    return path;
}

TEST(Opening, FileSizes) {
    TempDir dir;
    // 40,319 bytes: the key block is short.
    const std::string short_file = file_with(dir, 0, 0);
    std::string bytes = kal_test::read_file(short_file);
    ASSERT_EQ(bytes.size(), 40320u);
    bytes.pop_back();
    kal_test::write_file(short_file, bytes);
    enc_file file;
    EXPECT_EQ(enc_open_read(file, kal_test::settings(), short_file.c_str()), -1);
    char raw[330];
    EXPECT_EQ(enc_read_record(file, raw), -1);

    struct {
        int records;
        std::size_t tail;
    } cases[] = {{0, 0}, {0, 319}, {1, 0}, {3, 319}, {3, 1}};
    for (const auto &c : cases) {
        const std::string path = file_with(dir, c.records, c.tail);
        ASSERT_EQ(kal_test::read_file(path).size(), 40320 + 320u * c.records + c.tail);
        const auto cards = kal_test::decode_file(path);
        ASSERT_EQ(cards.size(), static_cast<std::size_t>(c.records)) << c.tail;
        for (int i = 0; i < c.records; ++i) EXPECT_EQ(cards[i], "CARD " + std::to_string(i));
    }
}

TEST(Opening, MissingDirectoryAndNull) {
    TempDir dir;
    enc_file file;
    const kal_settings &s = kal_test::settings();
    EXPECT_EQ(enc_open_read(file, s, dir.file("absent.enc").c_str()), -1);
    EXPECT_EQ(enc_open_read(file, s, dir.path().c_str()), -1);
    EXPECT_EQ(enc_open_read(file, s, nullptr), -1);
    EXPECT_EQ(enc_open_read(file, s, ""), -1);
}

TEST(Opening, PermutationSlotsMustHoldEachDigitOnce) {
    TempDir dir;
    const std::string good = file_with(dir, 2, 0);
    const std::string bytes = kal_test::read_file(good);
    auto slot = [](int i) { return static_cast<std::size_t>(KAL_KEY_BLOCK_AT) + 3 + 3 * i; };
    // A repeated digit, a value below 0 and one above 9.
    const std::vector<std::pair<int, char>> damage = {{0, bytes[slot(1)]}, {4, ' ' - 1}, {9, ' ' + 10}, {2, 'A'}};
    for (const auto &[i, value] : damage) {
        std::string bad = bytes;
        bad[slot(i)] = value;
        const std::string path = dir.file("bad.enc");
        kal_test::write_file(path, bad);
        enc_file file;
        EXPECT_EQ(enc_open_read(file, kal_test::settings(), path.c_str()), -1) << i;
        char raw[330];
        EXPECT_EQ(enc_read_record(file, raw), -1);
        EXPECT_EQ(file.key_block, nullptr);
    }
    // Swapping two slots is still a permutation: the file opens (and
    // decodes differently).
    std::string swapped = bytes;
    std::swap(swapped[slot(0)], swapped[slot(1)]);
    kal_test::write_file(dir.file("swap.enc"), swapped);
    enc_file file;
    EXPECT_EQ(enc_open_read(file, kal_test::settings(), dir.file("swap.enc").c_str()), 0);
    enc_close(file);
}

// The model: decode the record image `raw` with key row `k` and `perm`,
// trimmed as the reader trims.
std::string model_decode(const std::string &raw, const std::string &k, const int *perm) {
    std::string plain(320, ' ');
    for (int g = 0; g < 32; ++g)
        for (int i = 0; i < 10; ++i) plain[10 * g + perm[i]] = raw[10 * g + i];
    std::string text(320, ' ');
    for (int j = 0; j < 320; ++j) {
        const int c = static_cast<signed char>(plain[j]);
        if (c < 0) {
            text[j] = plain[j];
        } else {
            int v = (c + 480 - 32 - static_cast<signed char>(k[j])) % 96;
            text[j] = static_cast<char>(v < 32 ? v + 96 : v);
        }
    }
    while (!text.empty() && !(static_cast<unsigned char>(text.back()) >= 33 && static_cast<unsigned char>(text.back()) <= 126))
        text.pop_back();
    return text;
}

TEST(Opening, DamagedFileDecodesByTheFormula) {
    // Key block bytes of 128..255 (outside the permutation slots) and record
    // bytes of any value, NUL included: signed bytes and truncating mod.
    TempDir dir;
    const std::string good = file_with(dir, 0, 0);
    std::string bytes = kal_test::read_file(good);
    unsigned x = 12345;
    auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
    for (std::size_t i = 0; i < kKeyBlock; ++i)
        if (i > 30 || i % 3 != 0) bytes[KAL_KEY_BLOCK_AT + i] = static_cast<char>(next() & 0xff);
    const int records = 650;
    for (int n = 0; n < records * 320; ++n) bytes += static_cast<char>(next() & 0xff);
    const std::string path = dir.file("damaged.enc");
    kal_test::write_file(path, bytes);

    const std::string kt = kal_test::read_file(KAL_TEST_KEY_FILE);
    const std::string kb = bytes.substr(KAL_KEY_BLOCK_AT, kKeyBlock);
    int perm[10];
    for (int i = 0; i < 10; ++i) perm[i] = kb[3 + 3 * i] - 32;
    for (bool portable : kPortable) {
        SCOPED_TRACE(portable ? "portable kernel" : "default kernel");
        enc_file file;
        ASSERT_EQ(enc_open_read(file, kal_test::settings(), path.c_str()), 0);
        use_kernel(file.codec, portable);
        char raw[330], text[330];
        for (int n = 0; n < records; ++n) {
            ASSERT_EQ(enc_read_record(file, raw), 0);
            const std::string image(raw, 320);
            ASSERT_EQ(std::string(enc_decode_record(file.codec, raw, text)),
                      model_decode(image, model_key_row(kb, kt, n), perm))
                << "record " << n;
        }
        EXPECT_EQ(enc_read_record(file, raw), -1);
        enc_close(file);
    }
}

TEST(Opening, CloseWithoutFileAndReadAfterClose) {
    enc_file file;
    enc_close(file);
    enc_close(file);
    char raw[330], text[330];
    EXPECT_EQ(enc_read_record(file, raw), -1);
    EXPECT_EQ(enc_read_decoded(file, text), -1);
    EXPECT_EQ(enc_write_card(file, "X", 1), -1);
    EXPECT_EQ(enc_write_record(file, raw), -1);
    EXPECT_EQ(file.key_block, nullptr);

    TempDir dir;
    const std::string path = file_with(dir, 1, 0);
    ASSERT_EQ(enc_open_read(file, kal_test::settings(), path.c_str()), 0);
    char row[330];
    enc_next_key_row(file.codec, row);  // the schedule moves without a record
    enc_close(file);
    EXPECT_EQ(file.key_block, nullptr);
    EXPECT_EQ(file.codec.rows, nullptr);
    // Reopening starts the schedule again: record 0 decodes.
    ASSERT_EQ(enc_open_read(file, kal_test::settings(), path.c_str()), 0);
    ASSERT_EQ(enc_read_decoded(file, text), 0);
    EXPECT_STREQ(text, "CARD 0");
    EXPECT_EQ(enc_read_decoded(file, text), -1);
}

TEST(Opening, FromMemory) {
    // A file's bytes read from memory decode as the file does, and a file
    // written into memory holds the bytes a target would.
    TempDir dir;
    const std::string path = file_with(dir, 3, 7);
    const std::string bytes = kal_test::read_file(path);
    enc_file file;
    ASSERT_EQ(in_open_memory(file.in, bytes.data(), bytes.size(), false), 0);
    ASSERT_EQ(enc_begin_read(file, kal_test::settings()), 0);
    EXPECT_EQ(enc_record_count(file), 3);
    std::string memory;
    enc_file copy;
    ASSERT_EQ(out_open_memory(copy.out, memory), 0);
    ASSERT_EQ(enc_begin_write(copy, kal_test::settings()), 0);
    char text[330];
    std::vector<std::string> cards;
    while (enc_read_decoded(file, text) == 0) {
        cards.emplace_back(text);
        ASSERT_EQ(enc_write_card(copy, text, std::strlen(text)), 0);
    }
    EXPECT_EQ(cards, (std::vector<std::string>{"CARD 0", "CARD 1", "CARD 2"}));
    ASSERT_EQ(enc_commit(copy), 0);
    ASSERT_EQ(memory.size(), 40320u + 3 * 320);
    kal_test::write_file(dir.file("copy.enc"), memory);
    EXPECT_EQ(kal_test::decode_file(dir.file("copy.enc")), cards);

    // A short head in memory is refused like a short file.
    const std::string head = bytes.substr(0, 40319);
    ASSERT_EQ(in_open_memory(file.in, head.data(), head.size(), false), 0);
    EXPECT_EQ(enc_begin_read(file, kal_test::settings()), -1);
    EXPECT_FALSE(in_is_open(file.in));
}

}  // namespace
