// Running the kal tool in a child process (see cli_support.h).
#include "cli_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "kal/kal.h"

namespace kal_cli {

namespace {

using kal_test::example;
using kal_test::TempDir;
using kal_test::write_file;

// Everything readable from `fd`, from its start; closes it.
std::string read_fd(int fd) {
    std::string bytes;
    char buffer[4096];
    // The child wrote through a duplicate of this descriptor, and duplicates share one file
    // offset, which now stands at the end of the output. Without the rewind the first read would
    // return nothing.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
}

// Everything the other side of a pseudo-terminal wrote until it closed.
std::string drain_terminal(int master) {
    std::string bytes;
    char buffer[4096];
    // On Linux a read from the master fails once the last slave descriptor is closed, so an error
    // ends the loop just as the end of a pipe does.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    close(master);
    return bytes;
}

// Output of the Windows tool with its line ends as LF.  Everything it
// writes is text in text mode or a card file, whose lines end in CR LF
// there, or a scrambled file, which holds neither CR nor LF; a bare LF is a
// fault.
std::string fold_crlf(const std::string &bytes, const char *stream) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            // The CR was already copied on the round before, so it is taken back here: "a\r\nb"
            // becomes "a\nb". A CR that no LF follows stays in the text.
            if (text.empty() || text.back() != '\r') {
                ADD_FAILURE() << "a line of standard " << stream << " ends without CR at byte " << i << ":\n" << bytes;
            } else {
                text.pop_back();
            }
        }
        text += bytes[i];
    }
    return text;
}

void fold_windows_output(Outcome &run) {
    if (!tool_is_windows()) return;
    run.out = fold_crlf(run.out, "output");
    run.err = fold_crlf(run.err, "error");
}

}  // namespace

