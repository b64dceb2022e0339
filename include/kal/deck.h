/*
 * deck.h - the cards of a scrambled project file in memory.
 *
 * A deck is an opaque handle holding every record of one scrambled project
 * file together with what makes the file itself: the 32,000-byte filler,
 * the creation-time block and the key block (the head, kal/format.h).  Read
 * a file into a deck, look at and change its cards, and write it back
 * keeping its key material (an unchanged deck gives a byte-identical file)
 * or with fresh key material.  Card files are imported into decks and decks
 * exported to card files with exactly the results of kal_imp() and
 * kal_exp(), whose converters do the work.  These functions are exported
 * from the same library as those of kal.h (libkal.so, kal.dll).
 *
 * Conventions shared by every function below:
 *   - Every function that can fail takes a `kal_error *` as its last
 *     argument and returns KAL_OK (0) or another kal_status (the functions
 *     that make a deck return it, or null).  On failure the error, when the
 *     pointer is not null, receives the status and one message, worded as
 *     the messages of kal.h ("Cannot open file '...'", see the list below),
 *     and the reason behind it where the library knows one (sys_errno,
 *     reason).  Nothing is printed, the message handler of kal.h is not called and no
 *     warning box is shown.  On success the error is left as it was.
 *   - A null deck, path or card file is KAL_ERR_ARGUMENT, and so are values
 *     outside the enums and flags below; they are checked first, before any
 *     setting is read or any file is opened.  A card index past the end is
 *     KAL_ERR_RANGE.
 *   - Strings and paths are NUL-terminated 8-bit strings, as in kal.h.
 *     Cards are counted strings of bytes (a pointer and a length) and hold
 *     no NUL.
 *   - Files are written as the conversion calls write their targets: through
 *     a temporary in the target's folder (unnamed where the system allows),
 *     put in place only on success; on failure the target path is exactly as
 *     it was and nothing is left behind.  The target's folder must allow
 *     creating files.  A path that names one of the caller's descriptors
 *     (/dev/stdout, /dev/fd/N) or a device is written in place.
 *   - A deck is used by one thread at a time while it changes; the functions
 *     that take a `const kal_deck *` change nothing in it and may run on one
 *     deck from several threads at once.  Different decks, and the functions
 *     of kal.h, may be used from several threads at once.
 *   - Settings (kal_options) are given when a deck is made and stay with it
 *     for its life.  The key text must be the one the file was written with:
 *     the scrambled format has no check that could tell a wrong one, so the
 *     cards of a file read with another key text are garbage.
 *
 * The messages an error can hold (the "%s" is the argument, or a detail):
 *   "Cannot open file '%s'"    a file to read (a scrambled file, a card file,
 *                              the key file, the reference file M_X.IND) or
 *                              the card file an export writes cannot be
 *                              opened or read, or a file read as a scrambled
 *                              project file is none (shorter than its head,
 *                              no valid permutation); KAL_ERR_OPEN
 *   "Cannot create file '%s'"  a scrambled target cannot be created;
 *                              KAL_ERR_CREATE
 *   "Cannot write file '%s'"   writing a target failed; KAL_ERR_WRITE
 *   "Out of Memory!!!"         an allocation failed; KAL_ERR_MEMORY
 *   "Cannot draw new key material: %s"  the system's random source gave
 *                              nothing; KAL_ERR_CREATE
 *   "Card too long: %s"        KAL_ERR_CARD, e.g. "412 characters, at most 320"
 *   "Card cannot be stored: %s"  KAL_ERR_CARD, e.g. "byte 9 at column 16; the
 *                              format keeps no byte below 32" (columns count
 *                              from 0)
 *   "No such card: %s"         KAL_ERR_RANGE, e.g. "index 12 in a deck of 10
 *                              cards"
 *   "Invalid argument: %s"     KAL_ERR_ARGUMENT, e.g. "no deck", "layout 7",
 *                              "the key text"
 */
#ifndef KAL_DECK_H
#define KAL_DECK_H

#include <stddef.h>

#include "kal/kal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A card holds this many characters; a record of the file as many bytes. */
#define KAL_CARD_SIZE 320
/* The head of a scrambled project file: filler, creation-time block and key
 * block, the bytes before its first record (KAL_FIRST_RECORD_AT of
 * kal/format.h). */
