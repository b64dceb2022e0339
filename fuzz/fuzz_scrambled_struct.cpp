// Structure-aware fuzz target: the first bytes choose the key material of a
// well-formed head, the rest are the cards of the file, encoded as the
// library encodes them, so that almost every input reaches the converters
// with records that decode to the fuzzed text.
//
// Input: 4 bytes seed the random source, 1 byte of flags, 2 bytes of
// parameters, then cards separated by newlines (or NULs).
//   flag 1: append a tail of (parameter 0 mod 320) stray bytes
//   flag 2: overwrite key block byte (parameter 1 * 31) with parameter 0,
//           which may put key material outside 32..127 (permutation slots
//           are left alone so that the file still opens)
//   the other six bits select the operation (see kScrambledOperations)
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "kal/format.h"
#include "scrambled/scrambled.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 7) return 0;
    const std::string source = kal_fuzz::path("in.enc");
    kal_fuzz::seed_random(data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24);
    const std::uint8_t flags = data[4], p0 = data[5], p1 = data[6];

    kal::enc_file file;
    kal_fuzz::check(kal::enc_create(file, kal_fuzz::settings(), source.c_str()) == 0, "head created");
    std::string card;
    for (std::size_t i = 7; i <= size; ++i) {
        if (i == size || data[i] == '\n' || data[i] == '\0') {
            if (i == size && card.empty()) break;
            if (card.size() > 320) card.resize(320);
            kal::enc_write_card(file, card.c_str(), card.size());
            card.clear();
        } else {
            card += static_cast<char>(data[i]);
        }
    }
    kal_fuzz::check(kal::enc_commit(file) == 0, "file committed");

    std::string bytes = kal_fuzz::read_text(source);
    if (flags & 3) {
        if (flags & 1) bytes.append(p0 % 320, static_cast<char>(p1));
        if (flags & 2) {
            const std::size_t at = (p1 * 31u) % 8000;
            if (at > 30 || at % 3 != 0 || at == 0) bytes[static_cast<std::size_t>(KAL_KEY_BLOCK_AT) + at] = static_cast<char>(p0);
        }
        kal_fuzz::write_text(source, bytes);
    }
    bool written = true;
    kal_fuzz::for_each_operation(flags >> 2, kal_fuzz::kScrambledOperations, [&](unsigned op) {
        // An operation onto the source replaces it; the next one needs it back.
        if (!written) kal_fuzz::write_text(source, bytes);
        written = op < 12;
        kal_fuzz::exercise_scrambled(source, bytes, op);
    });
    kal_fuzz::remove_file(source);
    return 0;
}
