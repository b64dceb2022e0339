// The streaming reader and writer of include/kal/deck.h: a scrambled file
// decoded one record at a time, and a new one written one record at a time,
// so that a command can handle a file of any size in constant memory.  They
// use the codec, the streams and the target sequence of the deck functions,
// and report through the same kind of call (deck_call.h).
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "deck/deck_call.h"
#include "deck/deck_store.h"
#include "kal/deck.h"
#include "kal/format.h"
#include "scrambled/enc_codec.h"
#include "scrambled/scrambled.h"
#include "rules/reasons.h"

// A reader: the file's stream, its head and the codec set to the next
// record, the record last decoded (raw and as a card), and at the end the
// cut-off record.  Made with new: the head's 40 KiB never sit on a stack.
struct kal_card_reader {
    char head[KAL_HEAD_SIZE];
    std::string key_text;  // outlives both codecs
    std::string path;
    kal::in_stream in;
    kal::enc_codec codec;  // at the next record
    kal::enc_codec check;  // seeked to a record to encode its card again
    bool check_ready = false;
    char raw[kal::kRecord];
    char card[kal::kRecord + 1];
    std::size_t length = 0;
    std::uint64_t next = 0;    // records decoded so far
    std::int64_t size = -1;    // the file's size, -1 for a pipe
    std::int64_t total = 0;    // bytes read so far
    bool have_record = false;  // raw and card hold record next - 1
    bool at_end = false;
    std::string tail;
};

// A writer: the file being written (its stream, key block and codec) and
// how many records it holds.
struct kal_card_writer {
    std::string key_text;  // outlives the codec
    std::string path;
    kal::enc_file file;
    std::uint64_t next = 0;    // records appended so far
    bool failed = false;       // a write failed: only an abort remains
    bool codec_behind = false; // a raw record was appended: the codec must seek
    bool tail_written = false; // nothing may follow the cut-off record
};

namespace kal {

namespace {

// The codec of a key block that holds a valid permutation, for `key_text`.
void start_codec(enc_codec &codec, const char *key_block, const std::string &key_text) {
    int perm[kGroup];
    kal_read_permutation(reinterpret_cast<const unsigned char *>(key_block), perm);
    enc_codec_init(codec, key_block, perm, key_text);
}

// -1 after "Cannot write file" once the writer's stream has failed.
int check_written(deck_call &call, kal_card_writer &w) {
    if (!w.file.out.failed) return 0;
    w.failed = true;
    r_write(call.ctx, w.file.out);
    m_report(call.ctx, msg::cannot_write, w.path.c_str());
    return -1;
}

// The checks every append makes first.
int check_append(deck_call &call, const kal_card_writer *w) {
    if (w == nullptr) return refuse(call, "no writer");
    if (w->failed) {
        m_report(call.ctx, msg::cannot_write, w->path.c_str());
        return -1;
    }
    if (w->tail_written) return refuse(call, "nothing follows the cut-off record");
    return 0;
}

// Decode the next record of `r` into its card: 1, 0 at the end of the
// records (the cut-off record then kept as the tail), or -1 after "Cannot
// open file" when the file cannot be read to its end.
int read_record(deck_call &call, kal_card_reader &r) {
    r.have_record = false;
    if (r.at_end) return 0;
    const std::size_t n = in_read(r.in, r.raw, kRecord);
    r.total += static_cast<std::int64_t>(n);
    if (n < kRecord) {
        // A read that failed ends the records early, also in a pipe; so
        // does a file that shrank while it was read, which the size tells.
        if (in_failed(r.in) || (r.size >= 0 && r.total != r.size)) {
            r_read(call.ctx, r.in);
            m_report(call.ctx, msg::cannot_open, r.path.c_str());
            return -1;
        }
        r.tail.assign(r.raw, n);
        r.at_end = true;
        in_close(r.in);
        return 0;
    }
    r.length = enc_decode_full(r.codec, r.raw, r.card);
    ++r.next;
    r.have_record = true;
    return 1;
}

}  // namespace

}  // namespace kal

using kal::deck_call;

