// Fuzz target: arbitrary bytes as a scrambled project file, exported in one
// of the card layouts and scopes or re-scrambled.  Input: 1 selector byte
// (the operation, see kScrambledOperations), then the file.  Files shorter
// than a head only reach the opening; seeds and -max_len well above 40,320
// reach the records.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const std::string source = kal_fuzz::path("in.enc");
    kal_fuzz::seed_random(data[0]);
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    bool written = false;
    kal_fuzz::for_each_operation(data[0], kal_fuzz::kScrambledOperations, [&](unsigned op) {
        // An operation onto the source replaces it; the next one needs it back.
        if (!written) kal_fuzz::write_text(source, bytes);
        written = op < 12;
        kal_fuzz::exercise_scrambled(source, bytes, op);
    });
    kal_fuzz::remove_file(source);
    return 0;
}
