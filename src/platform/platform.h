// The platform layer: every call to the operating system that is not plain
// standard C++ lives behind these functions, so that the converters and the
// scrambled-file layer are the same code on Linux and on Windows.
//
// It owns four things: reading source files as bytes, writing a target
// safely (into a temporary file in the target's directory that takes the
// target's place only when the conversion succeeds), the C runtime's random
// generator under a lock, and the few facts about the host (the directory of
// the library itself, the environment, the path separator, the warning box).
//
// platform.cpp holds what is the same everywhere: the write, commit and
// abort sequences of a target with their fault seams, and allocation;
// platform_posix.cpp and platform_win32.cpp supply the system's primitives
// (platform_os.h) and the opening of sources and targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kal {

// ---- fault seams (tests only) ------------------------------------------------

// The operations a test can make fail.  A failed `tmpfile` does not fail the
// call: it makes the system look as if it had no unnamed files, so that the
// target is written through a named temporary instead (POSIX only).
// A failed `reserve` does not fail the call either: the file is then written
// without its space reserved ahead, as on a file system that cannot reserve.
// A failed `read` is a read of a source that the system refused part way
// (EIO), asked before every read of an open source.
enum class plat_op { alloc, write, flush, close, rename, tmpfile, reserve, read };

// A hook that is asked before every such operation; returning true makes the
// operation fail as if the system had refused it.  Null (the default) never
// fails.  It is a test seam: one setting for the whole process, kept in an
// atomic so that installing it never races with a running call, and asked on
// whatever thread makes the operation.  The library's own code never sets it.
using plat_fault_fn = bool (*)(plat_op op);
void plat_set_fault_hook(plat_fault_fn hook);
// Ask the hook whether the operation `op` about to be made must fail.
bool plat_faulted(plat_op op);

// Allocate / release raw memory; plat_alloc returns null on failure (and
// when the fault hook says so).
void *plat_alloc(std::size_t size);
void plat_free(void *p);

// ---- sources ----------------------------------------------------------------

// Open a file for reading as bytes.  Returns a descriptor or -1; a directory
// counts as a file that cannot be opened, and so does a null path.
int plat_open_read(const char *path);
// Read up to n bytes; returns the count, 0 at the end, -1 on error (and
// when the fault hook says so).
long long plat_read(int fd, void *buf, std::size_t n);
// Position the descriptor at an absolute offset; 0 or -1.
int plat_seek(int fd, std::int64_t offset);
// Size of the open file in bytes, or -1 when it has none (a pipe).
std::int64_t plat_file_size(int fd);
void plat_close(int fd);

// Why plat_open_regular gave no descriptor.
enum class plat_open_error {
    none,    // it gave one
    absent,  // no such file, a directory or any file that is not a regular
             // file (a device, a pipe), or one the caller may not read
    failed,  // a regular file the system could not open: out of descriptors
             // or memory, an I/O error, ...
};
// Open a source that must be a regular file, telling a file that is not
// there from one that could not be opened.  The path is looked at before it
// is opened, so that a FIFO is never waited on and a device never touched.
// Returns a descriptor (reads as plat_open_read's), or -1 with the reason in
// `why`; a null or empty path is absent.
int plat_open_regular(const char *path, plat_open_error &why);

// ---- targets ----------------------------------------------------------------

