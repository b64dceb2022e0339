// The tool must never destroy a file by a default or leave one behind: each
// refusal (the source as its own target, an existing target, a scrambled
// file read as a deck, scrambled bytes to a terminal) leaves the directory
// byte for byte as it was; the layout follows the file names; "-" reads and
// writes the standard streams through unnamed spools; and a fatal signal in
// the middle of a conversion leaves neither the directory nor $TMPDIR with
// anything new.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "kal/kal.h"
#include "support/kal_test.h"

namespace {

namespace fs = std::filesystem;
using kal_cli::kal;
using kal_cli::Outcome;
using kal_cli::RunOptions;
using kal_cli::Workspace;
using kal_test::decode_file;
using kal_test::file_exists;
using kal_cli::read_file;
using kal_cli::tool_is_windows;
using kal_test::TempDir;
using kal_test::write_file;

// Every file under `dir` with its bytes (a link as "-> where", a directory
// as "dir"), so that "unchanged" means unchanged byte for byte.
std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        if (e.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            files[name] = "dir";
        } else {
            files[name] = read_file(e.path().string());
        }
    }
    return files;
}

std::vector<std::string> names(const std::map<std::string, std::string> &files) {
    std::vector<std::string> out;
    for (const auto &[name, bytes] : files) out.push_back(name);
    return out;
}

// The sample decks, scrambled files made from them, and the names the
// refusals are about: an existing target, a hard link and a symbolic link to
// a scrambled file, a link to an existing card file.
struct Fixture : Workspace {
    Fixture() {
        scrambled("s.enc");
        scrambled("a.enc");
        scrambled("exists.enc", "deck.lor", "-lor");
        write_file(file("s.lor"), "an older export\n");
        write_file(file("taken.lor"), "a card file kept by the user\n");
        EXPECT_EQ(link(file("s.enc").c_str(), file("hard.enc").c_str()), 0);
        EXPECT_EQ(symlink("s.enc", file("link.enc").c_str()), 0);
        EXPECT_EQ(symlink("taken.lor", file("taken-link.lor").c_str()), 0);
    }
};

// A run of the tool with $TMPDIR a fresh directory of its own, which must be
// empty again afterwards.
Outcome run_clean(const std::string &dir, const std::vector<std::string> &args, RunOptions options = {}) {
    TempDir tmp;
    options.env.push_back("TMPDIR=" + tmp.path());
    const Outcome run = kal(dir, args, options);
    EXPECT_TRUE(tmp.entries().empty()) << "left in $TMPDIR by: kal " << testing::PrintToString(args);
    return run;
}

// Run options built up one setting at a time.
RunOptions terminal_output() {
    RunOptions o;
    o.stdout_terminal = true;
    return o;
}
RunOptions with_input(const std::string &bytes) {
    RunOptions o;
    o.input = bytes;
    return o;
}
RunOptions with_tmpdir(const TempDir &tmp) {
    RunOptions o;
    o.env.push_back("TMPDIR=" + tmp.path());
    return o;
}

