/*
 * A program that uses kal the way an outside project does: only the installed
 * header and library, compiled as C.  It imports a card file, exports it,
 * imports and exports the result again and requires the two exports to be
 * identical, looks at the scrambled file through kal/format.h, then checks
 * the default arguments and that messages reach the installed handler.  The
 * key file is the one installed with the library.
 *
 * usage: kal_consumer DECK.lor WORKDIR
 * Exit status 0 when every check passes; each failed check prints one line.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kal/format.h>
#include <kal/kal.h>

static int failures = 0;
static char last_message[256];

static void keep_message(const char *message) {
    strncpy(last_message, message, sizeof last_message - 1);
    last_message[sizeof last_message - 1] = '\0';
}

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* Whole file into a malloc'ed buffer; size in *size.  Null when unreadable. */
static char *slurp(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    char *data;
    if (f == NULL) return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    data = malloc((size_t)*size + 1);
    if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
        free(data);
        data = NULL;
    }
    fclose(f);
    return data;
}

static void join(char *out, size_t room, const char *dir, const char *name) {
    snprintf(out, room, "%s/%s", dir, name);
}

int main(int argc, char **argv) {
    char first_enc[1024], first_lor[1024], second_enc[1024], second_lor[1024];
    char a[8][KAL_DEFAULT_ARG_SIZE];
    char *one, *two;
    long one_size = 0, two_size = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: kal_consumer DECK.lor WORKDIR\n");
        return 2;
    }
    join(first_enc, sizeof first_enc, argv[2], "first.enc");
    join(first_lor, sizeof first_lor, argv[2], "first.lor");
    join(second_enc, sizeof second_enc, argv[2], "second.enc");
    join(second_lor, sizeof second_lor, argv[2], "second.lor");
    kal_set_message_handler(keep_message);

    /* The round trip: card file -> scrambled -> card file, twice. */
    check(kal_imp("-w", "-lor", "-de", argv[1], first_enc) == 0, "kal_imp of the deck");
    check(kal_exp("-w", "-lor", "-ed", first_enc, first_lor) == 0, "kal_exp to lor");
    check(kal_imp("-w", "-lor", "-de", first_lor, second_enc) == 0, "kal_imp of the export");
    check(kal_export("-w", "-lor", "-ed", second_enc, second_lor, "") == 0, "kal_export to lor");
    if (failures > 0) fprintf(stderr, "last message: %s\n", last_message);
    one = slurp(first_lor, &one_size);
    two = slurp(second_lor, &two_size);
    check(one != NULL && two != NULL, "the exports can be read");
    check(one_size > 0, "the export holds cards");
    check(one != NULL && two != NULL && one_size == two_size && memcmp(one, two, (size_t)one_size) == 0,
          "a second round trip reproduces the first export byte for byte");
    check(one != NULL && strncmp(one, "KELTA PROJ", 10) == 0, "the export starts with the project card");
    free(one);
    free(two);

    /* The scrambled file as kal/format.h describes it: a whole head, whole
     * records, and a group permutation in the key block. */
    one = slurp(first_enc, &one_size);
    check(one != NULL && one_size >= KAL_FIRST_RECORD_AT &&
              (one_size - KAL_FIRST_RECORD_AT) % KAL_RECORD_SIZE == 0,
          "the scrambled file has a head and whole records");
    if (one != NULL && one_size >= KAL_FIRST_RECORD_AT) {
        int perm[KAL_GROUP_SIZE];
        check(kal_read_permutation((const unsigned char *)one + KAL_KEY_BLOCK_AT, perm) == 1,
              "its key block holds a group permutation");
    }
    free(one);

    /* Default arguments, in argument order. */
    memset(a, 'x', sizeof a);
    kal_imp_get_default_args(a[0], a[1], a[2], a[3], a[4]);
    check(strcmp(a[0], "-std") == 0 && strcmp(a[1], "-dav") == 0 && strcmp(a[2], "-de") == 0 &&
              strcmp(a[3], "ge2.dav") == 0 && strcmp(a[4], "a.enc") == 0,
          "kal_imp_get_default_args");
    memset(a, 'x', sizeof a);
    kal_export_get_default_args(a[0], a[1], a[2], a[3], a[4], a[5]);
    check(strcmp(a[0], "-std") == 0 && strcmp(a[1], "-zun") == 0 && strcmp(a[2], "-ed") == 0 &&
              strcmp(a[3], "a.enc") == 0 && strcmp(a[4], "a.vek") == 0 && a[5][0] == '\0',
          "kal_export_get_default_args");

    /* A refused call reports through the handler and returns -1. */
    last_message[0] = '\0';
    check(kal_imp("-q", "-lor", "-de", argv[1], first_enc) == -1, "an invalid scope is refused");
    check(strcmp(last_message, "Invalid flag1: >-q<") == 0, "the refusal reaches the message handler");

    if (failures == 0) printf("kal %s consumer: all checks passed\n", KAL_VERSION_STRING);
    return failures == 0 ? 0 : 1;
}
