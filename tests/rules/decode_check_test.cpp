// kal_decode_check: a wrong key text told from damaged records by how many
// records decode to control characters, over every record or a sample.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kal/deck.h"
#include "kal/plan.h"
#include "support/kal_test.h"

namespace {

using kal_test::TempDir;

// A scrambled file of `count` cards; those at `marked` hold byte 127, as a
// damaged record decodes (the deck API stores it as it is).
std::string make_file(const TempDir &dir, const std::string &name, std::size_t count,
                      const std::vector<std::size_t> &marked = {}) {
    kal_error e{};
    kal_deck *deck = kal_deck_new(nullptr, &e);
    EXPECT_NE(deck, nullptr) << e.message;
    for (std::size_t i = 0; i < count; ++i) {
        std::string card = "T " + std::to_string(i) + "   CARD";
        for (const std::size_t m : marked) {
            if (m == i) card += '\x7f';
        }
        card += " END";
        EXPECT_EQ(kal_deck_insert(deck, i, card.data(), card.size(), &e), KAL_OK) << e.message;
    }
    const std::string path = dir.file(name);
    EXPECT_EQ(kal_deck_write(deck, path.c_str(), 0, &e), KAL_OK) << e.message;
    kal_deck_free(deck);
    return path;
}

// The shipped key text with every character moved by one: another key text.
std::string other_key_text() {
    std::string key = kal_test::read_file(KAL_TEST_KEY_FILE);
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    for (char &c : key) c = static_cast<char>(c == 127 ? 32 : c + 1);
    return key;
}

TEST(DecodeCheck, TellsAWrongKeyTextFromDamagedRecords) {
    TempDir dir;
    const std::string clean = make_file(dir, "clean.enc", 60);
    const std::string damaged = make_file(dir, "damaged.enc", 60, {16, 39});
    const std::string empty = make_file(dir, "empty.enc", 0);
    const std::string key = other_key_text();
    kal_options wrong{};
    wrong.key_text = key.data();
    wrong.key_text_size = key.size();
    const struct {
        std::string what, path;
        const kal_options *options;
        unsigned long long sample;
        int verdict;
        unsigned long long checked, control, first;
        std::string reason;
    } cases[] = {
        {"clean", clean, nullptr, 0, KAL_DECODE_CLEAN, 60, 0, 0, ""},
        {"clean sampled", clean, nullptr, 7, KAL_DECODE_CLEAN, 7, 0, 0, ""},
        {"damaged", damaged, nullptr, 0, KAL_DECODE_DAMAGED, 60, 2, 16,
         "2 records decode to control characters (first: record 17)"},
        // The sample takes the first and the last record and spreads the
        // rest: 0, 19, 39, 59.
        {"damaged sampled", damaged, nullptr, 4, KAL_DECODE_DAMAGED, 4, 1, 39,
         "1 record decodes to control characters (first: record 40)"},
        {"wrong key", clean, &wrong, 0, KAL_DECODE_WRONG_KEY, 60, 0, 0, ""},
        {"wrong key sampled", clean, &wrong, 5, KAL_DECODE_WRONG_KEY, 5, 0, 0, ""},
        {"empty", empty, nullptr, 0, KAL_DECODE_EMPTY, 0, 0, 0, ""},
        {"sample larger than the file", clean, nullptr, 1000, KAL_DECODE_CLEAN, 60, 0, 0, ""},
    };
    for (const auto &c : cases) {
        kal_decode_report r{};
        kal_error e{};
        ASSERT_EQ(kal_decode_check(c.path.c_str(), c.options, c.sample, &r, &e), KAL_OK) << c.what << e.message;
        EXPECT_EQ(r.verdict, c.verdict) << c.what << ": " << r.reason;
        EXPECT_EQ(r.checked, c.checked) << c.what;
        EXPECT_EQ(r.records, c.path == empty ? 0u : 60u) << c.what;
        if (c.verdict == KAL_DECODE_WRONG_KEY) {
            // Nearly every record; three in four at least by the rule.
            EXPECT_GE(4 * r.control, 3 * r.checked) << c.what;
            EXPECT_NE(std::string(r.reason).find("the key text is not the one the file was written with"),
                      std::string::npos)
                << r.reason;
        } else {
            EXPECT_EQ(r.control, c.control) << c.what;
            if (c.control != 0) {
                EXPECT_EQ(r.first_control, c.first) << c.what;
            }
            EXPECT_EQ(r.reason, c.reason) << c.what;
        }
    }
}

TEST(DecodeCheck, AFileThatIsNoScrambledFileIsAnError) {
    TempDir dir;
    kal_test::write_file(dir.file("small.enc"), std::string(100, 'A'));
    kal_decode_report r{};
    kal_error e{};
    EXPECT_EQ(kal_decode_check(dir.file("small.enc").c_str(), nullptr, 0, &r, &e), KAL_ERR_OPEN);
    EXPECT_STREQ(e.reason, "Not a scrambled project file (100 bytes; one has at least 40,320)");
    EXPECT_EQ(kal_decode_check(nullptr, nullptr, 0, &r, &e), KAL_ERR_ARGUMENT);
    EXPECT_EQ(kal_decode_check(dir.file("small.enc").c_str(), nullptr, 0, nullptr, &e), KAL_ERR_ARGUMENT);
}

}  // namespace
