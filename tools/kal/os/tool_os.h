// The tool's small platform seam: spool files, the clean-up on a fatal
// signal or console event during a conversion, terminal detection, file
// identity, path splitting, the environment settings, the editor of
// `kal edit` and the worker processes of a batch.  Everything the tool
// needs from the operating system beyond standard C++ goes through here;
// each system has one implementation file (tool_os_posix.cpp,
// tool_os_win32.cpp), and a function added here gets a body in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kal_tool {

// What every run does first: give a closed standard descriptor (0, 1, 2) a
// stand-in that fails every use, so that no file the run opens can take its
// number (a spool that is also "standard output" would copy into itself);
// then seed the C library's random generator, which the library draws its
// key material from, from the system's entropy (falling back to the clock
// and the process id).  On Windows it also puts standard input in binary
// mode, turns on colour sequences on a console and starts watching for
// Ctrl-C and Ctrl-Break (see SignalGuard).
void os_start_run();

// The source of fresh key material that the tool's imports and rescrambles
// hand the library (the `random` of kal_options, kal/deck.h), or null where
// there is none and they draw through rand() inside kal_imp and kal_exp.  With the GNU C library it
// gives the values rand() gives after srand(seed), from a generator of this
// process's own: rand() takes a lock for every value, which is three
// quarters of a small import's time.  Seeded by os_start_run and by each
// worker of os_run_workers from the system's entropy, with a seed of its own
// (never the one srand got, so that an import that draws through rand()
// after this source never repeats key material it gave).
using OsRandomSource = void (*)(void *context, int *values, std::size_t count);
OsRandomSource os_key_material_source();

// Seed that generator (tests: its values are then those of rand() after
// srand(seed)); nothing where there is none.
void os_seed_key_material(unsigned seed);

// The number of processors this process may run on (at least 1).
unsigned os_cpu_count();

// Run the jobs 0 .. count-1 in up to `workers` child processes, so that a
// batch uses several cores while every conversion keeps a process, and with
// it the C library's random generator and the tool's message routing, to
// itself.  Each child draws a fresh seed (as os_start_run), is given a job
// or two at a time, calls run(i) for each and sends back the text it
// returns; here done(i, &text) is called with it as each job finishes, or
// done(i, nullptr) when the child ended before it answered.  A child ends
// with this process.  False, with nothing run, when not one child could be
// started: the caller then runs the jobs itself.  Windows, which has no
// fork, starts none: false at once, and the batch runs in this process.
bool os_run_workers(std::size_t count, unsigned workers, const std::function<std::string(std::size_t)> &run,
                    const std::function<void(std::size_t, const std::string *)> &done);

// Set an environment variable for this process and the library.
void os_set_env(const char *name, const std::string &value);

// The value of an environment variable; "" when it is unset (an empty
// value and an unset one are alike to every caller).
std::string os_get_env(const char *name);

// True when the descriptor is a terminal (on Windows: a console).
bool os_is_terminal(int fd);
inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// What the tool knows of a file, following symbolic links.  device and
// inode identify the file (on Windows the volume serial number and the file
// index).
struct OsFileInfo {
    bool exists = false;   // stat succeeded
    bool regular = false;  // a regular file
    bool directory = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    int error = 0;         // when !exists: why, as an errno value (ENOENT, EACCES, ...)
};
OsFileInfo os_file_info(const std::string &path);
OsFileInfo os_fd_info(int fd);

// The path a chain of symbolic links ends at (the named file itself when it
// is no link; a dangling link gives the path it names), as the library
// follows them to write a target.  A link that cannot be read, or a chain
// too long, ends the walk and sets *error (an errno value) when given.  On
// Windows the library follows no links itself: the path is returned as it is.
std::string os_resolve_links(const std::string &path, int *error = nullptr);

// The folder part of a path as the library splits it to place a temporary
// ("." for a bare name; the root keeps its separator).  Windows also splits
// at a backslash and after a drive ("C:name" is in "C:").
std::string os_dir_of(const std::string &path);

// `dir` and `name` joined as the library joins KAL_INSTALL_DIR and M_X.IND:
// a separator between them unless `dir` already ends in one ('/' here, a backslash
// or '/' on Windows).
std::string os_join(const std::string &dir, const std::string &name);

// What an explanation of a refused target needs, each 0 or the errno value
// of the refusal, without writing anything: may the existing regular file be
// replaced, may a file be created in the folder, and does the existing file
// that is no regular file (a device, a pipe) open for writing in place.
int os_write_access(const std::string &path);
int os_folder_write_access(const std::string &dir);
int os_probe_in_place(const std::string &path);

// True when `path` is one of the names of the process's own open
// descriptors that the tool knows (/dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N; on Windows none): the library writes such a
// target in place, so it is no existing file to protect.  The library
// knows more names of them (/proc/thread-self/fd/N, /proc/<own pid>/fd/N);
// a target named so counts here as the file the descriptor is.
bool os_is_descriptor_path(const std::string &path);