#define KAL_HEAD_SIZE 40320
/* Room for the longest message, a path of 4,096 bytes included, and its NUL;
 * a longer path is cut in the message (never in the call). */
#define KAL_ERROR_MESSAGE_SIZE 4352

typedef enum kal_status {
    KAL_OK = 0,
    KAL_ERR_OPEN = 1,     /* a file cannot be opened or read, or is no scrambled project file */
    KAL_ERR_CREATE = 2,   /* a scrambled target or new key material cannot be made */
    KAL_ERR_WRITE = 3,    /* writing a target failed */
    KAL_ERR_MEMORY = 4,   /* an allocation failed */
    KAL_ERR_CARD = 5,     /* a card the format cannot store: too long, or a byte below 32 */
    KAL_ERR_RANGE = 6,    /* a card index past the end of the deck */
    KAL_ERR_ARGUMENT = 7  /* a null deck, path or card, a layout, scope or flag that does not exist */
} kal_status;

typedef struct kal_error {
    int code;                              /* a kal_status */
    char message[KAL_ERROR_MESSAGE_SIZE];  /* NUL-terminated */
    /* Why, for the programs that show it (the message stays as the host
     * sees it): the system's error number behind the failure (an errno
     * value: ENOENT, EACCES, ENOSPC, ...; 0 when the system reported
     * none), and the reason in words, "" when the library has none to add,
     * e.g. "No such file or directory", "Not a scrambled project file
     * (1,747 bytes; one has at least 40,320)", "Invalid group permutation
     * in the key block", "Key file has a byte outside 32..127 at offset
     * 7,975 (code 10)", "Folder 'out' does not exist". */
    int sys_errno;
    char reason[KAL_ERROR_MESSAGE_SIZE];
} kal_error;

/* Which cards a conversion keeps, as the scope flags "-std", "-w" and "-p"
 * of kal_imp() and kal_exp(). */
typedef enum kal_scope {
    KAL_SCOPE_PROJECT = 0,  /* "-std": the project part */
    KAL_SCOPE_ALL = 1,      /* "-w": the whole deck */
    KAL_SCOPE_AREA = 2      /* "-p": the area part only (imports) */
} kal_scope;

/* Card layouts, as the layout flags of kal_imp() and kal_exp(). */
typedef enum kal_layout {
    KAL_LAYOUT_DAV = 1,     /* "-dav": import and export */
    KAL_LAYOUT_LOR = 2,     /* "-lor": import and export */
    KAL_LAYOUT_ZUN = 3,     /* "-zun": import and export */
    KAL_LAYOUT_VEK = 4,     /* "-vek": export */
    KAL_LAYOUT_TAVREL = 5   /* "-tavrel": export */
} kal_layout;

/*
 * The settings of a deck, given when it is made; a zeroed struct, or a null
 * pointer, means every default.  The struct is read during the call only;
 * what its pointers name is copied, except the two contexts.
 *   key_text, key_text_size  the key text itself: at least 320 characters,
 *                 each of 32..127, no line end (KAL_ERR_ARGUMENT otherwise).
 *                 Null: key_file.
 *   key_file      the key file to read, checked as KAL_KEY_FILE is (kal.h).
 *                 Null: the file named by KAL_KEY_FILE, else the key file
 *                 installed with the library.
 *   install_dir   the folder of the reference cards M_X.IND that imports
 *                 merge, as KAL_INSTALL_DIR is taken (kal.h).  Null:
 *                 KAL_INSTALL_DIR; "": no reference cards.
 *   random, random_context   the source of fresh key material:
 *                 random(random_context, values, count) puts the next count
 *                 values into values.  Each value is taken mod 96 or mod 10,
 *                 so the values should spread evenly over 0..32767 (as the C
 *                 runtime's rand() does) or more; a negative value counts as
 *                 its low 31 bits.  Null: the system's entropy (getrandom,
 *                 rand_s on Windows).  The functions of kal.h keep drawing
 *                 from rand().
 *   clock, clock_context     clock(clock_context) gives the seconds since
 *                 1970 for the creation-time block (and the number of values
 *                 each block of key material discards first, as in every new
 *                 file).  Null: the system clock.
 * Both contexts must stay valid, and the functions safe to call, as long as
 * the deck lives.  They are called on the thread of the deck's call, so from
 * several threads at once when writes of one deck run on several threads.
 */
