// Cards as lines of text (see card_lines.h): the checks of a line and the
// streaming reader of lines.
#include "cores/card_lines.h"

#include <cstring>

namespace kal_tool {

namespace {

constexpr std::size_t kCardSize = 320;
constexpr std::size_t kReadChunk = 1 << 16;

// A byte below 32 in words.
std::string control_name(unsigned char c) {
    switch (c) {
    case 0: return "a NUL byte (byte 0)";
    case 9: return "a tab (byte 9)";
    case 13: return "a carriage return (byte 13)";
    case 12: return "a form feed (byte 12)";
    default: return "a control character (byte " + std::to_string(c) + ")";
    }
}

}  // namespace

bool line_problem(const std::string &line, LineProblem &problem) {
    // One pass without a branch per byte first: nearly every line is fine.
    const auto *bytes = reinterpret_cast<const unsigned char *>(line.data());
    const std::size_t n = line.size() < kCardSize ? line.size() : kCardSize;
    unsigned char low = 255;
    for (std::size_t i = 0; i < n; ++i) low = bytes[i] < low ? bytes[i] : low;
    if (low >= 32 && line.size() <= kCardSize) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 32) {
            problem.column = i + 1;
            problem.why = control_name(c) + ": a card holds no byte below 32";
            return true;
        }
    }
    if (line.size() > kCardSize) {
        problem.column = kCardSize + 1;
        problem.why = std::to_string(line.size()) + " characters: a card holds at most 320";
        return true;
    }
    return false;
}

std::string problem_text(const LineProblem &problem) {
    return "Line " + std::to_string(problem.line) + ", column " + std::to_string(problem.column) + ": " + problem.why;
}

bool LineReader::next(std::string &line) {
    line.clear();
    if (cut_) return false;
    for (;;) {
        const char *start = buffer_.data() + at_;
        const std::size_t held = buffer_.size() - at_;
        const void *lf = std::memchr(start, '\n', held);
        const std::size_t n = lf != nullptr ? static_cast<std::size_t>(static_cast<const char *>(lf) - start) : held;
        // A CR before the LF may still come: one byte past `longest` is
        // looked at before a line counts as too long.
        if (longest_ != SIZE_MAX && line.size() + n > longest_ + 1) {
            line.append(start, longest_ + 1 - line.size());
            cut_ = true;
            return true;
        }
        if (lf != nullptr) {
            line.append(start, n);
            at_ += n + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (longest_ != SIZE_MAX && line.size() > longest_) cut_ = true;
            return true;
        }
        line.append(start, held);
        buffer_.clear();
        at_ = 0;
        if (end_) {
            if (longest_ != SIZE_MAX && line.size() > longest_) cut_ = true;
            return !line.empty();
        }
        buffer_.resize(kReadChunk);
        const std::size_t got = std::fread(buffer_.data(), 1, kReadChunk, file_);
        buffer_.resize(got);
        if (got < kReadChunk) {
            end_ = true;
            if (std::ferror(file_) != 0) {
                failed_ = true;
                return false;
            }
        }
    }
}

}  // namespace kal_tool
