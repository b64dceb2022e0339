/* The deck functions that take a kal_layout or kal_scope, called as a C
 * program calls them: C lets any int through as the enum, which a C++
 * caller cannot pass without its own undefined behaviour. */
#include "deck_range_c.h"

int c_deck_import_as(const char *card_file, int layout, int scope, kal_error *error) {
    kal_deck *deck = kal_deck_import(card_file, (kal_layout)layout, (kal_scope)scope, NULL, error);
    const int made = deck != NULL;
    kal_deck_free(deck);
    return made ? KAL_OK : error->code;
}

int c_deck_export_as(const kal_deck *deck, const char *card_file, int layout, int scope, kal_error *error) {
    return kal_deck_export(deck, card_file, (kal_layout)layout, (kal_scope)scope, error);
}

int c_deck_rescramble_as(const char *source, const char *target, int layout, kal_error *error) {
    return kal_deck_rescramble(source, target, (kal_layout)layout, NULL, error);
}

int c_deck_import_file_as(const char *card_file, const char *target, int layout, int scope, kal_error *error) {
    return kal_deck_import_file(card_file, target, (kal_layout)layout, (kal_scope)scope, NULL, error);
}

int c_deck_export_file_as(const char *source, const char *card_file, int layout, int scope, kal_error *error) {
    return kal_deck_export_file(source, card_file, (kal_layout)layout, (kal_scope)scope, NULL, error);
}
