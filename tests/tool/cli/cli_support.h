// Running the kal tool as a user runs it: a child process in a directory of
// its own, with standard output and error captured, and the sample decks
// copied into a fresh workspace.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/kal_test.h"

namespace kal_cli {

// What a run of a program gave.
struct Outcome {
    int status = -1;  // the exit status, or -1 when it did not exit normally
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string out, err;
};

// How a child is started beyond its arguments.
struct RunOptions {
    std::string input;                 // its standard input (a regular file holding these bytes)
    bool no_input = false;             // standard input closed instead
    std::vector<std::string> env;      // NAME=VALUE settings added to the environment
    std::vector<std::string> unset;    // variables removed from the environment
    bool stdout_terminal = false;      // standard output is a pseudo-terminal (output then read from it)
    bool stdin_terminal = false;       // standard input is a pseudo-terminal, `input` typed into it (spawn, kal)
    bool stdout_pipe = false;          // start(): standard output is a pipe the test reads (Child::out)
    std::string stdout_path;           // standard output opened for writing on this path (e.g. /dev/full)
    bool stdout_closed = false;        // start(): standard output closed
};

// Run `program args...` in `dir` with standard output and error captured in
// regular files.  They are read back through the descriptors the child got,
// so output that reached some other file under the same name is not seen.
Outcome spawn(const std::string &dir, const std::string &program, const std::vector<std::string> &args,
              const RunOptions &options = {});

// Run the built kal tool.
Outcome kal(const std::string &dir, const std::vector<std::string> &args, const RunOptions &options = {});

// A child started by start() and not yet waited for.
struct Child {
    pid_t pid = -1;
    int out = -1;  // the read end of its standard output with RunOptions::stdout_pipe
    int out_file = -1, err_file = -1;
};

// Start the built kal tool in `dir` like kal(), without waiting for it (no
// pseudo-terminal); finish() waits and collects what it wrote.  The child
// starts with the default action for every signal.
Child start(const std::string &dir, const std::vector<std::string> &args, const RunOptions &options = {});
Outcome finish(Child &child);

// The path of the built kal tool, or of the program KAL_CLI_TOOL names
// (kal.exe under Wine, see scripts/check.d/50-windows.sh).
const char *kal_path();
// True when the tests run against KAL_CLI_TOOL, the Windows build.
bool tool_is_windows();

// A file's bytes; with the Windows tool, CR LF read as LF, since the card
// files it writes end their lines so (scrambled files hold neither byte).
std::string read_file(const std::string &path);

// Text the tool wrote that reached the test through another program (git,
// a shell); with the Windows tool, CR LF read as LF.
std::string tool_text(const std::string &bytes);

// `dir` and `name` joined as the tool joins an --output-dir and a name.
std::string joined(const std::string &dir, const std::string &name);

// The start of a test that needs what the Windows tool does not have or
// does otherwise (signals, FIFOs, links, permission bits, terminals).
#define KAL_CLI_POSIX_ONLY(why) \
    do { \
        if (::kal_cli::tool_is_windows()) GTEST_SKIP() << "POSIX only: " why; \
    } while (0)

// A temporary directory holding copies of the sample decks.
struct Workspace : kal_test::TempDir {
    Workspace();
    // Import a sample deck with the library directly (whole deck).
    std::string scrambled(const std::string &name, const char *source = "ge2.dav", const char *layout = "-dav");
};

}  // namespace kal_cli