typedef struct kal_options {
    const char *key_text;
    size_t key_text_size;
    const char *key_file;
    const char *install_dir;
    void (*random)(void *context, int *values, size_t count);
    void *random_context;
    long long (*clock)(void *context);
    void *clock_context;
} kal_options;

typedef struct kal_deck kal_deck;

/*
 * kal_deck_new() : an empty deck with fresh key material, drawn from the
 *   settings' random source and clock as for a new file.
 *   options  the deck's settings; null: the defaults
 * @return the deck, or null: Cannot open file (the key file), Invalid
 *   argument (the key text), Cannot draw new key material, Out of Memory!!!.
 */
KAL_API kal_deck *kal_deck_new(const kal_options *options, kal_error *error);

/*
 * kal_deck_read() : read the scrambled project file `path` into a new deck:
 *   its head and every whole record, each decoded into its card.  A cut-off
 *   record at the end (fewer than 320 bytes) is no card; it is kept and
 *   written back behind the records when the key material is kept.
 *   path     the scrambled project file
 *   options  the deck's settings; null: the defaults
 * @return the deck, or null: Invalid argument, Cannot open file (the key
 *   file; the file, when it cannot be opened or read to its end, is shorter
 *   than its head or its permutation slots do not hold each of 0..9
 *   once), Out of Memory!!!.
 */
KAL_API kal_deck *kal_deck_read(const char *path, const kal_options *options, kal_error *error);

/*
 * kal_deck_import() : the deck of the scrambled file that
 *   kal_imp(scope, layout, "-de", card_file, target) writes, made in memory
 *   with fresh key material from the settings.  Written keeping its key
 *   material, it is byte-identical to what kal_imp() writes when its rand()
 *   gives the values of the settings' random source and the clock the same
 *   time.
 *   card_file  the card file to read
 *   layout     KAL_LAYOUT_DAV, KAL_LAYOUT_LOR or KAL_LAYOUT_ZUN
 *   scope      KAL_SCOPE_PROJECT, KAL_SCOPE_ALL or KAL_SCOPE_AREA
 *   options    the deck's settings (install_dir gives the reference cards);
 *              null: the defaults
 * @return the deck, or null: Invalid argument, Cannot open file (the key
 *   file, the card file, the reference file M_X.IND as kal.h describes, or a
 *   zun card file under the project or whole scope that cannot be read twice,
 *   such as a pipe), Cannot draw new key material, Out of Memory!!!.
 */
KAL_API kal_deck *kal_deck_import(const char *card_file, kal_layout layout, kal_scope scope,
                                  const kal_options *options, kal_error *error);

/* kal_deck_free() : release the deck and everything it holds; null is
 * ignored. */
KAL_API void kal_deck_free(kal_deck *deck);

/* kal_deck_count() : the number of cards of the deck; 0 for null. */
KAL_API size_t kal_deck_count(const kal_deck *deck);

/*
 * kal_deck_card() : card `index` (from 0) as the codec decodes its record:
 *   all 320 characters, then a NUL.  A card set or inserted by the caller
 *   reads back blank-padded to 320.  The characters are bytes of 32..255.
 *   length  when not null, receives the length of the trimmed view, the card
 *           without its trailing characters outside 33..126 (blanks, 127 and
 *           bytes of 128..255): the card as every export sees it, and as
 *           trailing blanks do not survive a write, neither do those bytes
 *           at its end in any trimmed view
 * @return the card, valid until the deck next changes or is freed; null for
 *   a null deck or an index past the end (no error is kept).
 */
KAL_API const char *kal_deck_card(const kal_deck *deck, size_t index, size_t *length);

/*
 * kal_deck_head() : the KAL_HEAD_SIZE (40,320) bytes that a write keeping
 *   the key material puts before the records: filler, creation-time block
 *   and key block, as read (or as drawn by kal_deck_new and kal_deck_import).
 *   kal/format.h gives their layout.  Valid as long as the deck; null for a
 *   null deck.
 */
KAL_API const unsigned char *kal_deck_head(const kal_deck *deck);

