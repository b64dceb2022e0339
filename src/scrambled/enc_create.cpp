// Creation of new scrambled project files: the filler, the creation-time
// block and a fresh key block with its group permutation, written in the
// order that fixes which random values land where (filler blocks one by one,
// then the time block, then the key block).
//
// The head is built in file order and handed to the system before
// enc_create returns, so a failure anywhere in it is a failure to create the
// file; records follow through enc_write_string.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>

#include "scrambled/enc.h"

namespace kal {

namespace {
int default_random() { return std::rand(); }
std::int64_t default_clock() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The random source and the clock; replaced only by tests.
int (*random_fn)() = default_random;
std::int64_t (*clock_fn)() = default_clock;

// Discard (t mod 31) values of the generator, t the clock in seconds.
void skip_by_clock() {
    const std::int64_t t = clock_fn();
    for (std::int64_t i = 0, n = t % 31; i < n; ++i) (void)random_fn();
}

// Build the creation-time block: random printable bytes with the decimal
// text of the clock, raised by the digit offset, in bytes 1, 4, ..., 28.
void make_time_block(char *block) {
    enc_fill_random(block, kRecord);
    char text[16] = {};
    const long seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(clock_fn()));
    std::snprintf(text, sizeof text, "%ld", seconds);
    // Times before 1973 have fewer than nine digits; "A" completes them as it
    // completes a nine-digit text, so every slot holds a printable byte.
    for (std::size_t i = std::strlen(text); i < 10; ++i) text[i] = 'A';
    for (std::size_t i = 0; i < 10; ++i) block[3 * i + 1] = static_cast<char>(text[i] + kDigitOffset);
}
}  // namespace

void enc_set_random(int (*fn)()) { random_fn = fn != nullptr ? fn : default_random; }
void enc_set_clock(std::int64_t (*fn)()) { clock_fn = fn != nullptr ? fn : default_clock; }

void enc_fill_random(char *buffer, std::size_t count) {
    skip_by_clock();
    for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<char>(random_fn() % 96 + 32);
}

void enc_perm_insert(int value) {
    int *perm = enc_group_perm();
    for (int i = 0; i < 10; ++i) {
        if (perm[i] == value) return;
        if (perm[i] == -1) {
            perm[i] = value;
            return;
        }
    }
}

void enc_make_group_perm() {
    skip_by_clock();
    int *perm = enc_group_perm();
    for (int i = 0; i < 10; ++i) perm[i] = -1;
    for (int draws = 0; perm[9] == -1;) {
        enc_perm_insert(random_fn() % 10);
        if (++draws == 50) {
            // Fifty draws without all ten values: the missing ones follow in
            // ascending order.
            for (int v = 0; v < 10 && perm[9] == -1; ++v) enc_perm_insert(v);
        }
    }
    char *block = enc_key_block();
    for (std::size_t i = 0; i < 10; ++i) block[kPermSlot(i)] = static_cast<char>(perm[i] + 32);
}

int enc_write_time_block() {
    char block[kRecord];
    make_time_block(block);
    return enc_put_bytes(block, kRecord);
}

int enc_new_key_block() {
    if (enc_ensure_key_block() != 0) return -1;
    enc_fill_random(enc_key_block(), kKeyBlock);
    enc_make_group_perm();
    enc_key_material_changed();
    return 0;
}

int enc_create(const char *path) {
    enc_reset_schedule();
    enc_close();
    if (enc_begin_write(path) != 0) return -1;
    int rc = 0;
    char block[kRecord];
    for (int b = 0; b < 100 && rc == 0; ++b) {
        enc_fill_random(block, kRecord);
        rc = enc_put_bytes(block, kRecord);
    }
    if (rc == 0) rc = enc_write_time_block();
    if (rc == 0) rc = enc_new_key_block();
    if (rc == 0) rc = enc_put_bytes(enc_key_block(), kKeyBlock);
    if (rc == 0) rc = enc_flush();
    if (rc != 0) {
        enc_close();
        return -1;
    }
    enc_reset_schedule();
    return 0;
}

}  // namespace kal
