// Buffered byte streams over files and memory (see streams.h).
#include "common/streams.h"

#include <algorithm>
#include <cstring>

namespace kal {

namespace {
// The read buffer stays small enough to sit in a core's cache while records
// are copied out of it; the write buffer is large, since every write of a
// scrambled file costs a system call and its share of page-cache work.
//
// Fuzzing builds define KAL_SMALL_STREAM_BUFFERS: inputs of a few records
// then cross buffer boundaries (a CR held back, a record split between two
// reads, a write buffer filling up), and a call allocates little, which
// under the address sanitizer is most of what a short conversion costs.
#ifdef KAL_SMALL_STREAM_BUFFERS
constexpr std::size_t kIn = 1 << 12;
constexpr std::size_t kOut = 1 << 12;
#else
constexpr std::size_t kIn = 1 << 17;   // read buffer
constexpr std::size_t kOut = 1 << 20;  // write buffer
#endif

bool source_open(const in_stream &s) { return s.fd >= 0 || s.mem != nullptr; }

// Read up to n bytes of the source into dst: the count, 0 at its end, -1 on
// an error.
long long source_read(in_stream &s, char *dst, std::size_t n) {
    if (s.mem == nullptr) return plat_read(s.fd, dst, n);
    const std::size_t take = std::min(n, s.mem_len - s.mem_pos);
    std::memcpy(dst, s.mem + s.mem_pos, take);
    s.mem_pos += take;
    return static_cast<long long>(take);
}

// Refill an empty buffer.  With CR LF folding, a CR at the end of a chunk is
// held back until the next chunk shows whether an LF follows it.
void refill_once(in_stream &s) {
    s.pos = 0;
    s.len = 0;
    if (s.at_end) return;
    std::size_t have = 0;
    if (s.carry_cr) {
        s.buf[0] = '\r';
        have = 1;
        s.carry_cr = false;
    }
    long long n = source_read(s, s.buf + have, kIn - have);
    if (n <= 0) {
        s.at_end = true;
        s.failed = s.failed || n < 0;
        s.len = have;
        return;
    }
    std::size_t len = have + static_cast<std::size_t>(n);
    if (s.fold_crlf) {
        char *p = static_cast<char *>(std::memchr(s.buf, '\r', len));
        if (p != nullptr) {
            char *out = p;
            for (char *in = p; in < s.buf + len; ++in) {
                if (*in == '\r' && in + 1 < s.buf + len && in[1] == '\n') continue;
                *out++ = *in;
            }
            len = static_cast<std::size_t>(out - s.buf);
        }
        if (len > 0 && s.buf[len - 1] == '\r') {
            s.carry_cr = true;
            --len;
        }
        // One scan a chunk spares the line reader a length scan a line.
        s.held_nul = std::memchr(s.buf, '\0', len) != nullptr;
    }
    s.len = len;
}

// Refill until a byte is held or the end is reached (a chunk holding only a
// held-back CR yields nothing yet).
void refill(in_stream &s) {
    do refill_once(s);
    while (s.len == 0 && !s.at_end);
}
}  // namespace

int in_open(in_stream &s, const char *path, bool card_file) {
    in_close(s);
    int fd = plat_open_read(path);
    if (fd < 0) return -1;
    return in_attach(s, fd, card_file);
}

int in_attach(in_stream &s, int fd, bool card_file) {
    in_close(s);
    char *buf = static_cast<char *>(plat_alloc(kIn));
    if (buf == nullptr) {
        plat_close(fd);
        return -1;
    }
    s.fd = fd;
    s.buf = buf;
    s.fold_crlf = card_file;
    return 0;
}

int in_open_memory(in_stream &s, const char *data, std::size_t n, bool card_file) {
    in_close(s);
    char *buf = static_cast<char *>(plat_alloc(kIn));
    if (buf == nullptr) return -1;
    s.mem = data != nullptr ? data : "";
    s.mem_len = data != nullptr ? n : 0;
    s.buf = buf;
    s.fold_crlf = card_file;
    return 0;
}

void in_close(in_stream &s) {
    plat_close(s.fd);
    plat_free(s.buf);
    s.fd = -1;
    s.mem = nullptr;
    s.mem_len = s.mem_pos = 0;
    s.fold_crlf = false;
    s.buf = nullptr;
    s.pos = s.len = 0;
    s.carry_cr = false;
    s.at_end = false;
    s.failed = false;
    s.held_nul = false;
}

in_stream::~in_stream() { in_close(*this); }

bool in_is_open(const in_stream &s) { return source_open(s); }

int in_rewind(in_stream &s) { return in_seek(s, 0); }

int in_seek(in_stream &s, std::int64_t offset) {
    if (s.mem != nullptr) {
        if (offset < 0 || static_cast<std::uint64_t>(offset) > s.mem_len) return -1;
        s.mem_pos = static_cast<std::size_t>(offset);
    } else if (s.fd < 0 || plat_seek(s.fd, offset) != 0) {
        return -1;
    }
    s.pos = s.len = 0;
    s.carry_cr = false;
    s.at_end = false;
    return 0;
}

std::int64_t in_size(const in_stream &s) {
    if (s.mem != nullptr) return static_cast<std::int64_t>(s.mem_len);
    return s.fd < 0 ? -1 : plat_file_size(s.fd);
}

std::size_t in_gets(in_stream &s, char *dst, std::size_t size, bool *has_nul) {
    std::size_t n = 0;
    bool nul = false;
    if (!source_open(s) || size == 0) {
        if (size > 0) dst[0] = '\0';
        return 0;
    }
    while (n + 1 < size) {
        if (s.pos == s.len) {
            refill(s);
            if (s.len == 0) break;
        }
        std::size_t avail = std::min(s.len - s.pos, size - 1 - n);
        nul = nul || s.held_nul || !s.fold_crlf;
        const char *from = s.buf + s.pos;
        const char *nl = static_cast<const char *>(std::memchr(from, '\n', avail));
        std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl - from) + 1 : avail;
        std::memcpy(dst + n, from, take);
        n += take;
        s.pos += take;
        if (nl != nullptr) break;
    }
    dst[n] = '\0';
    if (has_nul != nullptr) *has_nul = nul;
    return n;
}