// A target being written.
//
// A path that names one of the caller's open descriptors (POSIX:
// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N and /proc/PID/fd/N for this process, also when a
// symbolic link leads there) is written through a duplicate of that
// descriptor, from its current offset: nothing is truncated, renamed or
// closed, and a descriptor not open for writing is refused.  Any other target
// that exists and is not a regular file (a device, a pipe) is written in
// place.
//
// A regular (or absent) target is written into a temporary file in its
// directory, which replaces it only at commit.  On Linux the temporary has no
// name while it is written (O_TMPFILE): at commit it is linked under a
// temporary name and at once renamed over the target, so a process that dies,
// even by SIGKILL, leaves nothing behind except in that instant.  A target
// that did not exist when it was opened is linked under its own name at once
// instead (falling back to the temporary name and the rename where a file has
// taken that name since), which leaves nothing behind at all; it fails, as
// the temporary name would, where every temporary name is taken.  Where the
// file system or the system offers no unnamed files, the temporary is a named
// file created exclusively.  Both use the same name, of fixed length 20:
//
//     .kal-PPPPPPPP-CC.tmp
//
// PPPPPPPP is the process id in 8 lowercase hex digits and CC an attempt
// counter in 2 lowercase hex digits, from 00 up to ff, the next one taken
// when a name exists already.  A program that ends on a signal while it
// writes a target may therefore remove .kal-<its pid>-00.tmp up to -ff.tmp
// in the target's directory.  The temporary is private (0600) until it is
// named; just before, it gets the replaced file's permission bits, or
// 0666 less the umask for a new file.  Every step works relative to the
// directory's descriptor, so a target name or path the system accepts is not
// made too long by the temporary's name.
//
// Symbolic links are followed, also when they dangle.  Where the system
// protects symbolic links (/proc/sys/fs/protected_symlinks is 1), a link in
// a sticky world-writable directory is followed only when it belongs to the
// caller or to the directory's owner, as the system itself decides when it
// opens a path; otherwise the target is refused.
struct plat_target {
    int fd = -1;
    bool in_place = false;   // a descriptor or non-regular file written directly
    bool replaces = false;   // an existing regular file will be replaced
    std::string final_path;  // the path that receives the result
    std::string temp_path;   // Windows: the temporary file, empty when in place
    // Windows: the attributes of the replaced file that its new bytes keep.
    unsigned long attributes = 0;
    // POSIX: the target's directory, the target's name in it, the named
    // temporary's name in it (empty while the temporary is unnamed), the
    // permission bits the result gets, the owner and group of a replaced
    // file, and during the commit a second descriptor that keeps an unnamed
    // temporary for its link.
    int dir_fd = -1;
    std::string name;
    char temp_name[24] = {};
    unsigned mode = 0;
    unsigned owner = 0, group = 0;
    int hold_fd = -1;
    // The space reserved for the writes (a temporary only): up to where, and
    // whether the system has refused a reservation (none is asked for again).
    std::int64_t reserved = 0;
    bool reserve_refused = false;
    // Whether commit puts the bytes and then the name on disk before it
    // returns (the default); the caller's setting, made after opening.
    bool sync = true;
};

// Prepare `t` for writing `path`.  Fails (-1) for a null or empty path, a
// directory, an existing regular file the caller may not write, a descriptor
// not open for writing, a symbolic link the protection refuses, or a
// temporary file that cannot be created.
int plat_target_open(plat_target &t, const char *path);
// Write all n bytes; 0 or -1.
int plat_write(int fd, const void *buf, std::size_t n);
// Tell a target that its bytes will reach `end` with the next write: a
// temporary then has the space of that write reserved before it (where the
// file system can; elsewhere, or when the system refuses, the writes go on
// without it).  The file system then places each write's blocks at once
// instead of keeping account of every page it has not yet placed.
void plat_target_reserve(plat_target &t, std::int64_t end);
// Finish: flush the bytes to disk, set the permission bits, close, put the
// temporary in the target's place and flush the directory that names it
// (without the flushes where t.sync is false).  0, or -1 when
// any step failed (whatever was created is then removed).
int plat_target_commit(plat_target &t);
// Give up: close and remove the temporary; the target stays as it was.
void plat_target_abort(plat_target &t);

// ---- the C runtime's random generator --------------------------------------------

// Fill values[0..n) with the next n values of the C runtime's rand(), holding
// the process's one lock on it while they are drawn.  rand() keeps its state
// for the whole process (per thread on Windows), shared with the host; the
// lock keeps calls from several threads apart without changing the sequence
// a single thread gets.
void plat_rand(int *values, std::size_t n);

// ---- the system's entropy (platform_entropy.cpp) ---------------------------------

// Fill buf[0..n) with random bytes from the system's entropy (getrandom, or
// /dev/urandom where the system has no getrandom; rand_s on Windows;
// getentropy in WebAssembly).  0, or -1 when the system gives none.
int plat_entropy(void *buf, std::size_t n);

// ---- host facts ---------------------------------------------------------------

#ifdef _WIN32
// The platform's path separator.
inline constexpr char plat_path_sep = '\\';
// The end of a line in a card file written by the library: "\r\n" where the
// host reads card files in text mode.
inline constexpr char plat_text_newline[] = "\r\n";
// True when `c` ends a directory name on this platform.
constexpr bool plat_is_sep(char c) { return c == '\\' || c == '/'; }
#else
inline constexpr char plat_path_sep = '/';
inline constexpr char plat_text_newline[] = "\n";
constexpr bool plat_is_sep(char c) { return c == '/'; }
#endif

// Directory holding the library's own binary (the shared library, or the
// executable it is linked into), without a trailing separator; empty when
// unknown.  In WebAssembly, "/kal" of the module's in-memory file system,
// where the web page's build puts the default key file.
std::string plat_library_dir();
// The value of an environment variable, empty when unset.
std::string plat_getenv(const char *name);
// Beep and show a modal warning box (on Windows), or write the caption and
// text to standard error elsewhere.
void plat_warn_box(const char *text, const char *caption);

}  // namespace kal