std::string joined(const std::vector<std::string> &args) {
    std::string out;
    for (const auto &a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

TEST(CliSafety, RefusalsLeaveEveryFileAsItWas) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
        std::string input = {};     // standard input, read from this fixture file
        bool terminal = false;      // standard output is a terminal
    };
    const Case cases[] = {
        // Rescrambling keeps a selection only: never onto the source by default.
        {{"rescramble", "s.enc"}, 2, "Rescramble: TARGET is required; --in-place rewrites SOURCE itself"},
        {{"rescramble", "--layout", "vek", "s.enc"}, 2, "TARGET is required"},
        {{"rescramble", "s.enc", "s.enc"}, 1, "are the same file; writing the target would destroy the source (--in-place"},
        {{"rescramble", "--output-dir", ".", "s.enc"}, 1, "Source 's.enc' and target '" + kal_cli::joined(".", "s.enc") + "' are the same file"},
        // The source as its own target, by name, link or hard link.
        {{"export", "s.enc", "s.enc"}, 1, "kal: Source 's.enc' and target 's.enc' are the same file"},
        {{"export", "s.enc", "link.enc"}, 1, "Source 's.enc' and target 'link.enc' are the same file"},
        {{"export", "--layout", "lor", "hard.enc", "s.enc"}, 1, "Source 'hard.enc' and target 's.enc' are the same file"},
        {{"import", "--layout", "lor", "deck.lor", "deck.lor"}, 1, "Source 'deck.lor' and target 'deck.lor' are the same file"},
        // A scrambled project file is no deck.
        {{"import", "--output-dir", ".", "s.enc"}, 1,
         "Source 's.enc' is a scrambled project file, not a card file; 'kal export' converts it to cards"},
        {{"import", "s.enc", "new.enc"}, 1, "is a scrambled project file"},
        {{"import", "--layout", "zun", "--force", "a.enc", "new.enc"}, 1, "is a scrambled project file"},
        {{"import", "-", "new.enc"}, 1, "Standard input is a scrambled project file", "s.enc"},
        // An existing target is replaced only with --force.
        {{"import", "deck.lor", "exists.enc"}, 1, "kal: Target 'exists.enc' already exists; --force replaces it"},
        {{"import"}, 1, "Target 'a.enc' already exists; --force replaces it"},
        {{"export", "--layout", "lor", "s.enc"}, 1, "'s.lor' already exists"},
        {{"export", "s.enc", "taken-link.lor"}, 1, "'taken-link.lor' already exists"},
        {{"rescramble", "s.enc", "exists.enc"}, 1, "'exists.enc' already exists"},
        // Layout conflicts between --layout and the names.
        {{"import", "--layout", "lor", "deck.zun"}, 2,
         "Import: --layout lor conflicts with the extension of 'deck.zun' (zun layout)"},
        {{"import", "--layout", "dav", "--output-dir", "out", "ge2.dav", "deck.LOR"}, 2, "'deck.LOR' (lor layout)"},
        {{"export", "--layout", "lor", "s.enc", "t.dav"}, 2, "Export: --layout lor conflicts with the extension of 't.dav'"},
        {{"export", "--layout", "zun", "s.enc", "t.TAV"}, 2, "(tavrel layout)"},
        // Standard input has no name to derive a target from.
        {{"import", "-"}, 2, "Import: a SOURCE of - (standard input) needs a TARGET"},
        {{"export", "-"}, 2, "Export: a SOURCE of - (standard input) needs a TARGET"},
        {{"import", "--output-dir", "out", "-"}, 2, "standard input (-) has no name for a target"},
        {{"rescramble", "--in-place", "-"}, 2, "--in-place cannot rewrite standard input"},
        {{"rescramble", "--in-place", "--output-dir", "out", "s.enc"}, 2, "--in-place and --output-dir exclude each other"},
        // Scrambled bytes are not for a terminal; cards are.
        {{"import", "ge2.dav", "-"}, 1, "Not writing a scrambled project file to a terminal", {}, true},
        {{"rescramble", "s.enc", "-"}, 1, "to a terminal; redirect standard output, or --force writes it", {}, true},
    };
    for (const Case &c : cases) {
        Fixture w;
        const auto before = snapshot(w.path());
        RunOptions options;
        if (!c.input.empty()) options.input = read_file(w.file(c.input));
        options.stdout_terminal = c.terminal;
        const Outcome run = run_clean(w.path(), c.args, options);
        const std::string shown = joined(c.args);
        EXPECT_EQ(run.status, c.status) << shown << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "\n" << run.err;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_EQ(snapshot(w.path()), before) << shown;
    }
}

