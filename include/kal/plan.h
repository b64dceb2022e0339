/*
 * plan.h - the rules that keep a user's files safe, for every program built
 * on kal.
 *
 * A program that converts files for its users (the kal tool, the Python
 * package, the web page, an editor) needs more than the conversions of
 * kal.h and deck.h: it must refuse what would destroy a file by accident,
 * say why a call failed, and write its own text files with the care the
 * library takes with its targets.  These rules live here, once, so that no
 * program restates them.  They are exported from the same library as the
 * functions of kal.h and deck.h (libkal.so, kal.dll) and follow the
 * conventions of deck.h: a `kal_error *` last, KAL_OK or another kal_status
 * returned, nothing printed, no message handler called.
 */
#ifndef KAL_PLAN_H
#define KAL_PLAN_H

#include <stddef.h>

#include "kal/deck.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- a conversion's plan ------------------------------------------------------------ */

/* Which way a conversion goes, and so which of its files is read as what. */
typedef enum kal_direction {
    KAL_DIRECTION_IMPORT = 1,      /* a card file -> a scrambled project file (kal_imp) */
    KAL_DIRECTION_EXPORT = 2,      /* a scrambled project file -> a card file (kal_exp "-ed") */
    KAL_DIRECTION_RESCRAMBLE = 3,  /* a scrambled project file -> a scrambled project file ("-ee") */
    KAL_DIRECTION_TEXT = 4         /* a scrambled project file -> any other text (its cards unpacked) */
} kal_direction;

/* What a plan found, checked in this order; the first that applies is the
 * plan's status, and `found` holds them all. */
typedef enum kal_plan_status {
    KAL_PLAN_OK = 0,
    KAL_PLAN_SOURCE_SCRAMBLED = 1,  /* a scrambled project file given where a card file is read */
    KAL_PLAN_SOURCE_CARDS = 2,      /* a card file given where a scrambled project file is read */
    KAL_PLAN_SAME_FILE = 3,         /* the target is the source: writing it would destroy the source */
    KAL_PLAN_TARGET_EXISTS = 4      /* the target is an existing file that the conversion would replace */
} kal_plan_status;

/* kal_plan_check() flags; 0 checks everything. */
#define KAL_PLAN_REPLACE 1       /* an existing target may be replaced: no KAL_PLAN_TARGET_EXISTS */
#define KAL_PLAN_SAME_ALLOWED 2  /* the target may be the source (a rescramble in place): no KAL_PLAN_SAME_FILE */

typedef struct kal_plan {
    int status;      /* a kal_plan_status: the first finding */
    unsigned found;  /* every finding, as bits 1u << status (0 when none), for a
                        face that weighs them in its own order */
    int in_place;    /* 1 when the target is written in place: a path naming one of
                        the caller's descriptors, a device, a pipe */
    int replaces;    /* 1 when the target is an existing regular file that a
                        commit replaces (whatever the flags allowed) */
    char reason[KAL_ERROR_MESSAGE_SIZE];  /* why, in words; "" for KAL_PLAN_OK */
} kal_plan;

/*
 * kal_plan_check() : check a conversion from `source` to `target` before
 *   anything is written: look at both paths, and at the first 40,320 bytes
 *   of a source that is a regular file, never at more and never at a pipe
 *   or a device (which reading would consume).
 *   source     the file the conversion reads; null: no source checks
 *   target     the file it writes; null: no target checks
 *   direction  a kal_direction
 *   flags      KAL_PLAN_REPLACE, KAL_PLAN_SAME_ALLOWED, or 0
 *   plan       receives the findings, what the target is and the reason of
 *              the first finding
 *   The checks, in order:
 *   - KAL_PLAN_SOURCE_SCRAMBLED (import): the source's head is that of a
 *     scrambled project file: no line end before the records and a key
 *     block whose permutation slots hold each of 0..9 once.  Read as a
 *     card file it would make a deck of garbage.
 *   - KAL_PLAN_SOURCE_CARDS (the other directions): the source's head holds
 *     a line end and no valid key block: a card file.  (Garbage that is
 *     neither is left to the conversion, which refuses it with its reason.)
 *   - KAL_PLAN_SAME_FILE: source and target name one file, the same device
 *     and inode (on Windows the volume and file index), whatever the path:
 *     through symbolic links, hard links and descriptor paths
 *     (/proc/self/fd/N, /dev/stdout redirected to the source).
 *   - KAL_PLAN_TARGET_EXISTS: the target is an existing regular file, or a
 *     link to one.  A path that names one of the caller's descriptors
 *     (/dev/stdout, //dev/stdout, /dev/fd/N, /proc/self/fd/N,
 *     /proc/thread-self/fd/N, also through links; CON on Windows) and an
 *     existing file that is no regular file (a device, a pipe) are written
 *     in place, never replaced: they set in_place, not this status.  A
 *     dangling link is no existing file.
 * @return KAL_OK (the plan's status says what was found), KAL_ERR_ARGUMENT
 *   (a null plan, a direction that does not exist, flags outside the two
 *   above), KAL_ERR_MEMORY.
 */
