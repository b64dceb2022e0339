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
#include "kal/format.h"
#include "scrambled/enc_codec.h"
#include "scrambled/enc_head.h"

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
    const kal::kal_settings &settings = kal_fuzz::settings();
    kal_fuzz::seed_random(data[0] | data[1] << 8);
    // Cards end at a NUL (a C string ends there); inner and trailing
    // newlines stay part of a card, as they do for a line read from a card
    // file.  A card holds at most the 339 characters the encoder accepts.
    std::vector<std::string> cards(1);
    for (std::size_t i = 2; i < size; ++i) {
        if (data[i] == '\0' || cards.back().size() == 339) cards.emplace_back();
        if (data[i] != '\0') cards.back() += static_cast<char>(data[i]);
    }

    char key_block[KAL_KEY_BLOCK_SIZE];
    int perm[KAL_GROUP_SIZE];
    kal::enc_make_key_block(settings, key_block, perm);
    kal::enc_codec codec;
    kal::enc_codec_init(codec, key_block, perm, settings.key_text);
    // Both kernels of the codec must follow the same rules.
    if ((data[1] & 0x80) != 0) kal::enc_codec_use_kernel(codec, kal::enc_kernel::portable);
    std::string records(cards.size() * 330, '\0');
    for (std::size_t c = 0; c < cards.size(); ++c) {
        char *record = &records[c * 330];
        kal::enc_encode_line(codec, cards[c].c_str(), record);
        std::size_t n = 0;
        while (record[n] != '\0') {
            kal_fuzz::check(static_cast<unsigned char>(record[n]) >= 32, "record bytes are 32..255");
            ++n;
        }
        kal_fuzz::check(n == 320, "a record has 320 bytes");
    }

    kal::enc_codec_seek(codec, 0);
    char text[330];
    for (std::size_t c = 0; c < cards.size(); ++c) {
        kal_fuzz::check(kal::enc_decode_record(codec, &records[c * 330], text) == expected(cards[c]),
                        "card survives the codec");
    }
    return 0;
}