/*
 * kal_deck_set() : replace card `index` by the `length` bytes at `card`.
 * kal_deck_insert() : insert them before card `index` (the count appends).
 *   A card of more than 320 bytes, or with a byte below 32 anywhere (a
 *   control character or NUL: the codec gives such a byte back as another
 *   character, a tab as "i", a newline as "j"; a trailing newline is no
 *   exception), is refused with KAL_ERR_CARD and the deck is left as it was;
 *   nothing is ever cut.  Bytes 127 and 128..255 are stored.  A shorter card
 *   is blank-padded to 320.  `card` may be null when `length` is 0 (a blank
 *   card).
 *   Setting a card to the 320 characters it holds changes nothing.  Any
 *   other card set or inserted is encoded when the deck is written, and so
 *   is every card that moves (after an insert or erase before it): a
 *   record's key row depends on its position, so only cards that keep their
 *   position and their text keep their record's bytes as read.
 * @return KAL_OK, KAL_ERR_ARGUMENT, KAL_ERR_RANGE, KAL_ERR_CARD,
 *   KAL_ERR_MEMORY.
 */
KAL_API int kal_deck_set(kal_deck *deck, size_t index, const char *card, size_t length, kal_error *error);
KAL_API int kal_deck_insert(kal_deck *deck, size_t index, const char *card, size_t length, kal_error *error);

/*
 * kal_deck_erase() : remove card `index`; the cards after it move up.
 * @return KAL_OK, KAL_ERR_ARGUMENT, KAL_ERR_RANGE.
 */
KAL_API int kal_deck_erase(kal_deck *deck, size_t index, kal_error *error);

/*
 * kal_deck_copy() : a new deck holding what `deck` holds: its head, every
 *   card with its record as read, the cut-off record, and the settings it
 *   was made with (the same key text, random source and clock, and their
 *   contexts).  The two are independent: a change of one changes nothing
 *   in the other, and either may be freed first.  Written keeping its key
 *   material, the copy gives the bytes the deck gives.
 * @return the copy, or null: Invalid argument (a null deck), Out of
 *   Memory!!!.
 */
KAL_API kal_deck *kal_deck_copy(const kal_deck *deck, kal_error *error);

/*
 * kal_deck_cards() : cards `first` to `first + count - 1` in one buffer,
 *   each in KAL_CARD_SIZE (320) bytes: card `first + i` is at
 *   cards + i * 320, all 320 characters as kal_deck_card() gives them (no
 *   NUL).  Nothing is allocated, so a caller may take a deck of any size in
 *   pieces of its choosing.
 *   cards    room for count * 320 bytes; may be null when count is 0
 *   lengths  when not null, room for count values: lengths[i] receives the
 *            length of the trimmed view of card `first + i`, as
 *            kal_deck_card() gives it
 *   A range that does not lie within the deck (first + count past the
 *   count) is KAL_ERR_RANGE and nothing is written.
 * @return KAL_OK, KAL_ERR_ARGUMENT, KAL_ERR_RANGE.
 */
KAL_API int kal_deck_cards(const kal_deck *deck, size_t first, size_t count, char *cards, size_t *lengths,
                           kal_error *error);

/*
 * kal_deck_insert_cards() : insert `count` cards before card `index` (the
 *   deck's count appends) in one step, in the layout kal_deck_cards() gives:
 *   card i is the first lengths[i] bytes at cards + i * 320 (the bytes
 *   after them are not read; null lengths: all 320 bytes of each card).
 *   Each card is checked and stored as kal_deck_insert() checks and stores
 *   it; a card that is refused refuses the whole call (KAL_ERR_CARD, the
 *   message naming the card by its place among those given, from 0) and
 *   leaves the deck as it was.  Its time grows with the deck's count plus
 *   `count`, not with their product.
 *   cards    count * 320 bytes; may be null when count is 0
 * kal_deck_erase_cards() : remove cards `index` to `index + count - 1`;
 *   the cards after them move up.  A range that does not lie within the
 *   deck is KAL_ERR_RANGE; a count of 0 changes nothing.
 * As after kal_deck_insert() and kal_deck_erase(), the cards that move are
 * encoded at their new positions when the deck is written.
 * @return KAL_OK, KAL_ERR_ARGUMENT, KAL_ERR_RANGE, KAL_ERR_CARD (insert),
 *   KAL_ERR_MEMORY (insert).
 */
KAL_API int kal_deck_insert_cards(kal_deck *deck, size_t index, const char *cards, const size_t *lengths,
                                  size_t count, kal_error *error);
KAL_API int kal_deck_erase_cards(kal_deck *deck, size_t index, size_t count, kal_error *error);