KAL_API int kal_plan_check(const char *source, const char *target, kal_direction direction, int flags,
                           kal_plan *plan, kal_error *error);

/* ---- the reason behind a failure -------------------------------------------------------- */

/*
 * Every failure of the deck API and of the functions here fills the
 * caller's kal_error with its reason (sys_errno, reason: deck.h), found
 * where the library found the failure: no program has to read a file again
 * to say why it was refused.  The functions of kal.h report through the
 * message handler, whose messages stay exactly as the host sees them; a
 * program that wants their reasons installs an error handler instead.
 */

/*
 * kal_set_error_handler() : route the reports of the functions of kal.h as
 *   a kal_error: its status (as the deck API would give it), the message
 *   exactly as the message handler would receive it, and its reason.
 *   handler  while set, receives each report in place of the message
 *            handler, on the thread of the call that reports, before that
 *            call returns; it must not call back into the library.  The
 *            error is valid only during the handler's call.  Null: the
 *            message handler again.
 *   One setting for the whole process, as the message handler is, and safe
 *   to change while calls run on other threads.
 */
KAL_API void kal_set_error_handler(void (*handler)(const kal_error *error));

/* ---- text targets ----------------------------------------------------------------------- */

/*
 * A text file written the library's way: whatever a face writes besides
 * scrambled project files (unpacked cards, a merge's conflict file, an
 * edit's text) goes through the target path of every conversion (deck.h):
 * a temporary in the target's folder, unnamed where the system allows, put
 * in place only at kal_text_commit(), so that on failure, or when the
 * process dies, the target path is exactly as it was and nothing is left
 * behind.  A replaced file keeps its permission bits and, where the caller
 * may give them, its owner and group; a new one gets 0666 less the umask.
 * A path naming one of the caller's descriptors (/dev/stdout, /dev/fd/N) or
 * an existing device or pipe is written in place.  Symbolic links are
 * followed, also when they dangle, except where the system protects them
 * (fs.protected_symlinks: a link in a sticky world-writable folder is
 * followed only when it is the caller's or the folder owner's).  A writer is
 * used by one thread at a time.
 */
typedef struct kal_text_writer kal_text_writer;

/* kal_text_create() flags; 0 for none. */
#define KAL_TEXT_NEW 1               /* a new file only: see kal_text_create */
#define KAL_TEXT_SYSTEM_LINE_ENDS 2  /* each LF written goes out as the system's line end
                                        (CR LF on Windows, as in the card files the library
                                        writes; LF elsewhere) */

/*
 * kal_text_create() : start writing the text file `path`.
 *   flags  KAL_TEXT_NEW: the path must name nothing yet.  Anything under its
 *          name, a dangling symbolic link, a descriptor path or a device
 *          included, is refused, and the commit gives the file its name only
 *          where nothing has taken it since: nothing is followed and nothing
 *          replaced (Cannot create file).  A face picking a free name (NAME,
 *          NAME-2, ...) tries the next one after that refusal.
 *          KAL_TEXT_SYSTEM_LINE_ENDS as above.
 * @return the writer, or null: Invalid argument (a null path, other flags),
 *   Cannot create file (the target cannot be created: a directory, a
 *   read-only file, a refused link, no temporary in its folder), Out of
 *   Memory!!!.
 */
