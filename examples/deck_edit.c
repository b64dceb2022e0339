/*
 * deck_edit - change one card of a scrambled project file in place, keeping
 * its key material: every other record keeps its bytes.  An example of the
 * deck API (kal/deck.h), in plain C.
 *
 * usage: deck_edit FILE INDEX TEXT
 *   FILE   a scrambled project file, rewritten in place (safely: through a
 *          temporary beside it, put in place only when all went well)
 *   INDEX  the card to change, counted from 0
 *   TEXT   its new text, at most 320 characters, none below 32
 * Prints the card before and after; exit status 0, or 1 with the library's
 * message on standard error.  The key text is KAL_KEY_FILE's or the
 * installed one.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kal/deck.h>

int main(int argc, char **argv) {
    kal_error error;
    kal_deck *deck;
    const char *card;
    size_t length = 0;
    unsigned long index;
    char *end = NULL;
    int status = 1;

    if (argc != 4) {
        fprintf(stderr, "usage: deck_edit FILE INDEX TEXT\n");
        return 2;
    }
    index = strtoul(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0') {
        fprintf(stderr, "deck_edit: not a card index: %s\n", argv[2]);
        return 2;
    }

    deck = kal_deck_read(argv[1], NULL, &error);
    if (deck == NULL) {
        fprintf(stderr, "deck_edit: %s\n", error.message);
        return 1;
    }
    card = kal_deck_card(deck, (size_t)index, &length);
    if (card != NULL) printf("card %lu was: %.*s\n", index, (int)length, card);
    if (kal_deck_set(deck, (size_t)index, argv[3], strlen(argv[3]), &error) == KAL_OK &&
        kal_deck_write(deck, argv[1], 0, &error) == KAL_OK) {
        card = kal_deck_card(deck, (size_t)index, &length);
        printf("card %lu is:  %.*s\n", index, (int)length, card);
        status = 0;
    } else {
        fprintf(stderr, "deck_edit: %s\n", error.message);
    }
    kal_deck_free(deck);
    return status;
}