// A temporary file for a "-" source or target, read and written by the
// library through path().  POSIX: an unnamed file in $TMPDIR (or /tmp); it
// has no name in any directory, so nothing of it stays when the process
// ends, however it ends, and path() names the open descriptor.  Windows: a
// file "kal-spool-<pid as 8 hex>-<4 hex>.tmp" in the temporary folder (TMP,
// TEMP), held open only while the tool itself reads or writes it (the
// library replaces it like any target); the destructor, Ctrl-C, Ctrl-Break
// and closing the console remove it.
// The most a spool keeps of a stream: more than any project file or deck
// holds (10^6 cards are 320 MB scrambled).
inline constexpr std::uint64_t kSpoolLimit = std::uint64_t{1} << 30;
inline constexpr const char *kSpoolLimitText = "1 GiB";

class Spool {
public:
    Spool();  // on failure ok() is false and error() says why
    ~Spool();
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;
    bool ok() const { return !path_.empty(); }
    int fd() const { return fd_; }  // POSIX: the open descriptor; -1 on Windows
    const std::string &path() const { return path_; }
    const std::string &dir() const { return dir_; }  // the temporary folder
    const std::string &error() const { return error_; }
    // True when the failure was the temporary folder's (the spool could not
    // be created there, or not written): trouble of the tool's own, not of
    // the file or stream being read into it.
    bool folder_failed() const { return folder_failed_; }
    std::uint64_t size() const;
    // Append everything readable from `fd` (to its end); false with error()
    // set when reading or writing fails, or when more than kSpoolLimit
    // bytes come (a source that never ends, /dev/zero, fills no folder).
    bool fill_from(int fd, const std::string &what);
    // The same for the file `path` (a pipe), opened for the purpose.
    bool fill_from_file(const std::string &path);
    // Append `bytes`; false with error() set when writing fails.
    bool fill_from_bytes(std::string_view bytes);
    // Up to `n` bytes from offset 0; fewer at the end of the file.
    std::string head(std::size_t n) const;

private:
    int fd_ = -1;
    std::string dir_, path_, error_;
    bool folder_failed_ = false;
};

// `kal lsp`'s stream: read what standard input has, at most `size` bytes,
// waiting until there is some; 0 at its end; -1 with `error` set when the
// read fails.  Write all of `bytes` to standard output at once, as bytes
// (no CR LF folding on Windows); false with `error` set when it fails (the
// reader went away: no SIGPIPE).
long long os_read_stdin(char *buffer, std::size_t size, std::string &error);
bool os_write_stdout(std::string_view bytes, std::string &error);

// Copy the whole spool to standard output; false with `error` set when
// reading the spool or writing standard output fails.
bool os_copy_to_stdout(const Spool &spool, std::string &error);

// POSIX: while a conversion writes `target`, a SIGINT, SIGTERM, SIGHUP,
// SIGPIPE or SIGXFSZ removes the temporary files the library may have named
// in the target's directory (".kal-<pid as 8 hex>-<2 hex>.tmp") before the
// signal ends the process as it would have.  A signal the run was started
// with ignored stays ignored.  One guard at a time; the destructor restores
// the previous actions.  An empty target (a spool) and a descriptor path
// guard no directory.
// Windows: Ctrl-C, Ctrl-Break and closing the console are held back while a
// guard lives, so the library call in progress ends as it would (its target
// whole and replaced, or untouched); the guard's destructor then removes the
// spools and ends the process with the Ctrl-C exit status (0xC000013A).
// Outside a guard such an event removes the spools and ends the process at
// once.
class SignalGuard {
public:
    explicit SignalGuard(const std::string &target);
    ~SignalGuard();
    SignalGuard(const SignalGuard &) = delete;
    SignalGuard &operator=(const SignalGuard &) = delete;
};

// ---- unpack, pack, edit and rekey ---------------------------------------------------

// The path the library can open for the process's standard input (POSIX:
// /dev/stdin): a reader of "-" streams from it.  "" on Windows, where no
// path opens a redirected standard input: the caller reads it into a Spool.
std::string os_stdin_path();