KAL_API kal_text_writer *kal_text_create(const char *path, int flags, kal_error *error);

/*
 * kal_text_write() : append `size` bytes (buffered).
 * @return KAL_OK, KAL_ERR_ARGUMENT (a null writer, null bytes with a size),
 *   KAL_ERR_WRITE (Cannot write file: a write of the target failed; the
 *   writer can then only be aborted).
 */
KAL_API int kal_text_write(kal_text_writer *writer, const char *bytes, size_t size, kal_error *error);

/*
 * kal_text_commit() : finish the file and put it in place (a replaced
 * file's new bytes are on disk first), then release the writer, also on
 * failure, when the target path is left as it was.
 * @return KAL_OK, KAL_ERR_ARGUMENT (a null writer), KAL_ERR_WRITE (Cannot
 *   write file; with KAL_TEXT_NEW also when the name was taken meanwhile).
 */
KAL_API int kal_text_commit(kal_text_writer *writer, kal_error *error);

/* kal_text_abort() : discard what was written (the target path is left as
 * it was) and release the writer; null is ignored. */
KAL_API void kal_text_abort(kal_text_writer *writer);

/* ---- does a file decode under a key text? ----------------------------------------------- */

/*
 * The scrambled format has no check that could tell a wrong key text: a file
 * read with another key text decodes to garbage without an error.  Garbage
 * shows all the same: a card an import or an editor stored holds no control
 * character (127, or a byte below 32), while nearly every record decoded
 * with another key text holds one (a 320-byte record misses byte 127 by
 * chance once in 28).  So three records in four or more decoding to
 * control characters mean a wrong key text, fewer mean damaged records.
 */
typedef enum kal_decode_verdict {
    KAL_DECODE_CLEAN = 0,      /* every record looked at decodes to text */
    KAL_DECODE_DAMAGED = 1,    /* some records, fewer than three in four of those looked at,
                                  decode to control characters: damage, or cards stored with one */
    KAL_DECODE_WRONG_KEY = 2,  /* three in four of them or more do: the key text is not the file's */
    KAL_DECODE_EMPTY = 3       /* the file has no record to look at */
} kal_decode_verdict;

typedef struct kal_decode_report {
    int verdict;                       /* a kal_decode_verdict */
    unsigned long long records;        /* the file's whole records (those read, where it has no size) */
    unsigned long long checked;        /* the records decoded */
    unsigned long long control;        /* of those, the records whose card (its trimmed view,
                                          kal_deck_card) holds a control character */
    unsigned long long first_control;  /* the first of them, counted from 0 (when control > 0) */
    char reason[KAL_ERROR_MESSAGE_SIZE];  /* in words, "" for KAL_DECODE_CLEAN and EMPTY, e.g.
                                             "3 records decode to control characters (first:
                                             record 17)"; records counted from 1 */
} kal_decode_report;

/*
 * kal_decode_check() : decode the records of the scrambled project file
 *   `path` under the key text of `options` (as kal_reader_open takes it)
 *   and count those that decode to control characters, without keeping
 *   any card.
 *   sample   0: every record, in order (a pipe is read as it comes).  N: at
 *            most N records spread evenly over the file, the first and the
 *            last among them, read at their places (a file that cannot be
 *            positioned: its first N), so that a large file is judged in the
 *            time of N records.
 *   report   receives the counts, the verdict and its reason
 * @return KAL_OK (the report says what was found), KAL_ERR_ARGUMENT (a null
 *   path or report), KAL_ERR_OPEN (the key file, or the file cannot be read
 *   as a scrambled project file, with the reason in the error),
 *   KAL_ERR_MEMORY.
 */
KAL_API int kal_decode_check(const char *path, const kal_options *options, unsigned long long sample,
                             kal_decode_report *report, kal_error *error);

#ifdef __cplusplus
}
#endif

#endif /* KAL_PLAN_H */
