/*
 * kal.h - the public interface of the kal library.
 *
 * kal converts scrambled project files (the binary container in which the
 * cost-estimating application keeps a project's input deck, one 320-byte
 * record per card) to and from plain-text card files.  This header holds
 * the six conversion functions the host application calls; kal/deck.h
 * beside it holds the deck API (the cards of a scrambled project file in
 * memory, read, changed and written back, and imports and exports made with
 * the converters of the functions here, returning their errors instead of
 * calling the message handler), and kal/format.h the byte layout of a
 * scrambled project file as plain C macros, for programs that look at such
 * files themselves.  Nothing else is exported.  The conventions below are
 * those of the six functions of this header.
 *
 * Conventions shared by every function below:
 *   - Strings are NUL-terminated 8-bit strings (on Windows in the ANSI code
 *     page).  Flags are compared as whole strings, ignoring the case of ASCII
 *     letters; nothing is trimmed.
 *   - A null flag counts as the empty string (an invalid flag); a null path is
 *     a file that cannot be opened, reported with an empty path.
 *   - The conversion calls return 0 on success and -1 on failure.  Every
 *     failure is reported once, as one message, through the message handler
 *     (see kal_set_message_handler); a few refusals of "-ee" are silent.
 *   - A target is written to a temporary file in the same folder and renamed
 *     over the target only when the call succeeds: after -1 the target path
 *     is exactly as it was before the call.  The target's folder must
 *     therefore allow creating files, also when the target already exists.
 *   - The five conversion and default-argument calls may be made from
 *     several threads at once, on different files: each call keeps its state
 *     (its files, its settings, its key material) to itself and the library
 *     starts no thread.  Calls that write the same file at the same time are
 *     not ordered against each other.  The settings below are read from the
 *     environment at each call, so the host must not change them while a
 *     call runs.  New key material comes from the C runtime's rand(), which
 *     the library never seeds; the library holds a lock of its own while it
 *     draws, so that its calls on several threads take turns, and a host
 *     thread calling rand() at the same time takes values of the same
 *     sequence.
 *   - Out of memory: a failed allocation is reported as "Out of Memory!!!".
 *     When the buffer for a file's key block cannot be had, the library
 *     first warns outside the handler: on Windows it beeps and shows a modal
 *     warning box titled "ERROR" with the text "Out of Memory!!!", a blank
 *     line and "Please terminate program and restart your computer.", on the
 *     calling thread and until the user closes it; elsewhere it writes
 *     "ERROR: " and that text to standard error.  The call then fails with
 *     "Cannot open file" (a scrambled source) or "Cannot create file" (a
 *     scrambled target).
 *
 * The messages a call can report (the "%s" is the argument as passed):
 *   "Invalid flag1: >%s<"      scope flag not accepted
 *   "Invalid flag2: >%s<"      layout flag not accepted
 *   "Invalid flag3: >%s<"      direction flag not accepted
 *   "Cannot open file '%s'"    a source, a card-file target, the key file or
 *                              the reference file cannot be opened or read
 *   "Cannot create file '%s'"  a scrambled target cannot be created
 *   "Cannot write file '%s'"   writing the target failed (disk full, ...)
 *   "Out of Memory!!!"         an allocation failed
 *
 * Settings, read from the environment once per conversion call, after its
 * flags are checked and before any source or target is opened
 * (KAL_INSTALL_DIR by the imports only):
 *   KAL_KEY_FILE     file holding the key text (default: the key file
 *                    installed with the library).  The file must hold at
 *                    least 320 and at most 16 MiB (16,777,216) characters,
 *                    each a byte of 32..127, optionally followed by one line
 *                    end (LF or CR LF) that ends the file.  It is read only
 *                    up to the first byte that breaks this, or until it is
 *                    found too long, so that a device or a pipe that never
 *                    ends fails instead of being read forever.  A file that
 *                    breaks it is reported as "Cannot open file" with the
 *                    key file's path, before any source or target is opened.
 *   KAL_INSTALL_DIR  directory holding the reference card file M_X.IND
 *                    (unset: no reference cards are merged by imports).
 *                    The path is the setting, a separator added unless it
 *                    ends in one, and "M_X.IND" (symbolic links are
 *                    followed).  A path that names no file,
 *                    a directory or any other file that is not a regular
 *                    file (a device, a pipe), or a file that may not be read,
 *                    is as if the setting were unset.  A regular file that
 *                    cannot be opened for lack of resources (too many open
 *                    files, not enough memory) or for an I/O error fails the
 *                    import: -1, "Cannot open file" with that path, the
 *                    target untouched.
 */
#ifndef KAL_KAL_H
#define KAL_KAL_H

#define KAL_VERSION_MAJOR 1
#define KAL_VERSION_MINOR 0
#define KAL_VERSION_PATCH 0
#define KAL_VERSION_STRING "1.0.0"

/* Size of each buffer given to the get_default_args calls, in bytes,
 * including the terminating NUL. */
