// Fuzz target: arbitrary bytes as a scrambled project file, exported in every
// layout and scope and re-scrambled.  Inputs shorter than a head only reach
// the opening; seeds and -max_len well above 40,320 reach the records.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string source = kal_fuzz::path("in.enc");
    kal_fuzz::write_bytes(source, data, size);
    kal_fuzz::exercise_scrambled(source);
    kal_fuzz::remove_file(source);
    return 0;
}
