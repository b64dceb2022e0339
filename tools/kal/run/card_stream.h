// The cards of a loaded file read again, from the first, in order: for a
// command that kept only their hashes (CardSourceOptions::hashes_only) and
// needs the texts of some of them, or of all of them to check that cards
// with equal hashes are equal.  A scrambled file's cards are decoded again
// by the library's card reader in batches, with `ahead` on a thread of its
// own a batch ahead of the caller where a thread can be had (one after the
// other where it cannot: it costs time, never the run); any other file's
// cards are those it was loaded with.  The memory is two batches, whatever
// the file's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kal/deck.h"
#include "run/card_source.h"

namespace kal_tool {

// The lines of a text file, a piece at a time: each without its line end,
// untrimmed, cut as a file of lines is loaded (a last line without a line
// end is a line; nothing after the last line end is none).
class TextLines {
public:
    TextLines() = default;
    ~TextLines();
    TextLines(const TextLines &) = delete;
    TextLines &operator=(const TextLines &) = delete;

    // From byte `offset`, the start of a line; false with error() set when
    // the file cannot be opened or seeked.
    bool open(const std::string &path, std::uint64_t offset);
    // The next line, valid until the next call; false at the end, or when a
    // read fails (failed(), error()).
    bool next(std::string_view &line);
    // The byte offset of the next line.
    std::uint64_t offset() const { return offset_; }
    bool failed() const { return failed_; }
    int error() const { return error_; }

private:
    std::FILE *file_ = nullptr;
    std::vector<char> buffer_;
    std::size_t at_ = 0, held_ = 0;
    std::string carry_;  // a line that runs past the buffer
    std::uint64_t offset_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

class CardStream {
public:
    // From card `first`: of a scrambled file or a file of lines only when
    // CardSource::from_any_card.
    CardStream(const CardSource &source, bool ahead, std::size_t first = 0);
    ~CardStream();
    CardStream(const CardStream &) = delete;
    CardStream &operator=(const CardStream &) = delete;

    // The next card's trimmed view, valid until the next call; false after
    // the last card, or when the file can no longer be read (failed()).
    bool next(std::string_view &card);
    // The file could not be opened or read to its end again: error() says
    // why, in the library's words.
    bool failed() const { return failed_; }
    const kal_error &error() const { return error_; }

private:
    static constexpr std::size_t kBatch = 4096;
    struct Batch {
        std::vector<char> cards;  // kBatch cards of KAL_CARD_SIZE
        std::size_t lengths[kBatch] = {};
        std::size_t got = 0;
        bool failed = false;
        kal_error error{};
    };
    void fill(Batch &batch);
    bool next_batch();
    void produce();

    const CardSource &source_;
    std::size_t at_ = 0;  // the next card of a file not read again
    kal_card_reader *reader_ = nullptr;
    TextLines lines_file_;  // a file of lines read again
    bool failed_ = false, ended_ = false;
    kal_error error_{};
    // The cards of the record being given, in its batch.
    std::vector<std::string_view> lines_;
    std::size_t line_ = 0;
    Batch *batch_ = nullptr;  // the batch being given
    std::size_t record_ = 0;  // its next record

    Batch batches_[2];
    // With a thread: batches filled and not yet given back (the one being
    // given included), the next to fill and the next to give.
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int filled_ = 0, fill_at_ = 0, give_at_ = 0;
    bool stop_ = false;
};

}  // namespace kal_tool
