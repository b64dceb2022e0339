/* Calls of the deck API with any int as a layout or scope (deck_range_c.c). */
#ifndef DECK_RANGE_C_H
#define DECK_RANGE_C_H

#include "kal/deck.h"

#ifdef __cplusplus
extern "C" {
#endif

int c_deck_import_as(const char *card_file, int layout, int scope, kal_error *error);
int c_deck_export_as(const kal_deck *deck, const char *card_file, int layout, int scope, kal_error *error);
int c_deck_rescramble_as(const char *source, const char *target, int layout, kal_error *error);
int c_deck_import_file_as(const char *card_file, const char *target, int layout, int scope, kal_error *error);
int c_deck_export_file_as(const char *source, const char *card_file, int layout, int scope, kal_error *error);

#ifdef __cplusplus
}
#endif

#endif
