/*
 * A C program linked against kal.dll through its import library, as a host
 * built with a Windows toolchain links it: the public headers must compile
 * as C and declare the exports as imports, and the import library must
 * resolve them.  Checks the default arguments; given a folder, it also makes
 * a deck there with fresh key material from the system's entropy, writes it
 * keeping that material and with fresh material, reads both back and exports
 * the deck to a card file with CR LF line ends, and copies the file through
 * the streaming reader and writer.  Exit status 0 when every check passed.
 */
#include <stdio.h>
#include <string.h>

#include "kal/deck.h"
#include "kal/kal.h"

static int failures = 0;

static void check(int ok, const char *what, const kal_error *error) {
    if (!ok) {
        printf("FAILED: %s%s%s\n", what, error != NULL ? ": " : "", error != NULL ? error->message : "");
        ++failures;
    }
}

static int same_cards(const kal_deck *a, const kal_deck *b) {
    size_t i, na, nb;
    if (kal_deck_count(a) != kal_deck_count(b)) return 0;
    for (i = 0; i < kal_deck_count(a); ++i) {
        const char *ca = kal_deck_card(a, i, &na), *cb = kal_deck_card(b, i, &nb);
        if (na != nb || memcmp(ca, cb, KAL_CARD_SIZE) != 0) return 0;
    }
    return 1;
}

static void check_deck(const char *dir) {
    static const char *cards[] = {"KELTA PROJ DX+ARCH", "T 1   WINDOWS", "X2 \xe9t\xe9"};
    char kept[1024], fresh[1024], lor[1024], text[256];
    kal_error error;
    kal_deck *deck, *kept_back = NULL, *fresh_back = NULL;
    FILE *f;
    size_t i, n;

    snprintf(kept, sizeof kept, "%s\\kept.enc", dir);
    snprintf(fresh, sizeof fresh, "%s\\fresh.enc", dir);
    snprintf(lor, sizeof lor, "%s\\deck.lor", dir);
    deck = kal_deck_new(NULL, &error);
    check(deck != NULL, "kal_deck_new", &error);
    if (deck == NULL) return;
    for (i = 0; i < 3; ++i)
        check(kal_deck_insert(deck, i, cards[i], strlen(cards[i]), &error) == KAL_OK, "kal_deck_insert", &error);
    check(kal_deck_write(deck, kept, 0, &error) == KAL_OK, "kal_deck_write keeping the key material", &error);
    check(kal_deck_write(deck, fresh, KAL_WRITE_FRESH_KEY_MATERIAL, &error) == KAL_OK,
          "kal_deck_write with fresh key material", &error);
    kept_back = kal_deck_read(kept, NULL, &error);
    check(kept_back != NULL, "kal_deck_read of the kept file", &error);
    fresh_back = kal_deck_read(fresh, NULL, &error);
    check(fresh_back != NULL, "kal_deck_read of the fresh file", &error);
    if (kept_back != NULL && fresh_back != NULL) {
        check(same_cards(deck, kept_back) && same_cards(deck, fresh_back), "the cards read back", NULL);
        check(memcmp(kal_deck_head(deck), kal_deck_head(kept_back), KAL_HEAD_SIZE) == 0, "the kept head", NULL);
        check(memcmp(kal_deck_head(deck), kal_deck_head(fresh_back), KAL_HEAD_SIZE) != 0, "a fresh head", NULL);
    }
    check(kal_deck_card(deck, 2, &n) != NULL && n == 5, "a trailing byte of 128..255 is no part of the trimmed view", NULL);
    check(kal_deck_export(deck, lor, KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &error) == KAL_OK, "kal_deck_export", &error);
    f = fopen(lor, "rb");
    n = f != NULL ? fread(text, 1, sizeof text - 1, f) : 0;
    if (f != NULL) fclose(f);
    text[n] = '\0';
    check(strcmp(text, "KELTA PROJ DX+ARCH\r\nT 1   WINDOWS\r\nX2 \xe9t\r\n") == 0, "the exported card file",
          NULL);
    check(kal_deck_set(deck, 0, "A\tB", 3, &error) == KAL_ERR_CARD &&
              strcmp(error.message, "Card cannot be stored: byte 9 at column 1; the format keeps no byte below 32") ==
                  0,
          "a tab is refused", NULL);
    kal_deck_free(kept_back);
    kal_deck_free(fresh_back);
    kal_deck_free(deck);
}

/* The streaming reader and writer: the kept file read card by card and
 * written again under its own head, record by record, gives the same bytes;
 * a refused card appends nothing. */
static void check_stream(const char *dir) {
    char kept[1024], copy[1024];
    static char a[65536], b[65536];
    kal_error error;
    kal_card_reader *reader;
    kal_card_writer *writer;
    const char *card = NULL;
    size_t length = 0, na = 0, nb = 0;
    int cards = 0;
    FILE *f;

    snprintf(kept, sizeof kept, "%s\\kept.enc", dir);
    snprintf(copy, sizeof copy, "%s\\copy.enc", dir);
    reader = kal_reader_open(kept, NULL, &error);
    check(reader != NULL, "kal_reader_open", &error);
    if (reader == NULL) return;
    writer = kal_writer_create(copy, kal_reader_head(reader), NULL, &error);
    check(writer != NULL, "kal_writer_create", &error);
    if (writer == NULL) {
        kal_reader_close(reader);
        return;
    }
    check(kal_writer_card(writer, "A\tB", 3, &error) == KAL_ERR_CARD, "the writer refuses a tab", NULL);
    while (kal_reader_next(reader, &card, &length, &error) == 1) {
        ++cards;
        check(kal_writer_record(writer, kal_reader_record(reader), &error) == KAL_OK, "kal_writer_record", &error);
    }
    check(cards == 3 && kal_reader_tail(reader, &length) != NULL && length == 0, "three cards, no cut-off record",
          NULL);
    check(kal_writer_commit(writer, &error) == KAL_OK, "kal_writer_commit", &error);
    kal_reader_close(reader);
    f = fopen(kept, "rb");
    if (f != NULL) {
        na = fread(a, 1, sizeof a, f);
        fclose(f);
    }
    f = fopen(copy, "rb");
    if (f != NULL) {
        nb = fread(b, 1, sizeof b, f);
        fclose(f);
    }
    check(na == KAL_HEAD_SIZE + 3 * KAL_CARD_SIZE && na == nb && memcmp(a, b, na) == 0, "the streamed copy", NULL);
}

int main(int argc, char **argv) {
    char f1[16], f2[16], f3[16], src[16], dst[16], extra[16];
    int ok;
    kal_imp_get_default_args(f1, f2, f3, src, dst);
    ok = strcmp(f2, "-dav") == 0 && strcmp(src, "ge2.dav") == 0;
    kal_export_get_default_args(f1, f2, f3, src, dst, extra);
    ok = ok && strcmp(f2, "-zun") == 0 && strcmp(dst, "a.vek") == 0 && extra[0] == '\0';
    kal_set_message_handler(NULL);
    printf("linked through the import library: %s\n", ok ? "ok" : "wrong default arguments");
    if (!ok) ++failures;
    if (argc > 1) {
        check_deck(argv[1]);
        check_stream(argv[1]);
        printf("a deck through the import library: %s\n", failures == 0 ? "ok" : "FAILED");
    }
    return failures == 0 ? 0 : 1;
}
