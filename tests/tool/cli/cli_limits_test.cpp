// Sources that never end stop every command with a message (a stated limit
// or the first thing that cannot be), and every command under a sweep of
// memory limits (ulimit -v): it works, or it
// ends with "Out of memory" and exit status 3, never on a signal (an abort
// from an exception no one caught, a thread left running), and either way it
// leaves nothing behind: the folder and $TMPDIR hold what they held, plus
// the target of a run that worked.
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "support/kal_test.h"

namespace {

using kal_cli::Outcome;
using kal_cli::RunOptions;
using kal_cli::Workspace;
using kal_test::TempDir;

// The tool under `ulimit -v kib`, in `dir`.
Outcome limited(const std::string &dir, unsigned kib, const std::vector<std::string> &args, const RunOptions &o) {
    std::vector<std::string> sh = {"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"",
                                   kal_cli::kal_path()};
    sh.insert(sh.end(), args.begin(), args.end());
    return kal_cli::spawn(dir, "/bin/sh", sh, o);
}

std::string shown(const std::vector<std::string> &args) {
    std::string s = "kal";
    for (const std::string &a : args) s += " " + a;
    return s;
}

TEST(CliLimits, EveryCommandWorksOrIsOutOfMemory) {
#if defined(KAL_SANITIZED)
    GTEST_SKIP() << "the sanitizers' runtimes reserve more address space than any limit here";
#endif
    KAL_CLI_POSIX_ONLY("ulimit -v");
    Workspace w;
    w.scrambled("a.enc", "deck.lor", "-lor");
    w.scrambled("b.enc", "ge2.dav", "-dav");
    kal_test::write_file(w.file("a.cards"), kal_cli::kal(w.path(), {"unpack", "a.enc"}).out);
    TempDir tmp;

    // The smallest limit the tool starts under at all; the sweep starts 4 MB
    // above it.  Closer to it the library's own buffers can be refused, and
    // the functions of kal.h say so as they always have ("Cannot create
    // file '...'"), which the converting commands pass on unchanged.
    unsigned start = 0;
    for (unsigned kib = 4000; kib <= 64000 && start == 0; kib += 1000) {
        if (limited(w.path(), kib, {"--version"}, {}).status == 0) start = kib;
    }
    ASSERT_NE(start, 0u) << "the tool does not start under 64 MB";

    struct Case {
        std::vector<std::string> args;
        std::set<int> works;   // exit statuses of a run that worked
        std::string target;    // the file a run that worked leaves ("" none)
        std::string input = {};  // standard input
    };
    const std::string deck = kal_cli::read_file(w.file("deck.lor"));
    const Case cases[] = {
        {{"info", "a.enc"}, {0}, ""},
        {{"verify", "a.enc"}, {0}, ""},
        {{"dump", "a.enc"}, {0}, ""},
        {{"textconv", "a.enc"}, {0}, ""},
        {{"diff", "a.enc", "b.enc"}, {1}, ""},
        {{"lint", "deck.lor"}, {0, 1}, ""},
        {{"lint", "-"}, {0, 1}, "", deck},
        {{"merge-file", "m.enc", "a.enc", "b.enc"}, {0, 1}, "m.enc"},
        {{"export", "a.enc", "out.lor"}, {0}, "out.lor"},
        {{"import", "deck.lor", "out.enc"}, {0}, "out.enc"},
        {{"import", "--layout", "lor", "-", "out.enc"}, {0}, "out.enc", deck},
        {{"rescramble", "a.enc", "out.enc"}, {0}, "out.enc"},
        {{"unpack", "a.enc", "out.cards"}, {0}, "out.cards"},
        {{"pack", "a.cards", "out.enc"}, {0}, "out.enc"},
        {{"pack", "--like", "a.enc", "a.cards", "out.enc"}, {0}, "out.enc"},
        {{"call", "kal_exp", "-w", "-lor", "-ed", "a.enc", "out.txt"}, {0}, "out.txt"},
    };
    for (const Case &c : cases) {
        for (unsigned kib = start + 4000; kib <= start + 40000; kib += 2000) {
            const std::string context = "ulimit -v " + std::to_string(kib) + ": " + shown(c.args);
            kal_test::write_file(w.file("m.enc"), kal_cli::read_file(w.file("a.enc")));
            const std::vector<std::string> before = w.entries();
            RunOptions o;
            o.env = {"TMPDIR=" + tmp.path()};
            o.input = c.input;
            const Outcome run = limited(w.path(), kib, c.args, o);
            ASSERT_EQ(run.signal, 0) << context << "\n" << run.err;
            const bool worked = c.works.count(run.status) != 0;
            if (!worked) {
                EXPECT_EQ(run.status, 3) << context << "\n" << run.err;
                EXPECT_NE(run.err.find("Out of memory"), std::string::npos) << context << "\n" << run.err;
            }
            std::vector<std::string> after = w.entries();
            if (worked && !c.target.empty() && c.target != "m.enc") std::erase(after, c.target);
            EXPECT_EQ(after, before) << context;
            EXPECT_TRUE(tmp.entries().empty()) << context;
            if (!worked) {
                EXPECT_EQ(kal_cli::read_file(w.file("m.enc")), kal_cli::read_file(w.file("a.enc"))) << context;
            }
            if (!c.target.empty() && c.target != "m.enc") std::remove(w.file(c.target).c_str());
        }
    }
}

// A source that never ends (/dev/zero) stops each command that reads it with
// a message saying why, at once or at a stated limit, and leaves nothing in
// the folder or in $TMPDIR.  (Run under timeout(1) so that a command that
// hangs fails the test instead of hanging it.)
TEST(CliLimits, EndlessSourcesStopWithAReason) {
    KAL_CLI_POSIX_ONLY("/dev/zero");
    Workspace w;
    w.scrambled("a.enc", "deck.lor", "-lor");
    TempDir tmp;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;  // part of standard error
    };
    const std::string more = "'/dev/zero': it gives more than 1 GiB, more than a command keeps of a stream";
    const Case cases[] = {
        {{"info", "/dev/zero"}, 1, "Cannot decode the cards of '/dev/zero'"},
        {{"verify", "/dev/zero"}, 1, ""},
        {{"dump", "/dev/zero"}, 1, "Cannot open file '/dev/zero'"},
        {{"textconv", "/dev/zero"}, 1, more},
        {{"diff", "/dev/zero", "a.enc"}, 2, more},
        {{"lint", "/dev/zero"}, 2, more},
        {{"merge-file", "a.enc", "a.enc", "/dev/zero"}, 2, more},
        {{"pack", "/dev/zero", "out.enc"}, 1, "Line 1, column 1: a NUL byte (byte 0)"},
    };
    const std::vector<std::string> before = w.entries();
    for (const Case &c : cases) {
        std::vector<std::string> args = {"300", kal_cli::kal_path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions o;
        o.env = {"TMPDIR=" + tmp.path()};
        const Outcome run = kal_cli::spawn(w.path(), "timeout", args, o);
        ASSERT_NE(run.status, 124) << shown(c.args) << ": still reading after 300 s";
        EXPECT_EQ(run.status, c.status) << shown(c.args) << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << shown(c.args) << "\n" << run.err;
        if (c.args[0] == "verify") {
            EXPECT_NE(run.out.find("/dev/zero: FAILED"), std::string::npos) << run.out;
        }
        EXPECT_EQ(w.entries(), before) << shown(c.args);
        EXPECT_TRUE(tmp.entries().empty()) << shown(c.args);
    }
}

}  // namespace