/* kal_deck_write() flags; 0 keeps the deck's key material. */
#define KAL_WRITE_FRESH_KEY_MATERIAL 1  /* new filler, creation time and key block */

/*
 * kal_deck_write() : write the deck to `path` as a scrambled project file.
 *   flags  0: the deck's head as it is, each record that still holds the
 *          card it was read with at the same position with its bytes as read
 *          (also bytes an encode would not produce), every other card encoded
 *          at its position, and the cut-off record kept at the end.  An
 *          unchanged deck gives a file byte-identical to the one read; one
 *          changed card changes only that record's bytes.
 *          KAL_WRITE_FRESH_KEY_MATERIAL: a new file's filler, creation-time
 *          block and key block from the deck's random source and clock, and
 *          every card encoded under them (the same cards, other bytes); the
 *          deck itself keeps its head.
 *   path   the file to write (replaced on success); it may be the file the
 *          deck was read from
 * @return KAL_OK, KAL_ERR_ARGUMENT, KAL_ERR_CREATE (the target cannot be
 *   created, or no key material can be drawn), KAL_ERR_WRITE, KAL_ERR_MEMORY.
 */
KAL_API int kal_deck_write(const kal_deck *deck, const char *path, int flags, kal_error *error);

/*
 * kal_deck_export() : write the card file that
 *   kal_exp(scope, layout, "-ed", file, card_file) writes from the file this
 *   deck gives when written keeping its key material, byte for byte; for a
 *   deck that was read and not changed, that is kal_exp() on the file read.
 *   card_file  the card file to write (replaced on success)
 *   layout     any kal_layout
 *   scope      KAL_SCOPE_PROJECT or KAL_SCOPE_ALL
 * @return KAL_OK, KAL_ERR_ARGUMENT, KAL_ERR_OPEN (the card file cannot be
 *   created, as kal_exp reports it), KAL_ERR_WRITE, KAL_ERR_MEMORY.
 */
KAL_API int kal_deck_export(const kal_deck *deck, const char *card_file, kal_layout layout, kal_scope scope,
                            kal_error *error);

/*
 * kal_deck_rescramble() : write the file that
 *   kal_exp("-std", layout, "-ee", source, target) writes (the zun or vek
 *   selection of the project part of the scrambled project file `source`,
 *   in a new scrambled project file with fresh key material), with the
 *   settings of `options` for this call alone instead of the environment:
 *   the key text that `source` is read and `target` written with, and the
 *   random source and clock of the fresh key material (install_dir is not
 *   used).  The bytes are those of kal_exp() when its rand() gives the
 *   values of the random source and the clock the same time.
 *   source   the scrambled project file to read (read twice)
 *   target   the file to write (replaced on success); it may be `source`
 *   layout   KAL_LAYOUT_ZUN or KAL_LAYOUT_VEK
 *   options  the key text (key_text or key_file), random source and clock;
 *            null: the defaults
 * @return KAL_OK, KAL_ERR_ARGUMENT, KAL_ERR_OPEN (the key file, or the
 *   source cannot be opened or read, or is no scrambled project file),
 *   KAL_ERR_CREATE (the target cannot be created, or no key material can be
 *   drawn), KAL_ERR_WRITE, KAL_ERR_MEMORY.
 */
KAL_API int kal_deck_rescramble(const char *source, const char *target, kal_layout layout,
                                const kal_options *options, kal_error *error);

/*
 * kal_deck_import_file() : write the scrambled project file that
 *   kal_imp(scope, layout, "-de", card_file, target) writes, streaming (the
 *   memory used does not grow with the file), with the settings of
 *   `options` for this call alone: the key text, the reference cards
 *   (install_dir), and the random source and clock of the fresh key
 *   material (null: the system's entropy and clock, as for decks).  The
 *   bytes are those of kal_imp() when its rand() gives the values of the
 *   random source and the clock the same time.
 *   card_file  the card file to read
 *   target     the scrambled file to write (replaced on success)
 *   layout     KAL_LAYOUT_DAV, KAL_LAYOUT_LOR or KAL_LAYOUT_ZUN
 *   scope      KAL_SCOPE_PROJECT, KAL_SCOPE_ALL or KAL_SCOPE_AREA
 * @return KAL_OK, KAL_ERR_ARGUMENT, KAL_ERR_OPEN (the key file, the card
 *   file, the reference file M_X.IND as kal.h describes, a zun card file that
 *   cannot be read twice), KAL_ERR_CREATE, KAL_ERR_WRITE, KAL_ERR_MEMORY.
 */