// What each name means once the refusals let a run through: the layout from
// the source's (import) or the target's (export) extension, the default
// target beside the source, --force and --in-place; each result equals the
// library's own call.
TEST(CliSafety, NamesChooseTheLayoutAndTheTarget) {
    using Direct = std::function<int(const Workspace &, const std::string &out)>;
    const auto imp = [](const char *scope, const char *layout, const char *source) -> Direct {
        return [=](const Workspace &w, const std::string &out) {
            return kal_imp(scope, layout, "-de", w.file(source).c_str(), out.c_str());
        };
    };
    const auto exp = [](const char *scope, const char *layout, const char *direction = "-ed") -> Direct {
        return [=](const Workspace &w, const std::string &out) {
            return kal_exp(scope, layout, direction, w.file("copy.enc").c_str(), out.c_str());
        };
    };
    struct Case {
        std::vector<std::string> args;
        const char *made;  // the file the run must write
        Direct direct;     // the library's call that makes the same
        bool scrambled;    // compare the decoded cards, not the bytes
    };
    const Case cases[] = {
        {{"import", "deck.zun"}, "deck.enc", imp("-std", "-zun", "deck.zun"), true},
        {{"import", "--part", "all", "UPPER.LOR"}, "UPPER.enc", imp("-w", "-lor", "UPPER.LOR"), true},
        {{"import", "cards.txt"}, "cards.enc", imp("-std", "-dav", "cards.txt"), true},
        {{"import", "--layout", "ZUN", "deck.zun", "z.enc"}, "z.enc", imp("-std", "-zun", "deck.zun"), true},
        {{"import", "--layout", "lor", "lorcards"}, "lorcards.enc", imp("-std", "-lor", "lorcards"), true},
        {{"import", "--force", "--layout", "lor", "deck.lor", "exists.enc"}, "exists.enc",
         imp("-std", "-lor", "deck.lor"), true},
        {{"export", "s.enc"}, "s.zun", exp("-std", "-zun"), false},
        {{"export", "--layout", "vek", "--part", "all", "s.enc"}, "s.vek", exp("-w", "-vek"), false},
        {{"export", "--layout", "tavrel", "s.enc"}, "s.tav", exp("-std", "-tavrel"), false},
        {{"export", "s.enc", "out.TAV"}, "out.TAV", exp("-std", "-tavrel"), false},
        {{"export", "s.enc", "out.tavrel"}, "out.tavrel", exp("-std", "-tavrel"), false},
        {{"export", "--part", "all", "s.enc", "out.Dav"}, "out.Dav", exp("-w", "-dav"), false},
        {{"export", "s.enc", "out.vek"}, "out.vek", exp("-std", "-vek"), false},
        {{"export", "--layout", "LOR", "s.enc", "out.lor"}, "out.lor", exp("-std", "-lor"), false},
        {{"export", "s.enc", "out.txt"}, "out.txt", exp("-std", "-zun"), false},
        {{"export", "-f", "--layout", "lor", "s.enc", "taken.lor"}, "taken.lor", exp("-std", "-lor"), false},
        {{"rescramble", "--in-place", "--layout", "vek", "s.enc"}, "s.enc", exp("-std", "-vek", "-ee"), true},
        {{"rescramble", "--force", "s.enc", "exists.enc"}, "exists.enc", exp("-std", "-zun", "-ee"), true},
    };
    for (const Case &c : cases) {
        Fixture w;
        write_file(w.file("UPPER.LOR"), read_file(w.file("deck.lor")));
        write_file(w.file("lorcards"), read_file(w.file("deck.lor")));
        write_file(w.file("cards.txt"), read_file(w.file("ge2.dav")));
        write_file(w.file("copy.enc"), read_file(w.file("s.enc")));
        const std::string shown = joined(c.args);
        const Outcome run = run_clean(w.path(), c.args);
        ASSERT_EQ(run.status, 0) << shown << "\n" << run.err;
        EXPECT_EQ(run.out, "") << shown;
        ASSERT_EQ(c.direct(w, w.file("direct.out")), 0) << shown;
        if (c.scrambled) {
            EXPECT_EQ(decode_file(w.file(c.made)), decode_file(w.file("direct.out"))) << shown;
        } else {
            EXPECT_EQ(read_file(w.file(c.made)), read_file(w.file("direct.out"))) << shown;
        }
    }

    // A device is no existing file: it is written without --force.
    Fixture w;
    const Outcome to_device = run_clean(w.path(), {"export", "s.enc", tool_is_windows() ? "NUL" : "/dev/null"});
    EXPECT_EQ(to_device.status, 0) << to_device.err;
}

