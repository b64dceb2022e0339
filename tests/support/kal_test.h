// Helpers shared by the tests: temporary directories, whole-file reads and
// writes, capture of the library's messages, and decoding a scrambled file
// back into its cards.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.h"

#include "support/win_posix.h"

namespace kal_test {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // path() joined with a file name.
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Names of the entries of the directory, sorted.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

std::string read_file(const std::string &path);
// A card file the library wrote, with its line ends as LF: on Windows every
// line ends in CR LF there, which is checked (a bare LF fails the test) and
// folded; elsewhere the bytes as they are.
std::string read_card_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

// The shipped sample files (examples/NAME).
std::string example(const std::string &name);

// Messages the library reported since the capture was installed.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    const std::vector<std::string> &messages() const;
    void clear();
};

// The settings of a conversion with the shipped key text (as a call with
// KAL_KEY_FILE set to it has them), for tests that use the scrambled layer
// directly.  The same object for the whole program.
const kal::kal_settings &settings();

// The decoded cards of a scrambled file, in order, read with settings();
// fails the test when the file cannot be opened.
std::vector<std::string> decode_file(const std::string &path);

// Create the scrambled file `path` with one record per card, in order,
// through the scrambled layer with `s`; fails the test on any error.
void write_scrambled(const std::string &path, const std::vector<std::string> &cards,
                     const kal::kal_settings &s = settings());

// Join cards as lines, each followed by "\n".
std::string lines(const std::vector<std::string> &cards);
// Split text into lines without their "\n".
std::vector<std::string> split_lines(const std::string &text);

#ifndef _WIN32
// ---- child processes, for calls that might hang or that change the process ----

// What a body run by run_in_child gave back.
struct ChildRun {
    bool finished = false;     // returned within its time (not killed)
    std::string output;        // what the body returned
    long peak_growth_kib = 0;  // growth of the peak resident size during the body
};

// Run `body` in a forked child process, killed when it takes longer than
// `seconds`.  The body may lower limits, drop privileges or exhaust
// descriptors without touching the test; it reports through its result (the
// test framework's checks do not reach back from the child).
ChildRun run_in_child(const std::function<std::string()> &body, unsigned seconds);

// Leave exactly `free` descriptors that open can use, by lowering the soft
// limit and taking every other descriptor below it (for a child of
// run_in_child).  False when that could not be arranged.
bool leave_descriptors(int free);

// A FIFO made at `path` and fed by a child process: once a reader opens it,
// the child writes `bytes` and then, as `after` says, closes its end, keeps it
// open without writing more, or writes `bytes` again and again.  The child
// is killed and reaped when the object goes.
class FifoWriter {
public:
    enum class then { close, hold_open, repeat };
    FifoWriter(const std::string &path, const std::string &bytes, then after);
    ~FifoWriter();
    FifoWriter(const FifoWriter &) = delete;
    FifoWriter &operator=(const FifoWriter &) = delete;

private:
    pid_t pid_ = -1;
};

#endif  // !_WIN32

// A conversion's result and its messages as one text, "rc=N" and then one
// line per message, for comparing what a child reports.
std::string outcome(int rc, const std::vector<std::string> &messages);

}  // namespace kal_test
