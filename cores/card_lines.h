// Cards as lines of text, the form unpack writes and pack and edit read:
// one card a line, exactly its trimmed view, each line ended by LF.  Here
// are the checks of a line (what a card can hold), the streaming reader of
// lines, and the one rule that keeps a record's bytes when its card is
// unchanged at its position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kal_tool {

// Why a line cannot be a card, with the column (from 1) it concerns.
struct LineProblem {
    std::uint64_t line = 0;  // from 1
    std::size_t column = 0;  // from 1
    std::string why;
};

// The problem of one line (without its line end), or false when a card can
// hold it: at most 320 bytes, none below 32.
bool line_problem(const std::string &line, LineProblem &problem);

// "Line 3, column 12: a tab (byte 9): a card holds no byte below 32".
std::string problem_text(const LineProblem &problem);

// The lines of a stream, one at a time: a CR directly before an LF is part of
// the line end and dropped; a last line without a line end counts.  With a
// `longest`, a line longer than that is not read past it: next() gives its
// first `longest` + 1 bytes, cut() is true, and the reader stops there, so
// that a line that never ends (a device, a pipe fed forever) takes neither
// memory nor time.
class LineReader {
public:
    explicit LineReader(std::FILE *file, std::size_t longest = SIZE_MAX) : file_(file), longest_(longest) {}
    // The next line into `line`; false at the end, when reading failed
    // (failed() tells) and after a line that was cut.
    bool next(std::string &line);
    bool failed() const { return failed_; }
    bool cut() const { return cut_; }

private:
    std::FILE *file_;
    std::size_t longest_;
    std::string buffer_;
    std::size_t at_ = 0;
    bool end_ = false, failed_ = false, cut_ = false;
};

// True when `line` is the trimmed view (`card`, `length`) of a card: the
// record read at that position may then be written back as it was read.
inline bool same_card(const std::string &line, const char *card, std::size_t length) {
    return line.size() == length && line.compare(0, length, card, length) == 0;
}

}  // namespace kal_tool