// Rescrambling says what it kept, for each file, unless -q.
TEST(CliSafety, RescrambleSaysWhatItKept) {
    Fixture w;
    ASSERT_EQ(kal_exp("-std", "-vek", "-ee", w.file("a.enc").c_str(), w.file("vek.enc").c_str()), 0);
    const auto records = [&](const char *name) { return std::to_string((read_file(w.file(name)).size() - 40320) / 320); };
    const std::string all = records("s.enc"), kept = records("vek.enc");
    ASSERT_NE(all, kept) << "the sample must lose records to the selection";

    const Outcome in_place = run_clean(w.path(), {"rescramble", "--in-place", "--layout", "vek", "s.enc"});
    ASSERT_EQ(in_place.status, 0) << in_place.err;
    EXPECT_EQ(in_place.err, "kal: s.enc: kept " + kept + " of " + all + " records: the vek selection of the project part\n");

    const Outcome to_target = run_clean(w.path(), {"rescramble", "--layout", "vek", "a.enc", "b.enc"});
    EXPECT_EQ(to_target.err, "kal: a.enc -> b.enc: kept " + kept + " of " + all +
                                 " records: the vek selection of the project part\n");
    EXPECT_EQ(run_clean(w.path(), {"rescramble", "-q", "--layout", "vek", "a.enc", "c.enc"}).err, "");

    write_file(w.file("d.enc"), read_file(w.file("a.enc")));
    const Outcome batch = run_clean(w.path(), {"rescramble", "--in-place", "--layout", "vek", "a.enc", "d.enc"});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.err, "kal: a.enc: kept " + kept + " of " + all + " records: the vek selection of the project part\n"
                         "kal: d.enc: kept " + kept + " of " + all + " records: the vek selection of the project part\n"
                         "kal: 2 of 2 files converted\n");
    EXPECT_EQ(decode_file(w.file("d.enc")), decode_file(w.file("vek.enc")));
}

