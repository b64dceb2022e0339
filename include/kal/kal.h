/*
 * kal.h - the public interface of the kal library.
 *
 * kal converts scrambled project files (the binary container in which the
 * cost-estimating application keeps a project's input deck, one 320-byte
 * record per card) to and from plain-text card files.  This header is the
 * whole contract: six C functions, nothing else is exported.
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
 *   - A target is written to a temporary file beside it and renamed over the
 *     target only when the call succeeds: after -1 the target path is exactly
 *     as it was before the call.
 *   - The calls are not reentrant: make one call at a time.
 *
 * The messages a call can report (the "%s" is the argument as passed):
 *   "Invalid flag1: >%s<"      scope flag not accepted
 *   "Invalid flag2: >%s<"      layout flag not accepted
 *   "Invalid flag3: >%s<"      direction flag not accepted
 *   "Cannot open file '%s'"    a source, a card-file target or the key file
 *                              cannot be opened
 *   "Cannot create file '%s'"  a scrambled target cannot be created
 *   "Cannot write file '%s'"   writing the target failed (disk full, ...)
 *   "Out of Memory!!!"         an allocation failed
 *
 * Settings, read from the environment at every conversion call:
 *   KAL_KEY_FILE     file holding the key text (default: the key file
 *                    installed with the library)
 *   KAL_INSTALL_DIR  directory holding the reference card file M_X.IND
 *                    (unset: no reference cards are merged by imports)
 */
#ifndef KAL_KAL_H
#define KAL_KAL_H

#define KAL_VERSION_MAJOR 1
#define KAL_VERSION_MINOR 0
#define KAL_VERSION_PATCH 0
#define KAL_VERSION_STRING "1.0.0"

#if defined(_WIN32)
#  if defined(KAL_BUILDING_LIBRARY)
#    define KAL_API __declspec(dllexport)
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
 *   left untouched), Cannot write file, Out of Memory!!!.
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
 *   "a.enc".  Each buffer needs room for 8 characters; a null buffer is
 *   skipped.
 */
KAL_API void kal_imp_get_default_args(char *flag1, char *flag2, char *flag3,
                                      char *source_path, char *target_path);

/*
 * kal_export_get_default_args() : copy the default arguments of kal_export()
 *   into the caller's buffers: "-std", "-zun", "-ed", "a.enc", "a.vek" and
 *   the empty string.  Each buffer needs room for 8 characters; a null buffer
 *   is skipped.
 */
KAL_API void kal_export_get_default_args(char *flag1, char *flag2, char *flag3,
                                         char *source_path, char *target_path,
                                         char *extra_flag);

/*
 * kal_set_message_handler() : route the library's messages.
 *   handler  receives each fully formatted message, without a newline; it
 *            must not call back into the library.  Null restores the default,
 *            which writes each message and a newline to standard error.
 */
KAL_API void kal_set_message_handler(void (*handler)(const char *message));

#ifdef __cplusplus
}
#endif

#endif /* KAL_KAL_H */
