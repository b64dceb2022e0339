// The tool's small platform seam: unnamed spool files, the clean-up on a
// fatal signal during a conversion, terminal detection, file identity and
// the environment settings, and the worker processes of a batch.  Everything the converting commands need from
// the operating system beyond standard C++ goes through here, so that a port
// replaces this header's one implementation file (tool_os_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kal_tool {

// What every run does first: give a closed standard descriptor (0, 1, 2) a
// stand-in that fails every use, so that no file the run opens can take its
// number (a spool that is also "standard output" would copy into itself);
// then seed the C library's random generator, which the library draws its
// key material from, from the system's entropy (falling back to the clock
// and the process id).
void os_start_run();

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
// started: the caller then runs the jobs itself.
bool os_run_workers(std::size_t count, unsigned workers, const std::function<std::string(std::size_t)> &run,
                    const std::function<void(std::size_t, const std::string *)> &done);

// Set an environment variable for this process and the library.
void os_set_env(const char *name, const std::string &value);

// True when the descriptor is a terminal.
bool os_is_terminal(int fd);
inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// What the tool knows of a file, following symbolic links.
struct OsFileInfo {
    bool exists = false;   // stat succeeded
    bool regular = false;  // a regular file
    bool directory = false;
    std::uint64_t device = 0, inode = 0, size = 0;
};
OsFileInfo os_file_info(const std::string &path);
OsFileInfo os_fd_info(int fd);

// The path a chain of symbolic links ends at (the named file itself when it
// is no link; a dangling link gives the path it names), as the library
// follows them to write a target.
std::string os_resolve_links(const std::string &path);

// True when `path` names one of the process's own open descriptors
// (/dev/stdout, /dev/stderr, /dev/stdin, /dev/fd/N, /proc/self/fd/N): the
// library writes such a target in place, so it is no existing file to
// protect.
bool os_is_descriptor_path(const std::string &path);

// An unnamed temporary file in $TMPDIR (or /tmp): it has no name in any
// directory, so nothing of it stays when the process ends, however it ends.
// The library reads and writes it through path(), a name of the open
// descriptor that the library opens anew.
class Spool {
public:
    Spool();  // on failure ok() is false and error() says why
    ~Spool();
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    const std::string &error() const { return error_; }
    // True when the failure was the temporary folder's (the spool could not
    // be created there, or not written): trouble of the tool's own, not of
    // the file or stream being read into it.
    bool folder_failed() const { return folder_failed_; }
    std::uint64_t size() const;
    // Append everything readable from `fd` (to its end); false with error()
    // set when reading or writing fails.
    bool fill_from(int fd, const std::string &what);
    // The same for the file `path` (a pipe), opened for the purpose.
    bool fill_from_file(const std::string &path);
    // Up to `n` bytes from offset 0; fewer at the end of the file.
    std::string head(std::size_t n) const;

private:
    int fd_ = -1;
    std::string dir_, path_, error_;
    bool folder_failed_ = false;
};

// Copy the whole spool to standard output; false with `error` set when
// reading the spool or writing standard output fails.
bool os_copy_to_stdout(const Spool &spool, std::string &error);

// While a conversion writes `target`, a SIGINT, SIGTERM, SIGHUP, SIGPIPE or
// SIGXFSZ removes the temporary files the library may have named in the
// target's directory (".kal-<pid as 8 hex>-<2 hex>.tmp") before the signal
// ends the process as it would have.  A signal the run was started with
// ignored stays ignored.  One guard at a time; the destructor restores the
// previous actions.  An empty target (a spool) and a descriptor path guard
// no directory.
class SignalGuard {
public:
    explicit SignalGuard(const std::string &target);
    ~SignalGuard();
    SignalGuard(const SignalGuard &) = delete;
    SignalGuard &operator=(const SignalGuard &) = delete;
};

}  // namespace kal_tool