// A private folder for the text being edited: made in $TMPDIR (or /tmp),
// readable by the user alone (0700), removed with everything in it by the
// destructor unless keep() was called.  It is refused in a parent folder
// that others may write to without the sticky bit (they could move it
// away and put their own in its place), and the files in it are written
// and read back through the folder's descriptor only, never its path.
// Windows: "kal-edit-<pid as 8 hex>-<4 hex>" in the user's temporary folder
// (TMP, TEMP), whose access list it inherits; its files go by path.
class PrivateDir {
public:
    PrivateDir();  // on failure ok() is false and error() says why
    ~PrivateDir();
    PrivateDir(const PrivateDir &) = delete;
    PrivateDir &operator=(const PrivateDir &) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    const std::string &error() const { return error_; }
    void keep() { keep_ = true; }
    // The file `name` in the folder opened as a stream: to write ("wb",
    // made 0600 or emptied) or to read ("rb"); null when it cannot be.
    // Whether the folder holds anything besides it (an editor's swap or
    // backup files).
    std::FILE *open_file(const std::string &name, bool write) const;
    bool holds_more_than(const std::string &name) const;

private:
    std::string path_, error_;
    int fd_ = -1;  // the folder, opened when it was made (POSIX)
    bool keep_ = false;
};

// An exclusive lock on a file, held for the object's life: every `kal edit`
// takes one on the file it edits, so that a second edit of the file is
// refused while the first runs.  Advisory (flock): other programs are not
// stopped by it.  The lock is taken on the file the path names at that
// moment (a file replaced meanwhile is locked again).  Windows: no lock
// (state held); the check of the file's bytes before the write still holds.
class FileLock {
public:
    enum class State { held, busy, failed };
    explicit FileLock(const std::string &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    State state() const { return state_; }
    const std::string &error() const { return error_; }  // why, when failed

private:
    int fd_ = -1;
    State state_ = State::failed;
    std::string error_;
};

// True when $VISUAL or $EDITOR names an editor (an empty value is unset).
bool os_editor_is_set();

// `n` bytes of the system's cryptographic entropy (getrandom, else
// /dev/urandom; rand_s on Windows); false, with nothing else tried, when
// the system gives none: a secret is never drawn from the clock.
bool os_entropy(unsigned char *out, std::size_t n);

// Write a secret to a new file only its owner may read and write (0600; on
// Windows the folder's access list): false with `error` set when it exists
// (`replace` removes it first) or cannot be written; nothing is left of a
// failed write.
bool os_write_secret(const std::string &path, const std::string &bytes, bool replace, std::string &error);

// Run the program argv[0] (found on PATH) with the arguments argv[1...],
// none of them read by a shell, and wait for it: its exit status, or -1 when
// it could not be started or did not exit.  With `out`, its standard output
// is collected there; its standard error is the tool's.
int os_run_program(const std::vector<std::string> &argv, std::string *out = nullptr);

// True when the user's locale (LC_ALL, LC_CTYPE, LANG) writes text in UTF-8,
// the encoding an editor then reads and writes.  Windows: false (the text
// is handed over in the cards' own bytes).
bool os_text_is_utf8();

// The editor command of an edit: $VISUAL, else $EDITOR, else the system's
// default ("vi"; Notepad on Windows).  Empty values count as unset.
std::string os_editor_command();

// How an editor run ended.
struct EditorRun {
    bool started = false;  // the shell could be started
    int status = -1;       // its exit status, -1 when it did not exit
    int signal = 0;        // the signal that ended it
    std::string error;     // why it could not be started
};
// Run the editor command on `file` and wait for it: through the shell, as
// `sh -c 'COMMAND "$@"' COMMAND FILE`, so that the command may hold options
// while the file name is an argument, never part of the command text.  The
// editor gets the tool's terminal; while it runs, the tool ignores the
// terminal's interrupt and quit keys (the editor handles them), as git does.
// Windows: the command line with the file quoted as one more argument
// (CreateProcess; status is the exit code, signal stays 0); a .cmd or .bat
// program runs under cmd.exe and gets the file as "%KAL_EDIT_FILE%", which
// cmd.exe expands once inside quotes, so no character of the name is read
// as its own.  Ctrl-C and Ctrl-Break are the editor's while it runs.  A
// program that cannot be started gives started == false and the reason.
EditorRun os_run_editor(const std::string &command, const std::string &file);

// While an edit runs, SIGINT, SIGTERM and SIGHUP only note the signal (the
// tool then abandons the edit, cleans up and ends as the signal would have:
// reraise()).  Blocking reads of the terminal return at once.  One at a
// time; the destructor restores the previous actions.
// Windows: Ctrl-C and Ctrl-Break (outside the editor) and closing the
// console are noted the same way (as SIGINT, SIGBREAK, SIGTERM); a console
// read in progress is cancelled; reraise() ends the process with the
// Ctrl-C exit status (0xC000013A).  Closing the console waits up to 4
// seconds for the edit's clean-up.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope &) = delete;
    InterruptScope &operator=(const InterruptScope &) = delete;
    // The signal noted, 0 for none.
    int signal() const;
    // Restore the previous actions and end the process with the noted
    // signal (does nothing without one).
    void reraise();

private:
    void *previous_;  // the system's records of the previous actions
};

// Read one line of standard input (without its line end) for a prompt's
// answer; false at its end, on an error or when a signal arrived.
bool os_read_answer(std::string &line);

}  // namespace kal_tool