// The capture files, the input file and any pseudo-terminals are opened before the fork, so that
// parent and child share them. The child only redirects its descriptors and execs; the parent then
// types the input, drains the terminal, waits and reads the captures back, in that order.
Outcome spawn(const std::string &dir, const std::string &program, const std::vector<std::string> &args,
              const RunOptions &options) {
    // One directory serves the whole test process, and the serial number gives each run names of
    // its own. start() has its own directory and counter.
    static TempDir capture;
    static int serial = 0;
    const std::string base = capture.file(std::to_string(++serial));
    const int o = open((base + ".out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    const int e = open((base + ".err").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_TRUE(o >= 0 && e >= 0);
    // Written even when the input is empty, so the child meets end of file at once instead of
    // reading the test's own standard input.
    write_file(base + ".in", options.input);
    const int in = open((base + ".in").c_str(), O_RDONLY);
    EXPECT_GE(in, 0);
    int master = -1;
    std::string slave_name;
    if (options.stdout_terminal) {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        // ptsname may return a static buffer that the next call overwrites, so the name is copied
        // before the second terminal is set up.
        slave_name = ptsname(master);
    }
    // A terminal to type the input into: it waits in the terminal's line
    // buffer until the tool reads it.
    int typed = -1;
    std::string typed_name;
    if (options.stdin_terminal) {
        typed = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(typed, 0);
        EXPECT_EQ(grantpt(typed), 0);
        EXPECT_EQ(unlockpt(typed), 0);
        typed_name = ptsname(typed);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Comes before the redirections, so a relative stdout_path is looked up in `dir`. The
        // child leaves with _exit, which runs none of the exit handlers and flushes none of the
        // stdio buffers it inherited from the test; 127 is the shell's status for a command that
        // could not be run.
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (options.stdin_terminal) {
            const int slave = open(typed_name.c_str(), O_RDWR | O_NOCTTY);
            if (slave < 0) _exit(127);
            dup2(slave, 0);
            close(slave);
            close(typed);
        } else if (options.no_input) {
            close(0);
        } else {
            dup2(in, 0);
        }
        if (options.stdout_terminal) {
            const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
            if (slave < 0) _exit(127);
            dup2(slave, 1);
            close(slave);
            close(master);
        } else if (!options.stdout_path.empty()) {
            const int out = open(options.stdout_path.c_str(), O_WRONLY);
            if (out < 0) _exit(127);
            dup2(out, 1);
            close(out);
        } else {
            dup2(o, 1);
        }
        dup2(e, 2);
        // Removal comes before the settings, so a variable named in both lists ends up with its
        // new value.
        for (const std::string &name : options.unset) unsetenv(name.c_str());
        for (const std::string &setting : options.env) {
            // Splits at the first "=", so "A=b=c" sets A to "b=c".
            const auto eq = setting.find('=');
            setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
        }
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // Searches PATH when the name has no slash, which lets a test run "python3" by its bare
        // name.
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    close(in);
    if (typed >= 0) {
        EXPECT_EQ(write(typed, options.input.data(), options.input.size()), static_cast<ssize_t>(options.input.size()));
    }
    Outcome run;
    // Must come before waitpid: a child that writes more than the terminal buffers would block,
    // and the wait would never end. The parent never opens the slave side, so the drain ends when
    // the child's side closes.
    if (master >= 0) run.out = drain_terminal(master);
    int status = 0;
    waitpid(pid, &status, 0);
    // Held open until the child is gone, since closing the master hangs up the terminal the child
    // reads from.
    if (typed >= 0) close(typed);
    // A child killed by signal 9 gives status -1 and signal 9; one that exits with 2 gives status
    // 2 and signal 0.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (master < 0) {
        run.out = read_fd(o);
    } else {
        close(o);
    }
    run.err = read_fd(e);
    // Compares the text of the paths. Output of other programs keeps its bytes as they came.
    if (program == kal_path()) fold_windows_output(run);
    return run;
}

// The choice is made on the first call and kept for the process. An empty KAL_CLI_TOOL counts as
// unset, as it does in tool_is_windows().
const char *kal_path() {
    // KAL_CLI_TOOL runs the same tests against another build of the tool:
    // kal.exe under Wine, through a wrapper script.
    static const char *const path = [] {
        const char *other = std::getenv("KAL_CLI_TOOL");
        return other != nullptr && *other != '\0' ? other : KAL_TOOL_PATH;
    }();
    return path;
}

bool tool_is_windows() {
    const char *other = std::getenv("KAL_CLI_TOOL");
    return other != nullptr && *other != '\0';
}

std::string read_file(const std::string &path) { return tool_text(kal_test::read_file(path)); }

// Unlike fold_crlf, this accepts a bare LF without reporting a failure.
std::string tool_text(const std::string &bytes) {
    if (!tool_is_windows()) return bytes;
    std::string text;
    for (const char c : bytes) {
        if (c == '\n' && !text.empty() && text.back() == '\r') text.pop_back();
        text += c;
    }
    return text;
}

std::string joined(const std::string &dir, const std::string &name) {
    return dir + (tool_is_windows() ? "\\" : "/") + name;
}

Outcome kal(const std::string &dir, const std::vector<std::string> &args, const RunOptions &options) {
    return spawn(dir, kal_path(), args, options);
}

Workspace::Workspace() {
    // The copies are made with kal_test::read_file, which does no folding here, unlike this
    // namespace's read_file.
    for (const char *name : {"ge2.dav", "deck.lor", "deck.zun", "M_X.IND"}) {
        write_file(file(name), kal_test::read_file(example(name)));
    }
}

// The descriptors carry O_CLOEXEC, so the program gets only the copies dup2 makes, which lack that
// flag. Otherwise a second child could inherit the write end of the first one's pipe and keep
// finish() from ever seeing its end.
Child start(const std::string &dir, const std::vector<std::string> &args, const RunOptions &options) {
    static TempDir capture;
    static int serial = 0;
    const std::string base = capture.file("child-" + std::to_string(++serial));
    Child child;
    child.out_file = open((base + ".out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    child.err_file = open((base + ".err").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_TRUE(child.out_file >= 0 && child.err_file >= 0);
    write_file(base + ".in", options.input);
    const int in = open((base + ".in").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(in, 0);
    int pipe_fds[2] = {-1, -1};
    if (options.stdout_pipe) {
        EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    }
    child.pid = fork();
    if (child.pid == 0) {
        // Ignored signals and the blocked mask survive exec, so both are reset here. The call
        // fails for SIGKILL and SIGSTOP, which cannot be changed anyway.
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        const struct rlimit no_core = {0, 0};
        // Keeps a child ended by a signal from leaving a core file.
        setrlimit(RLIMIT_CORE, &no_core);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (options.no_input) {
            close(0);
        } else {
            dup2(in, 0);
        }
        if (options.stdout_closed) {
            close(1);
        } else if (options.stdout_pipe) {
            dup2(pipe_fds[1], 1);
        } else if (!options.stdout_path.empty()) {
            const int o = open(options.stdout_path.c_str(), O_WRONLY);
            if (o < 0) _exit(127);
            dup2(o, 1);
        } else {
            dup2(child.out_file, 1);
        }
        dup2(child.err_file, 2);
        for (const std::string &name : options.unset) unsetenv(name.c_str());
        for (const std::string &setting : options.env) {
            const auto eq = setting.find('=');
            setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
        }
        std::vector<char *> argv{const_cast<char *>(kal_path())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(kal_path(), argv.data());
        _exit(127);
    }
    close(in);
    if (options.stdout_pipe) {
        // The parent gives up its write end; while it stayed open, reading the pipe would never
        // reach the end.
        close(pipe_fds[1]);
        child.out = pipe_fds[0];
    }
    return child;
}

// The pipe is drained before the wait, because a child blocked on a full pipe would never exit.
// The fields go back to -1 since the descriptors are closed and the process is reaped.
Outcome finish(Child &child) {
    Outcome run;
    if (child.out >= 0) run.out = drain_terminal(child.out);  // reads the pipe to its end and closes it
    child.out = -1;
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.pid = -1;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const std::string piped = run.out;
    // With a pipe the capture file stays empty, and without one the piped text does, so the sum is
    // whichever of the two got the output.
    run.out = piped + read_fd(child.out_file);
    run.err = read_fd(child.err_file);
    child.out_file = child.err_file = -1;
    fold_windows_output(run);
    return run;
}

std::string Workspace::scrambled(const std::string &name, const char *source, const char *layout) {
    // A failed import is recorded as a test failure, and the path is returned all the same.
    EXPECT_EQ(kal_imp("-w", layout, "-de", file(source).c_str(), file(name).c_str()), 0);
    return file(name);
}

}  // namespace kal_cli