KAL_API int kal_deck_import_file(const char *card_file, const char *target, kal_layout layout, kal_scope scope,
                                 const kal_options *options, kal_error *error);

/*
 * kal_deck_export_file() : write the card file that
 *   kal_exp(scope, layout, "-ed", source, card_file) writes, streaming, with
 *   the key text of `options` for this call alone (nothing else of the
 *   options is used).  The bytes are those of kal_exp().
 *   source     the scrambled project file to read
 *   card_file  the card file to write (replaced on success)
 *   layout     any kal_layout
 *   scope      KAL_SCOPE_PROJECT or KAL_SCOPE_ALL
 * @return KAL_OK, KAL_ERR_ARGUMENT, KAL_ERR_OPEN (the key file, the source,
 *   or the card file cannot be created, as kal_exp reports it),
 *   KAL_ERR_WRITE, KAL_ERR_MEMORY.
 */
KAL_API int kal_deck_export_file(const char *source, const char *card_file, kal_layout layout, kal_scope scope,
                                 const kal_options *options, kal_error *error);

/*
 * Streaming: the cards of a scrambled project file one at a time, and a new
 * file written one record at a time, for files of any size (the memory
 * used does not grow with the file).  The same codec and the same target
 * handling as the deck functions above, and the same errors and messages.
 *
 * A reader gives the records of a file in order; a writer appends records
 * in order and puts the file in place at kal_writer_commit() (until then the
 * target path is as it was; kal_writer_abort(), or a failure, leaves nothing
 * behind).  A record's key row depends on its position, so the bytes a
 * reader gives for record i written as record i of a writer under the same
 * head reproduce the file.  A reader or writer is used by one thread at a
 * time; different ones may be used on several threads at once.
 */
typedef struct kal_card_reader kal_card_reader;
typedef struct kal_card_writer kal_card_writer;

/*
 * kal_reader_open() : open the scrambled project file `path` for reading
 *   its records in order.  A path that cannot be seeked (a pipe,
 *   /dev/stdin) is read as it comes.
 *   options  the key text (key_text or key_file) and nothing else is used;
 *            null: the defaults
 * @return the reader, or null: Invalid argument, Cannot open file (the key
 *   file; the file, when it cannot be opened, is shorter than its head or its
 *   permutation slots do not hold each of 0..9 once), Out of Memory!!!.
 */
KAL_API kal_card_reader *kal_reader_open(const char *path, const kal_options *options, kal_error *error);

/* kal_reader_head() : the KAL_HEAD_SIZE bytes of the file before its first
 * record; valid as long as the reader.  Null for a null reader. */
KAL_API const unsigned char *kal_reader_head(const kal_card_reader *reader);

/*
 * kal_reader_next() : decode the next record.
 *   card    receives all 320 characters of the card (then a NUL), as
 *           kal_deck_card() gives them; valid until the next call
 *   length  receives the length of the trimmed view, as kal_deck_card()
 *   Either may be null.
 * @return 1 with a card; 0 after the last record (the cut-off record, if
 *   any, is then in kal_reader_tail()); -1 when the file cannot be read to
 *   its end (Cannot open file) or for a null reader (Invalid argument).
 */
KAL_API int kal_reader_next(kal_card_reader *reader, const char **card, size_t *length, kal_error *error);

/*
 * kal_reader_cards() : decode up to `count` next records in one call, into
 *   one buffer in the layout of kal_deck_cards(): card i in the 320 bytes at
 *   cards + i * 320 (all its characters, no NUL), its trimmed length in
 *   lengths[i] when lengths is not null.  As that many calls of
 *   kal_reader_next(): kal_reader_record() and kal_reader_encoded() then
 *   concern the last record decoded, or none when the call reached the end
 *   of the records, after which the cut-off record is in kal_reader_tail().
 *   got  receives how many cards were decoded: `count`, fewer only at the
 *        end of the records (0 once there are none left); on a failure,
 *        those decoded before it
 * @return KAL_OK, KAL_ERR_ARGUMENT (a null reader, a null got, or a null
 *   buffer with a count), KAL_ERR_OPEN (the file cannot be read to its end).
 */
