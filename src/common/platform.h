// The platform layer: every call to the operating system that is not plain
// standard C++ lives behind these functions, so that the converters and the
// scrambled-file layer are the same code on Linux and on Windows.
//
// It owns three things: reading source files as bytes, writing a target
// safely (a temporary file beside the target, renamed over it only when the
// conversion succeeds), and the few facts about the host (the directory of
// the library itself, the path separator, the warning box).  The fault seams
// used by the reliability tests sit here too: every allocation of a buffer
// and every write, flush, close and rename passes through one hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kal {

// ---- fault seams -----------------------------------------------------------

// The operations a test can make fail.
enum class plat_op { alloc, write, flush, close, rename };

// A hook that is asked before every such operation; returning true makes the
// operation fail as if the system had refused it.  Null (the default) never
// fails.  Not thread-safe, like the rest of the library.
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
// Read up to n bytes; returns the count, 0 at the end, -1 on error.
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

// A target being written.  For a regular file (or an absent one) the bytes go
// to a temporary file in the same directory, created exclusively; commit
// renames it over the target.  A target that exists and is not a regular file
// (a device, a pipe) is written in place.  Symbolic links are followed, also
// when they dangle.
struct plat_target {
    int fd = -1;
    bool in_place = false;   // non-regular target written directly
    bool replaces = false;   // an existing regular file will be replaced
    std::string final_path;  // the path that receives the result
    std::string temp_path;   // the temporary file, empty when in place
};

// Prepare `t` for writing `path`.  Fails (-1) for a null or empty path, a
// directory, an existing regular file the caller may not write, or a
// temporary file that cannot be created.
int plat_target_open(plat_target &t, const char *path);
// Write all n bytes; 0 or -1.
int plat_write(int fd, const void *buf, std::size_t n);
// Finish: flush to disk when an existing file is replaced, close, rename.
// 0, or -1 when any step failed (the temporary is then removed).
int plat_target_commit(plat_target &t);
// Give up: close and remove the temporary; the target stays as it was.
void plat_target_abort(plat_target &t);

// ---- host facts ---------------------------------------------------------------

// The platform's path separator, as a character and as a string.
extern const char plat_path_sep;
// True when `c` ends a directory name on this platform.
bool plat_is_sep(char c);
// Directory holding the library's own binary (the shared library, or the
// executable it is linked into), without a trailing separator; empty when
// unknown.
std::string plat_library_dir();
// The value of an environment variable, empty when unset.
std::string plat_getenv(const char *name);
// The end of a line in a card file written by the library: "\n", or "\r\n" on
// Windows where the host reads card files in text mode.
extern const char *const plat_text_newline;
// Beep and show a modal warning box (on Windows), or write the caption and
// text to standard error elsewhere.
void plat_warn_box(const char *text, const char *caption);

}  // namespace kal
