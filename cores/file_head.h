// What the tool reads of a scrambled project file without the library: the
// file's size, the creation-time block, the key block with its permutation
// slots and the raw bytes of the records.  Decoding the cards stays with the
// library; this file only looks at bytes (with the C library's file reading
// alone, so that the web page reads its in-memory files through it too).  The layout is the
// one described in docs/format.md, with its numbers in kal/format.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kal/format.h"

namespace kal_tool {

// One finding of the structural checks, in words fit for a user.
struct Fault {
    std::string what;
};

// Everything the tool learns from the bytes of one file.
struct FileHead {
    std::uint64_t size = 0;            // bytes in the file
    std::uint64_t records = 0;         // whole records after the key block
    std::uint64_t tail = 0;            // bytes after the last whole record (ignored by readers)
    bool complete_head = false;        // filler, time block and key block all present
    std::optional<std::int64_t> created;  // creation time in seconds since 1970, if readable
    bool key_block_printable = false;  // every key block byte is 32..127
    bool permutation_valid = false;    // the ten slots hold 0..9 once each
    std::vector<int> permutation;      // the ten slots less 32 (empty without a key block)
    std::vector<Fault> faults;         // structural faults, in file order
};

// Read the file head and scan the records of `path`.  Returns nothing when
// the file cannot be opened or read (`error` then says why).
std::optional<FileHead> read_file_head(const std::string &path, std::string &error);

// What the decoded cards of a file show beyond its head, taken one card at
// a time so that a file of any size is checked without holding its cards:
// records the library did not deliver, records that decode to control
// characters (a wrong key text or a damaged record), a misplaced title and
// the markers of an unresolved merge.  add() each card in order (as
// decoded, or its trimmed view), then findings().
class DecodedTally {
public:
    void add(std::string_view card);
    std::vector<std::string> findings(const FileHead &head) const;

private:
    std::uint64_t cards_ = 0, control_ = 0, first_control_ = 0, markers_ = 0, first_marker_ = 0;
    std::vector<std::string> opening_;  // the first cards, trimmed
};

// The creation time held by a 320-byte creation-time block, or nothing when
// its digit slots do not hold a decimal time.
std::optional<std::int64_t> read_creation_time(const unsigned char *block);

// "2026-12-22 15:04:05 UTC" for a time in seconds since 1970.
std::string format_utc(std::int64_t seconds, bool iso);

}  // namespace kal_tool
