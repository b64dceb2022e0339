// Shared plumbing of the fuzz targets: a private scratch directory, the key
// setting, a message handler that counts what the library reports, and a
// check that aborts (so that libFuzzer keeps the input) when an invariant of
// a conversion does not hold.  The same sources are built both as libFuzzer
// targets and, with replay_main.cpp, as plain programs that replay a corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kal_fuzz {

// Abort with `what` when `ok` is false.
void check(bool ok, const char *what);

// Once per process: the scratch directory, KAL_KEY_FILE, the message handler.
// Returns the scratch directory (no trailing slash).
const std::string &workdir();

// A path inside the scratch directory.
std::string path(const char *name);

void write_bytes(const std::string &file, const std::uint8_t *data, std::size_t size);
void write_text(const std::string &file, const std::string &bytes);
std::string read_text(const std::string &file);
bool exists(const std::string &file);
void remove_file(const std::string &file);

// Messages reported since the last call of take_messages().
std::vector<std::string> take_messages();

// Every name in the scratch directory, sorted; used to prove that no
// temporary file outlives a call.
std::vector<std::string> entries();
// Fails when an entry looks like one of the library's temporary files.
void check_no_temporaries();

// Number of lines of a card file (a last line without newline counts).
std::size_t count_lines(const std::string &text);

// Result of one conversion call: 0 with no message, or -1 with exactly one.
void check_outcome(int rc, const char *call);

}  // namespace kal_fuzz

namespace kal_fuzz {

// Export the scrambled file `source` in every card layout under both scopes,
// re-scramble it to a new file in both selections and onto itself, and
// check each result against what the file's bytes allow: a file without a
// whole key block or with a bad permutation fails to open (and leaves no
// target), any other file converts with one line per record in the lor
// layout and a re-scrambled file that opens again.
void exercise_scrambled(const std::string &source);

}  // namespace kal_fuzz