std::size_t in_read(in_stream &s, char *dst, std::size_t n) {
    // The common case, a whole record already in the buffer.
    if (n != 0 && n <= s.len - s.pos) {
        std::memcpy(dst, s.buf + s.pos, n);
        s.pos += n;
        return n;
    }
    std::size_t got = 0;
    if (!source_open(s)) return 0;
    while (got < n) {
        if (s.pos == s.len) {
            refill(s);
            if (s.len == 0) break;
        }
        std::size_t take = std::min(s.len - s.pos, n - got);
        std::memcpy(dst + got, s.buf + s.pos, take);
        got += take;
        s.pos += take;
    }
    return got;
}

std::size_t in_read_some(in_stream &s, char *dst, std::size_t n) {
    if (!source_open(s) || n == 0) return 0;
    if (s.pos == s.len) {
        refill(s);
        if (s.len == 0) return 0;
    }
    const std::size_t take = std::min(s.len - s.pos, n);
    std::memcpy(dst, s.buf + s.pos, take);
    s.pos += take;
    return take;
}

const char *in_view_refill(in_stream &s, std::size_t n) {
    if (n <= s.len - s.pos) return s.buf + s.pos;
    if (!source_open(s) || s.fold_crlf || n > kIn) return nullptr;
    // Move the rest to the front and read behind it until n bytes are held.
    std::memmove(s.buf, s.buf + s.pos, s.len - s.pos);
    s.len -= s.pos;
    s.pos = 0;
    while (s.len < n && !s.at_end) {
        long long got = source_read(s, s.buf + s.len, kIn - s.len);
        if (got <= 0) {
            s.at_end = true;
            s.failed = s.failed || got < 0;
            break;
        }
        s.len += static_cast<std::size_t>(got);
    }
    return s.len >= n ? s.buf : nullptr;
}


