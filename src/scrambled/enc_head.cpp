// The draws of a new file's head (see enc_head.h).  The random source is
// asked for runs of values, at most one block (and the values the clock
// discards before it) at a time, so that the default source, which locks
// the C runtime's generator, takes its lock once a block.
#include "scrambled/enc_head.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kal/format.h"
#include "scrambled/enc_codec.h"

namespace kal {

namespace {

constexpr std::size_t kBlock = KAL_RECORD_SIZE;
constexpr std::int64_t kClockSkipPeriod = 31;
constexpr int kPermDraws = 50;  // draws before the missing values follow in order

// The number of values a draw discards first: the clock mod 31 (none for a
// time before 1970).
std::size_t clock_skip(const kal_settings &s) {
    const std::int64_t n = s.clock.now(s.clock.state) % kClockSkipPeriod;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void draw(const kal_settings &s, int *values, std::size_t n) {
    if (n > 0) s.random.draw(s.random.state, values, n);
}

// Put `value` into the first free slot of perm unless it is there already.
void perm_insert(int *perm, int value) {
    for (std::size_t i = 0; i < KAL_GROUP_SIZE; ++i) {
        if (perm[i] == value) return;
        if (perm[i] == -1) {
            perm[i] = value;
            return;
        }
    }
}

void make_group_perm(const kal_settings &s, int *perm) {
    int skipped[kClockSkipPeriod];
    draw(s, skipped, clock_skip(s));
    for (std::size_t i = 0; i < KAL_GROUP_SIZE; ++i) perm[i] = -1;
    for (int draws = 0; perm[KAL_GROUP_SIZE - 1] == -1;) {
        int value;
        draw(s, &value, 1);
        perm_insert(perm, value % 10);
        if (++draws == kPermDraws) {
            // Fifty draws without all ten values: the missing ones follow in
            // ascending order.
            for (int v = 0; v < 10 && perm[KAL_GROUP_SIZE - 1] == -1; ++v) perm_insert(perm, v);
        }
    }
}

// buffer[i] = values[i] mod 96 + 32 (mod truncating toward zero).  The
// values of the default source are never negative, and for those the
// unsigned remainder is the same and vectorises; runs holding a negative
// value take the signed one.
void key_chars_of(const int *values, char *buffer, std::size_t n) {
#ifdef KAL_CODEC_AVX2
    if (enc_best_kernel() == enc_kernel::avx2) return enc_avx2_key_chars(values, buffer, n);
#endif
    std::size_t i = 0;
    for (constexpr std::size_t kRun = 32; i + kRun <= n; i += kRun) {
        unsigned sign = 0;
        for (std::size_t k = 0; k < kRun; ++k) sign |= static_cast<unsigned>(values[i + k]);
        if ((sign >> 31) != 0) break;
        for (std::size_t k = 0; k < kRun; ++k)
            buffer[i + k] = static_cast<char>(static_cast<unsigned>(values[i + k]) % 96u + 32u);
    }
    for (; i < n; ++i) buffer[i] = static_cast<char>(values[i] % 96 + 32);
}

}  // namespace

void enc_fill_random(const kal_settings &s, char *buffer, std::size_t count) {
    int values[kClockSkipPeriod + kBlock];
    std::size_t skip = clock_skip(s);
    for (std::size_t done = 0; done < count || skip > 0;) {
        const std::size_t n = count - done < kBlock ? count - done : kBlock;
        draw(s, values, skip + n);
        key_chars_of(values + skip, buffer + done, n);
        done += n;
        skip = 0;
    }
}

void enc_make_time_block(const kal_settings &s, char *block) {
    enc_fill_random(s, block, kBlock);
    char text[16] = {};
    const long seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.clock.now(s.clock.state)));
    std::snprintf(text, sizeof text, "%ld", seconds);
    // Times before 1973 have fewer than nine digits; "A" completes them as it
    // completes a nine-digit text, so every slot holds a printable byte.
    for (std::size_t i = std::strlen(text); i < KAL_TIME_DIGITS; ++i) text[i] = 'A';
    for (std::size_t i = 0; i < KAL_TIME_DIGITS; ++i)
        block[3 * i + 1] = static_cast<char>(text[i] + KAL_TIME_DIGIT_OFFSET);
}

void enc_make_key_block(const kal_settings &s, char *block, int *perm) {
    enc_fill_random(s, block, KAL_KEY_BLOCK_SIZE);
    make_group_perm(s, perm);
    for (std::size_t i = 0; i < KAL_GROUP_SIZE; ++i)
        block[KAL_PERM_SLOT(i)] = static_cast<char>(perm[i] + KAL_PRINTABLE_FIRST);
}

}  // namespace kal
