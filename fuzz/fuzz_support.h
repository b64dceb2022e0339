// Shared plumbing of the fuzz targets: a private scratch directory, the key
// setting, a message handler that counts what the library reports, and a
// check that aborts (so that libFuzzer keeps the input) when an invariant of
// a conversion does not hold.  The same sources are built both as libFuzzer
// targets and, with replay_main.cpp, as plain programs that replay a corpus.
//
// Each input of a file target runs one operation (a layout and scope, or a
// re-scrambling), chosen by a selector in the input: one conversion per
// execution keeps a fuzzing run fast, and lets libFuzzer tie what it finds
// to the operation that found it.  A replay runs every input through every
// operation instead, so the few seeds still cover the whole table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interface/calls.h"
#include "kal/deck.h"

namespace kal_fuzz {

// Set by the replay program: every input runs every operation.
extern bool every_operation;

// The operations an input with `selector` runs: just selector % count
// while fuzzing, 0..count-1 in a replay.
template <typename Fn>
void for_each_operation(unsigned selector, unsigned count, Fn &&run) {
    if (!every_operation) {
        run(selector % count);
        return;
    }
    for (unsigned op = 0; op < count; ++op) run(op);
}

// The library's random source and clock while fuzzing (the settings of
// every call the targets make): a fast generator in place of the C runtime's
// rand and a clock that does not move, both set from the seed, so that an
// input always draws the same key material and a new file's 40,320 bytes of
// it cost little.
void seed_random(std::uint32_t seed);

// The options of every conversion call of the targets: that random source
// and clock, every other setting from the environment (workdir()).
const kal::kal_call_options &options();
// The settings of a conversion, for the targets that use the scrambled layer
// directly: the key text of KAL_KEY_FILE, that random source and clock.
const kal::kal_settings &settings();
// The same random source and clock as the settings of a deck (kal_deck_new,
// kal_deck_read, the card reader and writer).
kal_options deck_options();
// kal_imp and kal_exp with options().
int imp(const char *flag1, const char *flag2, const char *flag3, const std::string &source,
        const std::string &target);
int exp(const char *flag1, const char *flag2, const char *flag3, const std::string &source,
        const std::string &target);

// Abort with `what` when `ok` is false.
void check(bool ok, const char *what);

// Once per process: the scratch directory, KAL_KEY_FILE, the message handler.
// Returns the scratch directory (no trailing slash).
const std::string &workdir();

// A path inside the scratch directory.
std::string path(const char *name);

void write_bytes(const std::string &file, const std::uint8_t *data, std::size_t size);

// The input of the card-file targets (import, lint): two bytes that give
// the length of a reference file (taken modulo what the input holds), a
// flag byte, the reference file's bytes, then the card file's.  split_deck
// writes the reference file as M_X.IND of a folder `install` in the scratch
// directory and the card file as `deck`; false for an input too short to
// hold the three leading bytes.
struct DeckInput {
    std::uint8_t flags = 0;
    std::string install;     // the folder of M_X.IND
    std::string reference;   // M_X.IND's path
    std::string reference_bytes;
    std::string deck;        // the card file's path
    const std::uint8_t *deck_bytes = nullptr;
    std::size_t deck_size = 0;
};
bool split_deck(const std::uint8_t *data, std::size_t size, DeckInput &input);
void write_text(const std::string &file, const std::string &bytes);
std::string read_text(const std::string &file);
bool exists(const std::string &file);
std::size_t file_size(const std::string &file);
void remove_file(const std::string &file);

// Messages reported since the last call of take_messages().
std::vector<std::string> take_messages();

// Every name in the scratch directory, sorted; used to prove that no
// temporary file outlives a call.
std::vector<std::string> entries();
// Fails when an entry looks like one of the library's temporary files (any
// name starting with a dot).
void check_no_temporaries();

// Number of lines of a card file (a last line without newline counts).
std::size_t count_lines(const std::string &text);

// Result of one conversion call: 0 with no message, or -1 with exactly one.
void check_outcome(int rc, const char *call);

}  // namespace kal_fuzz

namespace kal_fuzz {

// Operations on a scrambled file: the five card layouts under "-std" and
// "-w" (0..9), re-scrambling to a new file with "-zun" and "-vek" (10, 11),
// and re-scrambling onto the source itself with each (12, 13).
inline constexpr unsigned kScrambledOperations = 14;

// Run operation `op` on the scrambled file `source`, whose bytes are
// `bytes`, and check its result against what those bytes allow: a file
// without a whole key block or with a bad permutation fails to open (and
// leaves no target, or its source as it was), any other file converts, with
// one line per record in the lor layout under "-w", and re-scrambles to a
// file that opens again with the ZP head and one line per record.  The
// source may be replaced (operations 12 and 13).
void exercise_scrambled(const std::string &source, const std::string &bytes, unsigned op);

}  // namespace kal_fuzz
