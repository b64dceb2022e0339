// Fuzz target: the record codec.  Arbitrary text, one card per NUL-ended
// part, is encoded under fresh key material chosen by the first bytes (the
// top bit of the second picks the portable kernels), and the records are
// decoded again from the start of the key schedule, all in memory: the
// file targets cover the way records reach a file and come back.  Each card must come back as the codec's rules say: its first
// 320 characters, trailing newlines gone, codes 32..255 unchanged, control
// codes 1..31 raised by 96 (an inner newline too), and then every trailing
// character that is not graphic (33..126) cut.  Every record byte is 32..255.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "scrambled/enc.h"

namespace {

std::string expected(std::string card) {
    while (!card.empty() && card.back() == '\n') card.pop_back();
    if (card.size() > 320) card.resize(320);
    for (char &c : card) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 1 && u <= 31) c = static_cast<char>(u + 96);
    }
    while (!card.empty()) {
        const unsigned char u = static_cast<unsigned char>(card.back());
        if (u >= 33 && u <= 126) break;
        card.pop_back();
    }
    return card;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    static const bool key_loaded = [] {
        kal_fuzz::workdir();  // the key setting and the random source
        std::string key_path;
        return kal::enc_load_key_text(key_path) == 0;
    }();
    kal_fuzz::check(key_loaded, "key text loads");
    kal_fuzz::seed_random(data[0] | data[1] << 8);
    // Both kernels of the codec must follow the same rules.
    kal::enc_use_portable_codec((data[1] & 0x80) != 0);
    // Cards end at a NUL (a C string ends there); inner and trailing
    // newlines stay part of a card, as they do for a line read from a card
    // file.  A card holds at most the 339 characters the encoder accepts.
    std::vector<std::string> cards(1);
    for (std::size_t i = 2; i < size; ++i) {
        if (data[i] == '\0' || cards.back().size() == 339) cards.emplace_back();
        if (data[i] != '\0') cards.back() += static_cast<char>(data[i]);
    }

    kal_fuzz::check(kal::enc_new_key_block() == 0, "fresh key material");
    kal::enc_reset_schedule();
    std::string records(cards.size() * 330, '\0');
    for (std::size_t c = 0; c < cards.size(); ++c) {
        char *record = &records[c * 330];
        kal::enc_encode_line(cards[c].c_str(), record, 330);
        std::size_t n = 0;
        while (record[n] != '\0') {
            kal_fuzz::check(static_cast<unsigned char>(record[n]) >= 32, "record bytes are 32..255");
            ++n;
        }
        kal_fuzz::check(n == 320, "a record has 320 bytes");
    }

    kal::enc_reset_schedule();
    char text[330];
    for (std::size_t c = 0; c < cards.size(); ++c) {
        kal_fuzz::check(kal::enc_decode_record(&records[c * 330], text) == expected(cards[c]),
                        "card survives the codec");
    }
    kal::enc_close();
    kal::enc_use_portable_codec(false);
    return 0;
}