#define KAL_DEFAULT_ARG_SIZE 8

#if defined(_WIN32)
#  if defined(KAL_BUILDING_LIBRARY)
#    define KAL_API __declspec(dllexport)
#  elif defined(KAL_STATIC)
     /* linked from a static archive of the library, not from kal.dll */
#    define KAL_API
#  else
#    define KAL_API __declspec(dllimport)
#  endif
#else
#  if defined(KAL_BUILDING_LIBRARY)
#    define KAL_API __attribute__((visibility("default")))
#  else
#    define KAL_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * kal_imp() : import a card file into a new scrambled project file.
 *   flag1        scope: "-std" (project part), "-w" (whole deck) or "-p"
 *                (area part only)
 *   flag2        layout of the card file: "-dav", "-lor" or "-zun"
 *   flag3        direction: must be "-de"
 *   source_path  card file to read
 *   target_path  scrambled project file to create (replaced on success)
 * @return 0 on success, -1 on failure.  Messages: Invalid flag1/flag3 (nothing
 *   opened), Cannot open file (source or key file), Cannot create file
 *   (target), Invalid flag2 (checked after both files are open; the target is
 *   left untouched), Cannot open file (the reference file M_X.IND, see the
 *   settings above; or a "-zun" source under "-std" or "-w" that cannot be
 *   read twice, such as a pipe), Cannot write file, Out of Memory!!!.
 */
KAL_API int kal_imp(const char *flag1, const char *flag2, const char *flag3,
                    const char *source_path, const char *target_path);

/*
 * kal_exp() : export a scrambled project file.
 *   flag1        scope: "-std" (project part) or "-w" (whole file)
 *   flag2        layout: "-lor", "-dav", "-tavrel", "-zun", "-vek" with "-ed";
 *                "-zun" or "-vek" with "-ee"
 *   flag3        direction: "-ed" (to a card file) or "-ee" (to a new
 *                scrambled project file holding the zun or vek selection of
 *                the project part)
 *   source_path  scrambled project file to read
 *   target_path  card file ("-ed") or scrambled project file ("-ee") to
 *                write; with "-ee" it may name the source itself
 * @return 0 on success, -1 on failure.  Messages: Invalid flag1/flag3,
 *   Cannot open file (target card file, source, key file), Invalid flag2
 *   ("-ed" only), Cannot create file ("-ee" target), Cannot write file,
 *   Out of Memory!!!.  "-ee" with "-w", or with a layout other than "-zun"
 *   and "-vek", returns -1 without a message and touches no file.
 */
KAL_API int kal_exp(const char *flag1, const char *flag2, const char *flag3,
                    const char *source_path, const char *target_path);

/*
 * kal_export() : kal_exp() with an extra flag.  When extra_flag is "-tavrel"
 *   (any letter case) it replaces flag2; any other value, the empty string
 *   and null included, is ignored.  Result and messages as kal_exp().
 */
KAL_API int kal_export(const char *flag1, const char *flag2, const char *flag3,
                       const char *source_path, const char *target_path,
                       const char *extra_flag);

/*
 * kal_imp_get_default_args() : copy the default arguments of kal_imp() into
 *   the caller's buffers, in argument order: "-std", "-dav", "-de", "ge2.dav",
 *   "a.enc".  Each buffer needs KAL_DEFAULT_ARG_SIZE (8) bytes including the
 *   terminating NUL; a null buffer is skipped.
 */
KAL_API void kal_imp_get_default_args(char *flag1, char *flag2, char *flag3,
                                      char *source_path, char *target_path);

/*
 * kal_export_get_default_args() : copy the default arguments of kal_export()
 *   into the caller's buffers: "-std", "-zun", "-ed", "a.enc", "a.vek" and
 *   the empty string.  Each buffer needs KAL_DEFAULT_ARG_SIZE (8) bytes
 *   including the terminating NUL; a null buffer is skipped.
 */
KAL_API void kal_export_get_default_args(char *flag1, char *flag2, char *flag3,
                                         char *source_path, char *target_path,
                                         char *extra_flag);

/*
 * kal_set_message_handler() : route the library's messages.
 *   handler  receives each fully formatted message, without a newline; it
 *            must not call back into the library.  Null restores the default,
 *            which writes each message and a newline to standard error (one
 *            write per message, so messages of several threads never mix
 *            within a line).
 *   The handler is one setting for the whole process.  It is called on the
 *   thread making the conversion call that reports, before that call
 *   returns; with calls on several threads it may therefore be called from
 *   several threads at once, and must be safe for that.  The message pointer
 *   is valid only during the handler's call: copy the text to keep it.  It
 *   may be set at any time, also while calls run on other threads: each
 *   message goes to the handler set when it is reported.
 */
KAL_API void kal_set_message_handler(void (*handler)(const char *message));

#ifdef __cplusplus
}
#endif

#endif /* KAL_KAL_H */