KAL_API int kal_reader_cards(kal_card_reader *reader, size_t count, char *cards, size_t *lengths, size_t *got,
                             kal_error *error);

/*
 * kal_reader_seek() : make record `index` (from 0) the next one the reader
 *   decodes: a record's place in the file is fixed, so a reader can read a
 *   card again, or several readers read one file in pieces.  An index at or
 *   past the count of whole records gives the end (the next call gives 0 and
 *   the cut-off record).  A reader at its end can be seeked too.
 * @return KAL_OK, KAL_ERR_ARGUMENT (a null reader, or a file that cannot be
 *   seeked: a pipe), KAL_ERR_OPEN (the file cannot be opened or seeked
 *   again).
 */
KAL_API int kal_reader_seek(kal_card_reader *reader, size_t index, kal_error *error);

/* kal_reader_record() : the 320 bytes of the record last decoded, as read
 * (no NUL); null before the first card and after the end.  Valid until the
 * next call. */
KAL_API const char *kal_reader_record(const kal_card_reader *reader);

/* kal_reader_encoded() : 1 when the record last decoded holds exactly the
 * bytes the codec gives for its card at its position (a file written by this
 * library), 0 when they differ (bytes an encode would not produce; the card
 * still decodes as kal_reader_next gave it), or when there is no record. */
KAL_API int kal_reader_encoded(kal_card_reader *reader);

/* kal_reader_tail() : after kal_reader_next() returned 0, the bytes after
 * the last whole record (fewer than 320; `size` receives how many, 0 when
 * the file ends on a record).  Null before the end. */
KAL_API const char *kal_reader_tail(const kal_card_reader *reader, size_t *size);

/* kal_reader_close() : close the file and release the reader; null is
 * ignored. */
KAL_API void kal_reader_close(kal_card_reader *reader);

/*
 * kal_writer_create() : start writing the scrambled project file `path`
 *   (replaced only at kal_writer_commit; a descriptor path or device is
 *   written in place).
 *   head     KAL_HEAD_SIZE bytes to keep (from kal_reader_head or
 *            kal_deck_head), whose permutation slots must hold each of 0..9
 *            once (Invalid argument otherwise); null: fresh key material
 *            from the options' random source and clock, as a new file's
 *   options  the key text the cards are encoded under, and the random source
 *            and clock of fresh key material; null: the defaults
 * @return the writer, or null: Invalid argument, Cannot open file (the key
 *   file), Cannot create file, Cannot draw new key material, Out of
 *   Memory!!!.
 */
KAL_API kal_card_writer *kal_writer_create(const char *path, const unsigned char *head, const kal_options *options,
                                           kal_error *error);

/*
 * kal_writer_card() : append the `length` bytes at `card` as the next
 *   record, blank-padded to 320 and encoded at its position.  Checked as
 *   kal_deck_set() checks a card (Card too long, Card cannot be stored); a
 *   refused card appends nothing and the writer goes on.
 * kal_writer_record() : append 320 bytes exactly as given (a record from
 *   kal_reader_record) as the next record.
 * kal_writer_tail() : append `size` bytes (fewer than 320) after the last
 *   record, as the cut-off record of a file read; nothing may follow.
 * @return KAL_OK, KAL_ERR_ARGUMENT, KAL_ERR_CARD, KAL_ERR_WRITE (a write
 *   of the target failed; the writer can then only be aborted).
 */
KAL_API int kal_writer_card(kal_card_writer *writer, const char *card, size_t length, kal_error *error);
KAL_API int kal_writer_record(kal_card_writer *writer, const char *record, kal_error *error);
KAL_API int kal_writer_tail(kal_card_writer *writer, const char *bytes, size_t size, kal_error *error);

/*
 * kal_writer_commit() : finish the file and put it in place, then release
 *   the writer (also on failure, when the target path is left as it was).
 * @return KAL_OK, KAL_ERR_ARGUMENT (a null writer), KAL_ERR_WRITE.
 */
KAL_API int kal_writer_commit(kal_card_writer *writer, kal_error *error);

/* kal_writer_abort() : discard what was written (the target path is left
 * as it was) and release the writer; null is ignored. */
KAL_API void kal_writer_abort(kal_card_writer *writer);

#ifdef __cplusplus
}
#endif

#endif /* KAL_DECK_H */