// A batch refuses per file and counts the refusals apart from the failures.
TEST(CliSafety, BatchCountsRefusals) {
    Fixture w;
    fs::create_directory(w.file("out"));
    write_file(w.file("out/deck.enc"), "made by hand\n");
    const Outcome run = run_clean(w.path(), {"import", "--output-dir", "out", "ge2.dav", "missing.dav", "deck.lor"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kal: Cannot open file 'missing.dav'\n"
                       "kal: No such file or directory\n"
                       "kal: Target '" + kal_cli::joined("out", "deck.enc") + "' already exists; --force replaces it\n"
                       "kal: 1 of 3 files converted, 1 failed, 1 refused (exists; --force replaces)\n");
    EXPECT_EQ(read_file(w.file("out/deck.enc")), "made by hand\n");
    EXPECT_TRUE(file_exists(w.file("out/ge2.enc")));

    // Per source, the layout comes from its extension.
    const Outcome forced = run_clean(w.path(), {"import", "-f", "--output-dir", "out", "deck.lor", "deck.zun"});
    EXPECT_EQ(forced.status, 1) << "deck.lor and deck.zun both name out/deck.enc";
    ASSERT_EQ(kal_imp("-std", "-lor", "-de", w.file("deck.lor").c_str(), w.file("direct.enc").c_str()), 0);
    EXPECT_EQ(decode_file(w.file("out/deck.enc")), decode_file(w.file("direct.enc")));
}

// "-" as the source: standard input through an unnamed spool, for every
// import layout (the zun import reads its source twice) and for export and
// rescramble; a pipe named as the source of a zun import is spooled too.
TEST(CliSafety, StandardInputAsSource) {
    struct Case {
        std::vector<std::string> args;
        const char *input;
        std::function<int(const Workspace &, const std::string &)> direct;
        bool scrambled;
    };
    const auto imp = [](const char *scope, const char *layout, const char *source) {
        return [=](const Workspace &w, const std::string &out) {
            return kal_imp(scope, layout, "-de", w.file(source).c_str(), out.c_str());
        };
    };
    const Case cases[] = {
        {{"import", "-", "t.enc"}, "ge2.dav", imp("-std", "-dav", "ge2.dav"), true},
        {{"import", "--layout", "lor", "--part", "all", "-", "t.enc"}, "deck.lor", imp("-w", "-lor", "deck.lor"), true},
        {{"import", "--layout", "zun", "-", "t.enc"}, "deck.zun", imp("-std", "-zun", "deck.zun"), true},
        {{"import", "--layout", "zun", "--part", "all", "-", "t.enc"}, "deck.zun", imp("-w", "-zun", "deck.zun"), true},
        {{"export", "--layout", "lor", "--part", "all", "-", "t.lor"}, "s.enc",
         [](const Workspace &w, const std::string &out) {
             return kal_exp("-w", "-lor", "-ed", w.file("s.enc").c_str(), out.c_str());
         },
         false},
        {{"rescramble", "--layout", "vek", "-", "t.enc"}, "s.enc",
         [](const Workspace &w, const std::string &out) {
             return kal_exp("-std", "-vek", "-ee", w.file("s.enc").c_str(), out.c_str());
         },
         true},
    };
    for (const Case &c : cases) {
        Fixture w;
        const std::string shown = joined(c.args);
        const Outcome run = run_clean(w.path(), c.args, with_input(read_file(w.file(c.input))));
        ASSERT_EQ(run.status, 0) << shown << "\n" << run.err;
        ASSERT_EQ(c.direct(w, w.file("direct.out")), 0);
        const std::string made = w.file(c.args[c.args.size() - 1]);
        if (c.scrambled) {
            EXPECT_EQ(decode_file(made), decode_file(w.file("direct.out"))) << shown;
        } else {
            EXPECT_EQ(read_file(made), read_file(w.file("direct.out"))) << shown;
        }
    }

    // A named pipe as the source of the zun import (a FIFO of the file
    // system, which Windows does not have).
    if (tool_is_windows()) return;
    Workspace w;
    TempDir feed, tmp;
    const std::string fifo = feed.file("feed.zun");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    kal_cli::Child child = kal_cli::start(w.path(), {"import", fifo, "t.enc"}, with_tmpdir(tmp));
    {
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string deck = read_file(w.file("deck.zun"));
        ASSERT_EQ(write(fd, deck.data(), deck.size()), static_cast<ssize_t>(deck.size()));
        close(fd);
    }
    const Outcome run = kal_cli::finish(child);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(kal_imp("-std", "-zun", "-de", w.file("deck.zun").c_str(), w.file("direct.enc").c_str()), 0);
    EXPECT_EQ(decode_file(w.file("t.enc")), decode_file(w.file("direct.enc")));
    EXPECT_TRUE(tmp.entries().empty());
}

// "-" as the target: the conversion writes an unnamed spool that is then
// copied to standard output; a write error there is a failure.
TEST(CliSafety, StandardOutputAsTarget) {
    Fixture w;
    const Outcome both = run_clean(w.path(), {"import", "--layout", "zun", "-", "-"},
                                   with_input(read_file(w.file("deck.zun"))));
    ASSERT_EQ(both.status, 0) << both.err;
    write_file(w.file("from-stdout.enc"), both.out);
    ASSERT_EQ(kal_imp("-std", "-zun", "-de", w.file("deck.zun").c_str(), w.file("direct.enc").c_str()), 0);
    EXPECT_EQ(decode_file(w.file("from-stdout.enc")), decode_file(w.file("direct.enc")));

    // Cards may go to a terminal; scrambled bytes only with --force.
    const Outcome cards = kal(w.path(), {"export", "s.enc", "-"}, terminal_output());
    EXPECT_EQ(cards.status, 0) << cards.err;
    EXPECT_NE(cards.out.find("NORTH RIDGE GAS PLANT"), std::string::npos) << cards.out;
    const Outcome forced = kal(w.path(), {"import", "--force", "ge2.dav", "-"}, terminal_output());
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_GE(forced.out.size(), 40320u);

    // Standard output named as a path is no existing file either: it is
    // written in place, not refused and not replaced.  (Windows has no such
    // path: CON is the console, whatever standard output is.)
    if (!tool_is_windows()) {
        const Outcome named = run_clean(w.path(), {"export", "--layout", "lor", "s.enc", "/dev/stdout"});
        ASSERT_EQ(named.status, 0) << named.err;
        ASSERT_EQ(kal_exp("-std", "-lor", "-ed", w.file("s.enc").c_str(), w.file("direct.lor").c_str()), 0);
        EXPECT_EQ(named.out, read_file(w.file("direct.lor")));
    }

    // A write error on standard output fails the run; so does a closed one,
    // whose number no spool may take.
    for (const bool closed : {false, true}) {
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"export", "s.enc", "-"}, {"import", "ge2.dav", "-"}, {"rescramble", "s.enc", "-"}}) {
            const auto before = snapshot(w.path());
            TempDir tmp;
            RunOptions options = with_tmpdir(tmp);
            options.stdout_path = "/dev/full";
            options.stdout_closed = closed;
            kal_cli::Child child = kal_cli::start(w.path(), args, options);
            const Outcome run = kal_cli::finish(child);
            // The Windows C runtime names no reason for a failed write to a
            // full device or a closed handle.
            const std::string why = tool_is_windows() ? "" : closed ? ": Bad file descriptor" : ": No space left on device";
            EXPECT_EQ(run.status, 1) << joined(args);
            EXPECT_NE(run.err.find("kal: Cannot write standard output" + why), std::string::npos)
                << joined(args) << "\n" << run.err;
            EXPECT_EQ(snapshot(w.path()), before);
            EXPECT_TRUE(tmp.entries().empty());
        }
    }
}

