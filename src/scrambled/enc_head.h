// The head of a new scrambled project file: the filler, the creation-time
// block and fresh key material (key block and group permutation), drawn
// from the call's random source and clock in the order that fixes which
// value lands where: filler blocks one by one, then the time block, then
// the key block, then the permutation.  Each block's draw first discards
// (clock mod 31) values.  Used by enc_create (scrambled.h) and by whatever
// needs fresh key material without a file.
#pragma once

#include <cstddef>

#include "core/settings.h"

namespace kal {

// Fill buffer[0..count) with printable bytes: value % 96 + 32 of the next
// values, after discarding (clock mod 31) of them.
void enc_fill_random(const kal_settings &s, char *buffer, std::size_t count);
// The creation-time block (320 bytes): random printable bytes, with the
// decimal text of the clock (its low 32 bits as a signed number), each
// character raised by the digit offset, in bytes 1, 4, ..., 28.
void enc_make_time_block(const kal_settings &s, char *block);
// Fill the key block (kKeyBlock bytes) with random printable bytes, then
// draw a group permutation into perm and its slots.
void enc_make_key_block(const kal_settings &s, char *block, int *perm);

}  // namespace kal
