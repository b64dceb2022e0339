// The reasons the library notes beside its messages (m_reason), in the
// words every face shows: found where a failure is found, so that no face
// has to look at a file again to say why it was refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/streams.h"
#include "core/context.h"
#include "scrambled/scrambled.h"

namespace kal {

// 1234567 -> "1,234,567".
std::string r_commas(std::uint64_t value);

// The scrambled project file `f` could not be opened as one
// (enc_open_read, enc_begin_read).
void r_scrambled_file(kal_context &ctx, const enc_file &f);

// A scrambled project file read as a stream (a deck, a reader): its open
// failed with `open_errno` (not 0), or `got` bytes of its head came from
// `in` (a whole head: its permutation is not valid; a read of the records
// that failed later: the stream says why).
void r_scrambled_stream(kal_context &ctx, int open_errno, const in_stream &in, std::size_t got);

// A read of `in` failed part way (its errno), or it could not be opened
// (`open_errno`).
void r_read(kal_context &ctx, const in_stream &in, int open_errno = 0);

// The target `path` of `out` could not be created: its folder, or the file.
void r_target(kal_context &ctx, const char *path, const out_stream &out);
void r_target(kal_context &ctx, const char *path, int err, bool folder);

// The scrambled target `path` of `f` could not be created (enc_create).
void r_created(kal_context &ctx, const char *path, const enc_file &f);

// A write of `out`, or its commit, failed.
void r_write(kal_context &ctx, const out_stream &out);

}  // namespace kal
