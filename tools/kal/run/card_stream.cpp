// The cards of a loaded file read again (see card_stream.h).
#include "run/card_stream.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "run/side_by_side.h"

namespace kal_tool {

TextLines::~TextLines() {
    if (file_ != nullptr) std::fclose(file_);
}

bool TextLines::open(const std::string &path, std::uint64_t offset) {
    file_ = std::fopen(path.c_str(), "rb");
#ifdef _WIN32
    const bool seeked = file_ != nullptr && (offset == 0 || _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET) == 0);
#else
    const bool seeked = file_ != nullptr && (offset == 0 || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0);
#endif
    if (!seeked) {
        failed_ = true;
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    buffer_.resize(std::size_t{1} << 16);
    offset_ = offset;
    return true;
}

bool TextLines::next(std::string_view &line) {
    if (file_ == nullptr || failed_) return false;
    carry_.clear();
    for (;;) {
        if (at_ == held_) {
            held_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
            at_ = 0;
            if (held_ == 0) {
                if (std::ferror(file_) != 0) {
                    failed_ = true;
                    error_ = errno != 0 ? errno : EIO;
                    return false;
                }
                if (carry_.empty()) return false;
                line = carry_;  // the last line, without a line end
                offset_ += carry_.size();
                return true;
            }
        }
        const char *from = buffer_.data() + at_;
        const auto *end = static_cast<const char *>(std::memchr(from, '\n', held_ - at_));
        if (end == nullptr) {
            carry_.append(from, held_ - at_);
            at_ = held_;
            continue;
        }
        const auto length = static_cast<std::size_t>(end - from);
        if (carry_.empty()) {
            line = std::string_view(from, length);
        } else {
            carry_.append(from, length);
            line = carry_;
        }
        at_ += length + 1;
        offset_ += line.size() + 1;
        return true;
    }
}

CardStream::CardStream(const CardSource &source, bool ahead, std::size_t first) : source_(source), at_(first) {
    if (source.hashes_only && source.kind == CardSourceKind::lines) {
        // From the line of the index at or before `first`, then line by line.
        const std::size_t step = first / kLineStep;
        const bool indexed = step < source.line_offsets.size();
        if ((!indexed && first > 0) || !lines_file_.open(source.path, indexed ? source.line_offsets[step] : 0)) {
            failed_ = true;
            std::snprintf(error_.message, sizeof error_.message, "Cannot read '%s': %s", source.name.c_str(),
                          std::strerror(lines_file_.error() != 0 ? lines_file_.error() : EIO));
            return;
        }
        std::string_view skipped;
        for (std::size_t k = step * kLineStep; k < first; ++k) {
            if (!lines_file_.next(skipped)) break;
        }
        return;
    }
    if (!source.hashes_only) return;
    reader_ = kal_reader_open(source.path.c_str(), nullptr, &error_);
    if (reader_ == nullptr || (first > 0 && kal_reader_seek(reader_, first, &error_) != KAL_OK)) {
        failed_ = true;
        return;
    }
    for (Batch &b : batches_) b.cards.resize(kBatch * KAL_CARD_SIZE);
    if (ahead && threads_allowed()) {
        try {
            thread_ = std::thread([this] { produce(); });
        } catch (const std::system_error &) {  // no thread to be had: the batches are read in turn
        }
    }
}

CardStream::~CardStream() {
    if (thread_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    kal_reader_close(reader_);
}

void CardStream::fill(Batch &batch) {
    batch.failed = kal_reader_cards(reader_, kBatch, batch.cards.data(), batch.lengths, &batch.got, &batch.error) !=
                   KAL_OK;
}

// The thread's work: each batch filled as soon as the caller has given the
// one before the last back, until the records end.
void CardStream::produce() {
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || filled_ < 2; });
        if (stop_) return;
        Batch &batch = batches_[fill_at_];
        lock.unlock();
        fill(batch);
        lock.lock();
        ++filled_;
        fill_at_ ^= 1;
        const bool done = batch.failed || batch.got < kBatch;
        lock.unlock();
        changed_.notify_all();
        if (done) return;
    }
}

bool CardStream::next_batch() {
    if (!thread_.joinable()) {
        batch_ = &batches_[0];
        fill(*batch_);
    } else {
        std::unique_lock<std::mutex> lock(mutex_);
        if (batch_ != nullptr) {  // the one given goes back to be filled
            --filled_;
            give_at_ ^= 1;
            changed_.notify_all();
        }
        changed_.wait(lock, [this] { return filled_ > 0; });
        batch_ = &batches_[give_at_];
    }
    record_ = 0;
    if (batch_->failed) {
        failed_ = true;
        error_ = batch_->error;
    }
    return batch_->got > 0;
}

bool CardStream::next(std::string_view &card) {
    if (source_.hashes_only && source_.kind == CardSourceKind::lines) {
        if (failed_ || !lines_file_.next(card)) {
            if (lines_file_.failed() && !failed_) {
                failed_ = true;
                std::snprintf(error_.message, sizeof error_.message, "Cannot read '%s': %s", source_.name.c_str(),
                              std::strerror(lines_file_.error()));
            }
            return false;
        }
        card = trimmed_card(card);
        return true;
    }
    if (!source_.hashes_only) {
        if (at_ >= source_.cards.size()) return false;
        card = source_.cards[at_++];
        return true;
    }
    while (line_ >= lines_.size()) {
        if (failed_ || ended_) return false;
        if (batch_ == nullptr || record_ >= batch_->got) {
            const bool last = batch_ != nullptr && batch_->got < kBatch;
            if (last || !next_batch()) {
                ended_ = true;
                return false;
            }
        }
        lines_.clear();
        line_ = 0;
        const std::size_t k = record_++;
        for_each_card_line(std::string_view(batch_->cards.data() + k * KAL_CARD_SIZE, batch_->lengths[k]),
                           [this](std::string_view line) { lines_.push_back(line); });
    }
    card = lines_[line_++];
    return true;
}

}  // namespace kal_tool
