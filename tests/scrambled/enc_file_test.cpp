// The record codec and the key schedule of the open scrambled file.
#include <gtest/gtest.h>

#include <string>

#include "scrambled/enc.h"
#include "support/kal_test.h"

using namespace kal;
using kal_test::TempDir;

namespace {

// Create a file and encode `cards` into it; the caller decodes.
void write_cards(const std::string &path, const std::vector<std::string> &cards) {
    kal_test::load_key_text();
    ASSERT_EQ(enc_create(path.c_str()), 0);
    char record[330];
    for (const auto &c : cards) {
        enc_encode_line(c.c_str(), record, sizeof record);
        ASSERT_EQ(enc_write_string(record), 0);
    }
    ASSERT_EQ(enc_commit(), 0);
}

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

}  // namespace