extern "C" {

KAL_API kal_card_reader *kal_reader_open(const char *path, const kal_options *options, kal_error *error) {
    deck_call call(error);
    std::unique_ptr<kal_card_reader> r;
    call.run([&] {
        if (path == nullptr) return kal::refuse(call, "no path");
        auto made = std::make_unique<kal_card_reader>();
        if (kal::load_key_text(call, options) != 0) return -1;
        made->key_text = call.ctx.settings.key_text;
        made->path = path;
        int perm[kal::kGroup];
        const bool opened = kal::in_open(made->in, path, false) == 0;
        const int open_errno = opened ? 0 : errno != 0 ? errno : ENOENT;
        const std::size_t got = opened ? kal::in_read(made->in, made->head, KAL_HEAD_SIZE) : 0;
        if (!opened || got != KAL_HEAD_SIZE ||
            !kal_read_permutation(reinterpret_cast<const unsigned char *>(made->head + KAL_KEY_BLOCK_AT), perm)) {
            kal::r_scrambled_stream(call.ctx, open_errno, made->in, got);
            kal::m_report(call.ctx, kal::msg::cannot_open, path);
            return -1;
        }
        made->size = kal::in_size(made->in);
        made->total = KAL_HEAD_SIZE;
        kal::start_codec(made->codec, made->head + KAL_KEY_BLOCK_AT, made->key_text);
        r = std::move(made);
        return 0;
    });
    return r.release();
}

KAL_API const unsigned char *kal_reader_head(const kal_card_reader *reader) {
    return reader != nullptr ? reinterpret_cast<const unsigned char *>(reader->head) : nullptr;
}

KAL_API int kal_reader_next(kal_card_reader *reader, const char **card, size_t *length, kal_error *error) {
    deck_call call(error);
    int got = 0;
    const int rc = call.run([&] {
        if (reader == nullptr) return kal::refuse(call, "no reader");
        got = kal::read_record(call, *reader);
        return got < 0 ? -1 : 0;
    });
    if (rc != KAL_OK) return -1;
    if (got == 1) {
        if (card != nullptr) *card = reader->card;
        if (length != nullptr) *length = reader->length;
    }
    return got;
}

KAL_API int kal_reader_cards(kal_card_reader *reader, size_t count, char *cards, size_t *lengths, size_t *got,
                             kal_error *error) {
    deck_call call(error);
    if (got != nullptr) *got = 0;
    return call.run([&] {
        if (reader == nullptr) return kal::refuse(call, "no reader");
        if (got == nullptr) return kal::refuse(call, "nowhere to say how many cards");
        if (cards == nullptr && count > 0) return kal::refuse(call, "no buffer for the cards");
        for (std::size_t i = 0; i < count; ++i) {
            const int one = kal::read_record(call, *reader);
            if (one < 0) return -1;
            if (one == 0) break;
            std::memcpy(cards + i * kal::kRecord, reader->card, kal::kRecord);
            if (lengths != nullptr) lengths[i] = reader->length;
            *got = i + 1;
        }
        return 0;
    });
}

KAL_API int kal_reader_seek(kal_card_reader *reader, size_t index, kal_error *error) {
    deck_call call(error);
    return call.run([&] {
        if (reader == nullptr) return kal::refuse(call, "no reader");
        kal_card_reader &r = *reader;
        if (r.size < 0) return kal::refuse(call, "a file that cannot be seeked (a pipe)");
        const std::uint64_t records = static_cast<std::uint64_t>(r.size - KAL_HEAD_SIZE) / kal::kRecord;
        const std::uint64_t at = index < records ? index : records;
        const std::int64_t offset = KAL_HEAD_SIZE + static_cast<std::int64_t>(at * kal::kRecord);
        // A reader at its end has closed its file.
        if ((!kal::in_is_open(r.in) && kal::in_open(r.in, r.path.c_str(), false) != 0) ||
            kal::in_seek(r.in, offset) != 0) {
            kal::in_close(r.in);  // the next record cannot be read either
            r.at_end = false;
            r.have_record = false;
            r.total = -1;
            kal::m_report(call.ctx, kal::msg::cannot_open, r.path.c_str());
            return -1;
        }
        r.total = offset;
        r.next = at;
        r.at_end = false;
        r.have_record = false;
        r.tail.clear();
        kal::enc_codec_seek(r.codec, at);
        return 0;
    });
}

KAL_API const char *kal_reader_record(const kal_card_reader *reader) {
    return reader != nullptr && reader->have_record ? reader->raw : nullptr;
}

KAL_API int kal_reader_encoded(kal_card_reader *reader) {
    if (reader == nullptr || !reader->have_record) return 0;
    kal_card_reader &r = *reader;
    if (!r.check_ready) {
        kal::start_codec(r.check, r.head + KAL_KEY_BLOCK_AT, r.key_text);
        r.check_ready = true;
    }
    kal::enc_codec_seek(r.check, r.next - 1);
    char record[kal::kRecord + 1];
    kal::enc_encode_card(r.check, r.card, kal::kRecord, record);
    return std::memcmp(record, r.raw, kal::kRecord) == 0 ? 1 : 0;
}

KAL_API const char *kal_reader_tail(const kal_card_reader *reader, size_t *size) {
    if (reader == nullptr || !reader->at_end) return nullptr;
    if (size != nullptr) *size = reader->tail.size();
    return reader->tail.data();
}

KAL_API void kal_reader_close(kal_card_reader *reader) { delete reader; }

KAL_API kal_card_writer *kal_writer_create(const char *path, const unsigned char *head, const kal_options *options,
                                           kal_error *error) {
    deck_call call(error);
    std::unique_ptr<kal_card_writer> w;
    call.run([&] {
        call.load_sync();
        if (path == nullptr) return kal::refuse(call, "no path");
        int perm[kal::kGroup];
        if (head != nullptr && !kal_read_permutation(head + KAL_KEY_BLOCK_AT, perm))
            return kal::refuse(call, "the head: its permutation slots do not hold each of 0..9 once");
        auto made = std::make_unique<kal_card_writer>();
        if (kal::load_key_text(call, options) != 0) return -1;
        made->key_text = call.ctx.settings.key_text;
        made->path = path;
        kal::enc_file &f = made->file;
        if (kal::enc_reserve_key_block(f) != 0) {
            kal::m_report(call.ctx, kal::msg::out_of_memory);
            return -1;
        }
        if (kal::out_open(f.out, path, call.ctx.settings.sync) != 0) {
            kal::r_target(call.ctx, path, f.out);
            kal::m_report(call.ctx, kal::msg::cannot_create, path);
            return -1;
        }
        if (head != nullptr) {
            // The head goes to the system first, as a new file's does, so
            // that its failure is a failure to create the file.
            std::memcpy(f.key_block, head + KAL_KEY_BLOCK_AT, kal::kKeyBlock);
            if (kal::out_put(f.out, reinterpret_cast<const char *>(head), KAL_HEAD_SIZE) != 0 ||
                kal::out_flush(f.out) != 0) {
                kal::r_write(call.ctx, f.out);
                kal::m_report(call.ctx, kal::msg::cannot_create, path);
                return -1;  // the target goes with the writer
            }
        } else {
            call.use_options(options);
            call.ctx.settings.key_text = made->key_text;
            if (kal::enc_begin_write(f, call.ctx.settings) != 0) {
                kal::r_created(call.ctx, path, f);
                kal::m_report(call.ctx, kal::msg::cannot_create, path);
                return -1;
            }
            if (call.check_random() != 0) return -1;
        }
        // The codec follows the writer's own key text, which outlives it.
        kal::start_codec(f.codec, f.key_block, made->key_text);
        w = std::move(made);
        return 0;
    });
    return w.release();
}

KAL_API int kal_writer_card(kal_card_writer *writer, const char *card, size_t length, kal_error *error) {
    deck_call call(error);
    return call.run([&] {
        if (kal::check_append(call, writer) != 0) return -1;
        if (kal::deck_check_card(call.ctx, card, length) != 0) return -1;
        // The encoder pads the card with blanks to 320, as a deck's card is
        // padded; a checked card holds no newline for it to drop.
        if (writer->codec_behind) kal::enc_codec_seek(writer->file.codec, writer->next);
        writer->codec_behind = false;
        kal::enc_write_card(writer->file, length > 0 ? card : "", length);
        ++writer->next;
        return kal::check_written(call, *writer);
    });
}

KAL_API int kal_writer_record(kal_card_writer *writer, const char *record, kal_error *error) {
    deck_call call(error);
    return call.run([&] {
        if (kal::check_append(call, writer) != 0) return -1;
        if (record == nullptr) return kal::refuse(call, "no record");
        kal::enc_write_record(writer->file, record);
        ++writer->next;
        writer->codec_behind = true;
        return kal::check_written(call, *writer);
    });
}

KAL_API int kal_writer_tail(kal_card_writer *writer, const char *bytes, size_t size, kal_error *error) {
    deck_call call(error);
    return call.run([&] {
        if (kal::check_append(call, writer) != 0) return -1;
        if (size >= kal::kRecord) {
            return kal::refuse(call, ("a cut-off record of " + std::to_string(size) + " bytes, at most 319").c_str());
        }
        if (bytes == nullptr && size > 0) return kal::refuse(call, "no bytes");
        if (size > 0) kal::out_put(writer->file.out, bytes, size);
        writer->tail_written = true;
        return kal::check_written(call, *writer);
    });
}

KAL_API int kal_writer_commit(kal_card_writer *writer, kal_error *error) {
    deck_call call(error);
    const std::unique_ptr<kal_card_writer> w(writer);
    return call.run([&] {
        if (w == nullptr) return kal::refuse(call, "no writer");
        if (w->failed || kal::enc_commit(w->file) != 0) {
            // enc_commit, or the writer's release, leaves the target as it was.
            kal::m_reason(call.ctx, w->failed ? w->file.out.error : w->file.create_errno);
            kal::m_report(call.ctx, kal::msg::cannot_write, w->path.c_str());
            return -1;
        }
        return 0;
    });
}

KAL_API void kal_writer_abort(kal_card_writer *writer) { delete writer; }

}  // extern "C"
