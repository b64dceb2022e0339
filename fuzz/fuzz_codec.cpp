// Fuzz target: the record codec.  Arbitrary text, one card per line, is
// encoded into a new scrambled file under key material chosen by the first
// bytes (the top bit of the second picks the portable kernels), read back
// and decoded.  Each card must come back as the codec's rules say: its first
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

std::uint32_t lcg_state = 1;
int lcg() {
    lcg_state = lcg_state * 1103515245u + 12345u;
    return static_cast<int>((lcg_state >> 16) & 0x7fff);
}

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
    lcg_state = data[0] | data[1] << 8;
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

    const std::string file = kal_fuzz::path("codec.enc");
    std::string key_path;
    kal_fuzz::check(kal::enc_load_key_text(key_path) == 0, "key text loads");
    kal::enc_set_random(lcg);
    kal_fuzz::check(kal::enc_create(file.c_str()) == 0, "head created");
    char record[330];
    for (const std::string &card : cards) {
        kal::enc_encode_line(card.c_str(), record, sizeof record);
        std::size_t n = 0;
        while (record[n] != '\0') {
            kal_fuzz::check(static_cast<unsigned char>(record[n]) >= 32, "record bytes are 32..255");
            ++n;
        }
        kal_fuzz::check(n == 320, "a record has 320 bytes");
        kal_fuzz::check(kal::enc_write_string(record) == 0, "record written");
    }
    kal_fuzz::check(kal::enc_commit() == 0, "file committed");
    kal::enc_set_random(nullptr);

    kal_fuzz::check(kal::enc_open_read(file.c_str()) == 0, "written file opens");
    char raw[330], text[330];
    for (const std::string &card : cards) {
        kal_fuzz::check(kal::enc_read_record(raw) == 0, "one record per card");
        kal_fuzz::check(kal::enc_decode_record(raw, text) == expected(card), "card survives the codec");
    }
    kal_fuzz::check(kal::enc_read_record(raw) != 0, "no record beyond the cards");
    kal::enc_close();
    kal::enc_use_portable_codec(false);
    kal_fuzz::remove_file(file);
    return 0;
}
