// Fuzz target: arbitrary bytes as a card file, imported in one of the
// layouts and scopes, with a reference card file M_X.IND cut from the same
// input.
//
// Input: 2 bytes give the length of the M_X.IND part (mod what is left), 1
// byte of flags (bit 0: the installation directory is set; the other bits
// select the layout and scope, one of nine), then M_X.IND, then the card
// file.  Every import must succeed with no message and write a whole
// scrambled file, which is read back: one lor line per record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#ifdef _WIN32
#include "support/win_posix.h"  // setenv, mkdtemp and mkdir in their Windows form
#endif
#include "kal/format.h"

namespace {
constexpr std::size_t kHead = KAL_FIRST_RECORD_AT;
constexpr std::size_t kRecord = KAL_RECORD_SIZE;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    kal_fuzz::DeckInput input;
    if (!kal_fuzz::split_deck(data, size, input)) return 0;
    if (input.flags & 1) {
        setenv("KAL_INSTALL_DIR", input.install.c_str(), 1);
    } else {
        unsetenv("KAL_INSTALL_DIR");
    }
    const std::string &deck = input.deck;
    const std::string &reference = input.reference;

    const std::string target = kal_fuzz::path("out.enc");
    const std::string card_file = kal_fuzz::path("out.lor");
    kal_fuzz::take_messages();
    kal_fuzz::seed_random(input.flags);
    kal_fuzz::for_each_operation(input.flags >> 1, 9, [&](unsigned op) {
        static constexpr const char *kLayouts[] = {"-dav", "-lor", "-zun"};
        static constexpr const char *kScopes[] = {"-std", "-w", "-p"};
        int rc = kal_fuzz::imp(kScopes[op % 3], kLayouts[op / 3], "-de", deck, target);
        kal_fuzz::check_outcome(rc, "import");
        kal_fuzz::check(rc == 0, "import of any card file succeeds");
        const std::size_t written = kal_fuzz::file_size(target);
        kal_fuzz::check(written >= kHead && (written - kHead) % kRecord == 0, "whole records");
        rc = kal_fuzz::exp("-w", "-lor", "-ed", target, card_file);
        kal_fuzz::check_outcome(rc, "export of an imported file");
        kal_fuzz::check(rc == 0, "imported file opens");
        kal_fuzz::check(kal_fuzz::count_lines(kal_fuzz::read_text(card_file)) == (written - kHead) / kRecord,
                        "one line per record");
        kal_fuzz::remove_file(target);
    });
    unsetenv("KAL_INSTALL_DIR");
    kal_fuzz::remove_file(card_file);
    kal_fuzz::remove_file(deck);
    kal_fuzz::remove_file(reference);
    kal_fuzz::check_no_temporaries();
    return 0;
}