namespace {
void out_reset(out_stream &s) {
    plat_free(s.buf);
    s.memory = nullptr;
    s.memory_start = 0;
    s.buf = nullptr;
    s.len = 0;
    s.cap = 0;
    s.written = 0;
    s.failed = false;
    s.open = false;
}

// Hand n bytes to the system, with the target's space reserved ahead of
// them; a failure is remembered in s.failed.
void write_out(out_stream &s, const char *data, std::size_t n) {
    const std::int64_t end = s.written + static_cast<std::int64_t>(n);
    plat_target_reserve(s.target, end);
    if (plat_write(s.target.fd, data, n) != 0) {
        s.failed = true;
    } else {
        s.written = end;
    }
}
}  // namespace

int out_open(out_stream &s, const char *path, bool sync) {
    out_abort(s);
    char *buf = static_cast<char *>(plat_alloc(kOut));
    if (buf == nullptr) return -1;
    int rc;
    try {
        rc = plat_target_open(s.target, path);
    } catch (...) {
        plat_free(buf);  // its path strings ran out of memory
        throw;
    }
    if (rc != 0) {
        plat_free(buf);
        return -1;
    }
    s.target.sync = sync;
    s.buf = buf;
    s.len = 0;
    s.cap = kOut;
    s.failed = false;
    s.open = true;
    return 0;
}

int out_open_memory(out_stream &s, std::string &into) {
    out_abort(s);
    s.memory = &into;
    s.memory_start = into.size();
    s.open = true;
    return 0;
}

bool out_is_open(const out_stream &s) { return s.open; }

int out_flush(out_stream &s) {
    if (!s.open) return -1;
    if (!s.failed && s.len > 0) write_out(s, s.buf, s.len);
    s.len = 0;
    return s.failed ? -1 : 0;
}

char *out_claim_refill(out_stream &s, std::size_t n) {
    if (!s.open || s.failed) return nullptr;
    if (s.memory != nullptr) {
        const std::size_t at = s.memory->size();
        s.memory->resize(at + n);
        return s.memory->data() + at;
    }
    if (s.len + n > kOut && out_flush(s) != 0) return nullptr;
    char *at = s.buf + s.len;
    s.len += n;
    return at;
}

void out_unclaim_memory(out_stream &s, std::size_t n) { s.memory->resize(s.memory->size() - n); }

int out_put(out_stream &s, const char *data, std::size_t n) {
    if (!s.open || s.failed) return -1;
    if (s.memory != nullptr) {
        s.memory->append(data, n);
        return 0;
    }
    if (s.len + n > kOut) {
        if (out_flush(s) != 0) return -1;
        if (n > kOut) {
            write_out(s, data, n);
            return s.failed ? -1 : 0;
        }
    }
    std::memcpy(s.buf + s.len, data, n);
    s.len += n;
    return 0;
}

int out_commit(out_stream &s) {
    if (!s.open) return -1;
    int rc;
    if (s.memory != nullptr) {
        rc = s.failed ? -1 : 0;
        if (rc != 0) s.memory->resize(s.memory_start);
    } else if ((rc = out_flush(s)) != 0) {
        plat_target_abort(s.target);
    } else {
        rc = plat_target_commit(s.target);
    }
    out_reset(s);
    return rc;
}

void out_abort(out_stream &s) {
    if (s.open && s.memory != nullptr) {
        s.memory->resize(s.memory_start);
    } else if (s.open) {
        plat_target_abort(s.target);
    }
    out_reset(s);
}

out_stream::~out_stream() { out_abort(*this); }

}  // namespace kal
