/*
 * format.h - the byte layout of a scrambled project file, for programs that
 * look at such files without decoding them (the kal tool, the fuzz targets)
 * and for the library itself, so that the layout is written down once.
 * Plain C: macros and one inline check, no function of the library.  The
 * tables behind these numbers are in docs/format.md.
 */
#ifndef KAL_FORMAT_H
#define KAL_FORMAT_H

/* One record (one card) and the 320-byte blocks of the head. */
#define KAL_RECORD_SIZE 320
/* Filler: 100 blocks of 320 random printable bytes. */
#define KAL_FILLER_BLOCKS 100
#define KAL_FILLER_SIZE 32000
/* The creation-time block. */
#define KAL_TIME_BLOCK_AT 32000
/* Added to each character of the creation time, held in bytes 3 * i + 1. */
#define KAL_TIME_DIGIT_OFFSET 20
#define KAL_TIME_DIGITS 10
/* The key block: 25 rows of 320 bytes. */
#define KAL_KEY_BLOCK_AT 32320
#define KAL_KEY_BLOCK_SIZE 8000
#define KAL_KEY_BLOCK_ROWS 25
/* Record 0; the head is everything before it. */
#define KAL_FIRST_RECORD_AT 40320
/* Key and record bytes the writer draws lie in 32..127. */
#define KAL_PRINTABLE_FIRST 32
#define KAL_PRINTABLE_LAST 127
/* The group permutation: slot i of the key block holds group_perm[i] + 32;
 * a record is rearranged in groups of this many bytes. */
#define KAL_GROUP_SIZE 10
#define KAL_PERM_SLOT(i) (3 + 3 * (i))

/*
 * kal_read_permutation() : read the ten permutation slots of a key block
 *   (KAL_KEY_BLOCK_SIZE bytes, or at least up to its last slot) into perm,
 *   each byte taken as unsigned and less 32.  Returns 1 when they hold each
 *   of 0..9 exactly once, else 0 (a file the library refuses to open).
 */
static inline int kal_read_permutation(const unsigned char *key_block, int perm[KAL_GROUP_SIZE]) {
    int seen[KAL_GROUP_SIZE] = {0};
    int valid = 1;
    int i;
    for (i = 0; i < KAL_GROUP_SIZE; ++i) {
        const int v = (int)key_block[KAL_PERM_SLOT(i)] - KAL_PRINTABLE_FIRST;
        perm[i] = v;
        if (v < 0 || v >= KAL_GROUP_SIZE || seen[v]) {
            valid = 0;
        } else {
            seen[v] = 1;
        }
    }
    return valid;
}

#endif /* KAL_FORMAT_H */
