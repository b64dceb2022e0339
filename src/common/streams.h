// Buffered byte streams over the platform layer, shared by the scrambled-file
// layer and the card-file plumbing of both directions.
//
// in_stream reads a source as bytes through a large buffer: a file, or bytes
// the caller holds in memory.  For card files it drops a carriage return
// that directly precedes a line feed, as the host's text mode does, before
// any width is counted; every other byte, Ctrl-Z included, is an ordinary
// character.
//
// out_stream writes a target through a large buffer into a plat_target, or
// appends to a string the caller holds.  It remembers the first failed write
// and skips the rest, so that converters can write without testing each
// card and the closing step reports the failure once.
//
// Each stream belongs to one conversion and releases what it holds when it
// goes (a target it was writing is abandoned).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace kal {

struct in_stream {
    int fd = -1;             // the file, or -1
    const char *mem = nullptr;   // or the caller's bytes
    std::size_t mem_len = 0;
    std::size_t mem_pos = 0;     // next byte of mem to come into buf
    bool fold_crlf = false;  // card file: CR LF reads as LF
    char *buf = nullptr;     // kIn bytes, from plat_alloc
    std::size_t pos = 0;     // next unread byte
    std::size_t len = 0;     // bytes held
    bool carry_cr = false;   // a CR held back until the next byte is known
    bool at_end = false;     // the source reported its end (or an error)
    bool failed = false;     // a read of the source failed: it ended early
    bool held_nul = false;   // buf[0..len) holds a NUL byte (card files only)

    in_stream() = default;
    in_stream(const in_stream &) = delete;
    in_stream &operator=(const in_stream &) = delete;
    ~in_stream();
};

// Open `path` for reading; `card_file` turns on the CR LF folding.  -1 when
// the file cannot be opened (a directory, a null path) or no buffer can be had.
int in_open(in_stream &s, const char *path, bool card_file);
// Like in_open for a descriptor already open for reading (plat_open_regular),
// which the stream takes over; -1 when no buffer can be had, the descriptor
// then closed.
int in_attach(in_stream &s, int fd, bool card_file);
// Like in_open for the n bytes at `data`, which must stay as they are while
// the stream is open; -1 when no buffer can be had.
int in_open_memory(in_stream &s, const char *data, std::size_t n, bool card_file);
void in_close(in_stream &s);
bool in_is_open(const in_stream &s);
// Back to the first byte; 0 or -1.
int in_rewind(in_stream &s);
// Position at an absolute byte offset (binary streams only); 0 or -1.
int in_seek(in_stream &s, std::int64_t offset);
// True once a read of the source has failed (an I/O error, a share that
// went away): the stream then reads as ended where the failure came, and a
// caller that read to the end must take what it read as incomplete.  Only
// in_open and in_close clear it; a rewind or seek keeps it.
inline bool in_failed(const in_stream &s) { return s.failed; }
// Size of the underlying file (or bytes), -1 when unknown.
std::int64_t in_size(const in_stream &s);
// Read like fgets with the size `size`: bytes up to and including the next
// newline, at most size - 1 of them, then a NUL.  Returns the number of bytes
// read; 0 means the end of the stream (dst[0] is then NUL).  With `has_nul`
// given, it is set when those bytes may hold a NUL byte (a card file's line
// then ends, as a string, before the count): false means they hold none.
std::size_t in_gets(in_stream &s, char *dst, std::size_t size, bool *has_nul = nullptr);
// Read up to n bytes; returns how many arrived (fewer only at the end).
std::size_t in_read(in_stream &s, char *dst, std::size_t n);
// Read at least one and up to n bytes, waiting only when none is held: what
// the buffer holds, or else what one read of the file gives.  0 at the end.
std::size_t in_read_some(in_stream &s, char *dst, std::size_t n);
// The next n bytes (n at most 128 KiB) where the buffer holds them, without
// consuming them; null when fewer remain.  Binary streams only.  The bytes
// stay valid until the next operation on the stream.
const char *in_view_refill(in_stream &s, std::size_t n);
inline const char *in_view(in_stream &s, std::size_t n) {
    return n <= s.len - s.pos ? s.buf + s.pos : in_view_refill(s, n);
}
// Consume n bytes that in_view has shown.
inline void in_skip(in_stream &s, std::size_t n) { s.pos += n; }

struct out_stream {
    plat_target target;
    std::string *memory = nullptr;  // or the caller's string, appended to
    std::size_t memory_start = 0;   // its length before this stream
    char *buf = nullptr;  // kOut bytes, from plat_alloc (files only)
    std::size_t len = 0;  // bytes waiting in buf
    std::size_t cap = 0;  // the size of buf, 0 without one
    std::int64_t written = 0;  // bytes handed to the system
    bool failed = false;  // a write has failed; later ones are skipped
    bool open = false;

    out_stream() = default;
    out_stream(const out_stream &) = delete;
    out_stream &operator=(const out_stream &) = delete;
    ~out_stream();
};

// Prepare the target `path`; -1 when it cannot be created (see
// plat_target_open) or no buffer can be had.  With `sync` false the commit
// does not wait for the disk (kal_settings::sync).
int out_open(out_stream &s, const char *path, bool sync = true);
// Append to `into` instead, which must outlive the stream: committing keeps
// what was appended, abandoning takes it off again.  Never fails.
int out_open_memory(out_stream &s, std::string &into);
bool out_is_open(const out_stream &s);
// Queue n bytes; 0, or -1 once any write of this stream has failed.
int out_put(out_stream &s, const char *data, std::size_t n);
// Room for the next n bytes (n at most 1 MiB), counted as queued at once:
// the caller fills all n before the stream's next operation.  Null once any
// write of this stream has failed.
char *out_claim_refill(out_stream &s, std::size_t n);
inline char *out_claim(out_stream &s, std::size_t n) {
    if (s.len + n <= s.cap && !s.failed) {
        char *at = s.buf + s.len;
        s.len += n;
        return at;
    }
    return out_claim_refill(s, n);
}
// Give back the last n bytes of the latest claim, unwritten.
void out_unclaim_memory(out_stream &s, std::size_t n);
inline void out_unclaim(out_stream &s, std::size_t n) {
    if (s.memory == nullptr) {
        s.len -= n;
    } else {
        out_unclaim_memory(s, n);
    }
}
// Hand the queued bytes to the system; 0 or -1 (also for an earlier failure).
int out_flush(out_stream &s);
// Flush, close and put the result in place; 0 or -1 when anything failed, in
// which case the target is left as it was.
int out_commit(out_stream &s);
// Close and discard; the target is left as it was.
void out_abort(out_stream &s);

}  // namespace kal