// Two runs in the same second must not write the same key material.
TEST(CliSafety, EachRunDrawsFreshKeyMaterial) {
    Workspace w;
    ASSERT_EQ(kal(w.path(), {"import", "ge2.dav", "one.enc"}).status, 0);
    ASSERT_EQ(kal(w.path(), {"import", "ge2.dav", "two.enc"}).status, 0);
    const std::string one = read_file(w.file("one.enc")), two = read_file(w.file("two.enc"));
    ASSERT_EQ(one.size(), two.size());
    EXPECT_NE(one.substr(32320, 8000), two.substr(32320, 8000));
    EXPECT_NE(one.substr(0, 32000), two.substr(0, 32000));
}

// Wait until `pred` holds, for at most ten seconds.
bool eventually(const std::function<bool()> &pred) {
    for (int i = 0; i < 10000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// The targets of the open descriptors of process `pid`.
std::vector<std::string> open_files(pid_t pid) {
    std::vector<std::string> links;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code ec2;
        const fs::path target = fs::read_symlink(e.path(), ec2);
        if (!ec2) links.push_back(target.string());
    }
    return links;
}

std::string temp_name(pid_t pid, unsigned n) {
    char name[32];
    std::snprintf(name, sizeof name, ".kal-%08x-%02x.tmp", static_cast<unsigned>(pid), n);
    return name;
}

// A fatal signal while an import is writing its target: the import reads
// its deck from a named pipe that the test feeds only half-way, so the
// signal is sure to find the library writing.  The names the library gives
// a named temporary are planted in the target's directory to check that the
// handler removes them (and no name of another process); afterwards the
// directory and $TMPDIR hold exactly what they held before, and the exit
// status names the signal.
TEST(CliSafetySignals, FatalSignalMidConversionLeavesNothing) {
    KAL_CLI_POSIX_ONLY("POSIX signals sent to the tool; on Windows Ctrl-C and Ctrl-Break are console events");
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
        Workspace w;
        TempDir feed, tmp;
        const std::string fifo = feed.file("feed.dav");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string dir = fs::canonical(w.path()).string();
        const std::string other = temp_name(getpid(), 0);  // not the child's: must stay
        write_file(w.file(other), "another process's temporary\n");
        const auto before = snapshot(w.path());

        kal_cli::Child child = kal_cli::start(w.path(), {"import", fifo, "t.enc"}, with_tmpdir(tmp));
        // The open returns once the library has opened its source: the
        // conversion is under way.
        int fd = -1;
        ASSERT_TRUE(eventually([&] { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
            << "the tool never opened its source";
        const std::string deck = read_file(w.file("ge2.dav"));
        ASSERT_EQ(write(fd, deck.data(), deck.size() / 2), static_cast<ssize_t>(deck.size() / 2));
        std::string temporary;
        ASSERT_TRUE(eventually([&] {
            for (const std::string &link : open_files(child.pid)) {
                if (link.rfind(dir + "/", 0) == 0) temporary = link;
            }
            return !temporary.empty();
        })) << "the library never opened its target";
        for (const unsigned n : {0x00u, 0x01u, 0x7au, 0xffu}) write_file(w.file(temp_name(child.pid, n)), "x");

        ASSERT_EQ(kill(child.pid, sig), 0);
        const Outcome run = kal_cli::finish(child);
        close(fd);
        EXPECT_EQ(run.signal, sig) << run.err;
        EXPECT_TRUE(tmp.entries().empty());
        auto after = snapshot(w.path());
        for (const unsigned n : {0x00u, 0x01u, 0x7au, 0xffu}) {
            EXPECT_EQ(after.count(temp_name(child.pid, n)), 0u) << "signal " << sig;
        }
        EXPECT_EQ(after.count(other), 1u) << "signal " << sig;
        EXPECT_EQ(after, before) << "signal " << sig << ": " << testing::PrintToString(names(after));
    }
}

// A reader that goes away early: the copy to standard output ends with
// SIGPIPE and the spool behind it is gone with the process.
TEST(CliSafetySignals, ReaderClosingEarlyLeavesNothing) {
    KAL_CLI_POSIX_ONLY("SIGPIPE");
    Workspace w;
    const Outcome made = kal_cli::spawn(w.path(), "python3",
                                        {std::string(KAL_TEST_SOURCE_DIR) + "/bench/gen_deck.py", "lor", "20000", "big.lor"});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(kal_imp("-w", "-lor", "-de", w.file("big.lor").c_str(), w.file("big.enc").c_str()), 0);
    const auto before = snapshot(w.path());
    TempDir tmp;
    RunOptions options = with_tmpdir(tmp);
    options.stdout_pipe = true;
    kal_cli::Child child =
        kal_cli::start(w.path(), {"export", "--layout", "lor", "--part", "all", "big.enc", "-"}, options);
    char first[100];
    ASSERT_GT(read(child.out, first, sizeof first), 0);
    close(child.out);
    child.out = -1;
    const Outcome run = kal_cli::finish(child);
    EXPECT_EQ(run.signal, SIGPIPE) << run.status << run.err;
    EXPECT_TRUE(tmp.entries().empty());
    EXPECT_EQ(snapshot(w.path()), before);
}

// Killed while it copies standard input: the spool has no name to leave.
TEST(CliSafetySignals, KilledWhileReadingStandardInputLeavesNothing) {
    KAL_CLI_POSIX_ONLY("POSIX signals sent to the tool");
    Workspace w;
    TempDir feed, tmp;
    const std::string fifo = feed.file("stdin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto before = snapshot(w.path());
    // The child's standard input is the named pipe, opened by a shell that
    // then becomes the tool.
    const std::string command = "exec \"$0\" import - t.enc < \"$1\"";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", tmp.path().c_str(), 1);
        if (chdir(w.path().c_str()) != 0) _exit(127);
        execl("/bin/sh", "sh", "-c", command.c_str(), kal_cli::kal_path(), fifo.c_str(), nullptr);
        _exit(127);
    }
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string deck = read_file(w.file("ge2.dav"));
    ASSERT_EQ(write(fd, deck.data(), deck.size() / 2), static_cast<ssize_t>(deck.size() / 2));
    // The spool exists once the tool holds a file in $TMPDIR open.
    const std::string tmp_dir = fs::canonical(tmp.path()).string();
    ASSERT_TRUE(eventually([&] {
        for (const std::string &link : open_files(pid)) {
            if (link.rfind(tmp_dir + "/", 0) == 0) return true;
        }
        return false;
    })) << "no spool seen";
    EXPECT_TRUE(tmp.entries().empty()) << "the spool has a name";
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fd);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(tmp.entries().empty());
    EXPECT_EQ(snapshot(w.path()), before);
}

}  // namespace
