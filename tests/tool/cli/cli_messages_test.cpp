// What the kal tool says: the library's message unchanged with the tool's
// reason on the next line, one capitalisation for every line, warnings for
// damaged files that still convert, write errors of standard output as
// failures, and the help and "did you mean" of a mistyped command line.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "support/kal_test.h"

namespace {

using kal_cli::kal;
using kal_cli::Outcome;
using kal_cli::RunOptions;
using kal_cli::Workspace;
using kal_cli::joined;
using kal_cli::read_file;
using kal_cli::tool_is_windows;
using kal_test::split_lines;
using kal_test::TempDir;
using kal_test::write_file;

// Joins the arguments with single blanks for failure messages only. Nothing is quoted, so {"call",
// "kal_imp", "-p "} reads "kal call kal_imp -p " and an empty argument shows as one more blank.
std::string shown(const std::vector<std::string> &args) {
    std::string text = "kal";
    for (const std::string &a : args) text += " " + a;
    return text;
}

// Every line the tool writes after "kal: " starts with a capital letter (a
// function name such as kal_exp excepted).
void expect_capitalised(const std::string &err, const std::string &context) {
    // Goes through every line of standard error, so that a hint or usage line after the first
    // message is held to the rule too.
    for (const std::string &line : split_lines(err)) {
        // Lines without the prefix, such as a usage text, are passed over; only what follows "kal:
        // " is judged.
        if (line.rfind("kal: ", 0) != 0) continue;
        const std::string text = line.substr(5);
        if (text.rfind("kal_", 0) == 0) continue;
        // A line with nothing after the prefix fails as well. The cast is needed because
        // std::islower is undefined for a negative char, which a byte above 127 can be. Digits,
        // quotes and dashes pass, since only lower case is refused.
        EXPECT_FALSE(text.empty() || std::islower(static_cast<unsigned char>(text[0])))
            << context << ": " << line;
    }
}

// A workspace with a good scrambled file and the damaged inputs the
// failures below need.
struct Fixture : Workspace {
    // The Workspace base is complete before the constructor body runs, so scrambled() and file()
    // can be used there. The bytes are kept because perm.enc is a copy of them with one byte of
    // the key block changed.
    std::string good;  // bytes of s.enc
    Fixture() {
        good = read_file(scrambled("s.enc"));
        write_file(file("small.enc"), std::string(1234, 'A'));
        std::string perm = good;
        perm[32320 + 3] = static_cast<char>(32 + 10);  // slot 0 holds 10
        write_file(file("perm.enc"), perm);
        write_file(file("short.key"), std::string(200, 'K') + "\n");
        write_file(file("bad.key"), std::string(400, 'K') + '\x01' + std::string(100, 'K'));
        mkdir(file("sub").c_str(), 0755);
        write_file(file("plain"), "not a folder\n");
    }
};

// Each row runs the tool once in the same workspace and must fail with status 1, print nothing on
// standard output and write exactly two lines on standard error. No row may leave a file behind
// that a later row would trip over.
TEST(CliMessages, LibraryMessageThenItsReason) {
    Fixture w;
    struct Case {
        std::vector<std::string> args;
        const char *message;  // the library's line, exactly
        const char *reason;   // the tool's line after it
    };
    // The numbers in the reasons come from the fixture: small.enc is 1,234 bytes long, short.key
    // has 200 characters before its newline, and bad.key has 400 good characters, so its byte \x01
    // stands at offset 400 counted from 0. Change the fixture and these texts together.
    const Case cases[] = {
        {{"import", "nosuch.dav", "t.enc"}, "Cannot open file 'nosuch.dav'", "No such file or directory"},
        {{"import", "sub", "t.enc"}, "Cannot open file 'sub'", "Is a directory"},
        {{"export", "small.enc", "t.lor"}, "Cannot open file 'small.enc'",
         "Not a scrambled project file (1,234 bytes; one has at least 40,320)"},
        {{"dump", "perm.enc"}, "Cannot open file 'perm.enc'", "Invalid group permutation in the key block"},
        {{"export", "--key-file", "missing.key", "s.enc", "t.lor"}, "Cannot open file 'missing.key'",
         "Key file: No such file or directory"},
        {{"export", "--key-file", "short.key", "s.enc", "t.lor"}, "Cannot open file 'short.key'",
         "Key file has 200 bytes before its line end, needs at least 320"},
        {{"import", "--key-file", "bad.key", "ge2.dav", "t.enc"}, "Cannot open file 'bad.key'",
         "Key file has a byte outside 32..127 at offset 400 (code 1)"},
        {{"export", "s.enc", "nodir/t.lor"}, "Cannot open file 'nodir/t.lor'", "Folder 'nodir' does not exist"},
        {{"import", "ge2.dav", "nodir/t.enc"}, "Cannot create file 'nodir/t.enc'", "Folder 'nodir' does not exist"},
        {{"rescramble", "s.enc", "plain/t.enc"}, "Cannot create file 'plain/t.enc'", "Folder 'plain': Not a directory"},
        {{"export", "s.enc", "sub"}, "Cannot open file 'sub'", "Is a directory"},
        {{"call", "kal_exp", "-std", "-lor", "-ed", "s.enc", "/dev/full"}, "Cannot write file '/dev/full'",
         "No space left on device"},
        {{"call", "kal_imp", "-x", "-dav", "-de", "ge2.dav", "t.enc"}, "Invalid flag1: >-x<",
         "The scope (flag1) of kal_imp is -std (project part), -w (whole deck) or -p (area part)"},
        {{"call", "kal_imp", "-p ", "-dav", "-de", "ge2.dav", "t.enc"}, "Invalid flag1: >-p <",
         "The scope (flag1) of kal_imp is -std (project part), -w (whole deck) or -p (area part); "
         "blanks around a flag are not trimmed"},
        {{"call", "kal_export", "-std", "-lorx", "-ed", "s.enc", "t.lor", ""}, "Invalid flag2: >-lorx<",
         "The layout (flag2) of kal_export with -ed is -zun, -vek, -lor, -dav or -tavrel"},
        {{"call", "kal_exp", "-std", "-lor", "-de", "s.enc", "t.lor"}, "Invalid flag3: >-de<",
         "The direction (flag3) of kal_exp is -ed (to a card file) or -ee (to a new scrambled project file)"},
    };
    // The rows name files relative to the workspace, the folder the tool runs in, which is why the
    // messages can be compared without any temporary path in them.
    for (const Case &c : cases) {
        const Outcome run = kal(w.path(), c.args);
        EXPECT_EQ(run.status, 1) << shown(c.args);
        EXPECT_EQ(run.out, "") << shown(c.args);
        // The whole of standard error is compared, so an extra warning, a missing line end or the
        // two lines in the other order fails the row.
        EXPECT_EQ(run.err, std::string("kal: ") + c.message + "\nkal: " + c.reason + "\n") << shown(c.args);
    }
    // Checked once after all rows: t.enc and t.lor are the outputs most rows name, and a refused
    // command must not leave even an empty one. This has to stay ahead of the runs below, which
    // name t.enc again.
    EXPECT_FALSE(kal_test::file_exists(w.file("t.enc")));
    EXPECT_FALSE(kal_test::file_exists(w.file("t.lor")));

    // info does not hand such files to the library, and says why it shows no cards.
    const Outcome info = kal(w.path(), {"info", "--json", "small.enc", "perm.enc", "s.enc"});
    // One bad file among the three is enough for status 1, although s.enc is good. The exact text
    // below also shows that s.enc adds no line of its own and that the second file is still looked
    // at after the first has failed.
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err,
              "kal: Cannot decode the cards of 'small.enc': not a scrambled project file (1,234 bytes; one has at "
              "least 40,320)\n"
              "kal: Cannot decode the cards of 'perm.enc': the key block holds no valid permutation\n");

    // The refusals the library keeps silent end with the rule it applied.
    const Outcome whole = kal(w.path(), {"call", "kal_exp", "-w", "-zun", "-ee", "s.enc", "t.enc"});
    // For these refusals only the last line is fixed; what comes before it on standard error is
    // left open.
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(split_lines(whole.err).back(), "kal: With -ee, kal_exp takes only the scope -std (the project part)");
    const Outcome layout = kal(w.path(), {"call", "kal_export", "-std", "-lor", "-ee", "s.enc", "t.enc", ""});
    EXPECT_EQ(split_lines(layout.err).back(), "kal: With -ee, kal_export takes only the layouts -zun and -vek");

    // A folder the user may not write to (root may write anywhere).
    if (geteuid() != 0) {
        // The mode has no write bit, and a umask can only take bits away, so the folder is closed
        // to its owner whatever the umask is.
        mkdir(w.file("locked").c_str(), 0555);
        const Outcome locked = kal(w.path(), {"import", "ge2.dav", "locked/t.enc"});
        EXPECT_EQ(locked.err, "kal: Cannot create file 'locked/t.enc'\nkal: Folder 'locked': Permission denied\n");
        chmod(w.file("locked").c_str(), 0755);
    }
}

// The default key file is found from the library's own place: a copy of the
// library alone has none beside it.
TEST(CliMessages, DefaultKeyFileIsNamed) {
    // The rest depends on the loader's search path, so the test runs on POSIX only.
    KAL_CLI_POSIX_ONLY("a copy of the shared library found through LD_LIBRARY_PATH");
    Workspace w;
    TempDir lib;
    // The copy needs the name the loader looks for, libkal.so.1, and stands alone in its own
    // folder, so no key file can be found next to it.
    write_file(lib.file("libkal.so.1"), read_file(KAL_LIBRARY_PATH));
    RunOptions options;
    // A KAL_KEY_FILE inherited from the caller's environment would name a key file, and the
    // default one would not be looked for.
    options.unset = {"KAL_KEY_FILE"};
    options.env = {"LD_LIBRARY_PATH=" + lib.path()};
    const Outcome run = kal(w.path(), {"import", "ge2.dav", "t.enc"}, options);
    EXPECT_EQ(run.status, 1);
    const auto lines = split_lines(run.err);
    // An assertion that stops the test, because both lines are indexed next.
    ASSERT_EQ(lines.size(), 2u) << run.err;
    // Only the start is compared: the folder must be that of the copied library, while the name of
    // the key file in it is left open.
    EXPECT_EQ(lines[0].rfind("kal: Cannot open file '" + lib.path(), 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "kal: Default key file: No such file or directory (--key-file or KAL_KEY_FILE names another)");
}

// Records asked for past the end of a file are said to be missing, not
// printed as nothing with success.
TEST(CliMessages, RecordsPastTheEnd) {
    Workspace w;
    w.scrambled("s.enc");
    // The head of 40,320 bytes is 126 records of 320. A file of 43,520 bytes, for example, gives
    // 136 - 126 = 10 records. The range 60-70 below is past the end only while this count stays
    // under 60.
    const std::size_t count = kal_cli::read_file(w.file("s.enc")).size() / 320 - 126;  // records after the head
    const Outcome past = kal(w.path(), {"dump", "--records", "60-70", "s.enc"});
    EXPECT_EQ(past.status, 1);
    EXPECT_EQ(past.out, "");
    EXPECT_EQ(past.err, "kal: No record 60-70: 's.enc' has " + std::to_string(count) + " records\n");
    // A range that starts at the last record and runs past the end still succeeds and is cut to
    // what exists: with 10 records, 10-70 prints one line, record 10.
    const Outcome last = kal(w.path(), {"dump", "--records", std::to_string(count) + "-70", "s.enc"});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(kal_test::split_lines(last.out).size(), 1u);
}

// Mistakes in the command line end with status 2, while a command that was understood but failed
// ends with 1. Scripts can tell the two apart, so the tests keep them separate.
TEST(CliMessages, ParseErrorsInTheToolsWords) {
    Workspace w;
    w.scrambled("s.enc");
    struct Case {
        std::vector<std::string> args;
        const char *line;  // the first line on standard error
    };
    // A suggestion is expected only where a known name is near: 'exprot' gets 'export' and 'im'
    // gets 'import', but 'bogus' gets none. 'verify --number' gets none either, though dump has
    // that very option.
    const Case cases[] = {
        {{"import", "--layout", "vek"}, "Option --layout takes dav, lor or zun, not 'vek'"},
        {{"export", "--layout", "tavrell"},
         "Option --layout takes zun, vek, lor, dav or tavrel, not 'tavrell' (did you mean 'tavrel'?)"},
        {{"dump", "--records"}, "Option --records needs a value (A-B)"},
        {{"--key-file"}, "Option --key-file needs a value (PATH)"},
        {{"dump"}, "FILE is required"},
        {{"dump", "s.enc", "b"}, "Unexpected argument 'b' for dump"},
        {{"dump", "--records", "3-2", "s.enc"},
         "Option --records takes A-B, A-, -B or N with record numbers from 1, not '3-2'"},
        {{"exprot"}, "Unknown command 'exprot' (did you mean 'export'?)"},
        {{"-q", "verfy", "s.enc"}, "Unknown command 'verfy' (did you mean 'verify'?)"},
        {{"im"}, "Unknown command 'im' (did you mean 'import'?)"},
        {{"bogus"}, "Unknown command 'bogus'"},
        {{"help", "dmp"}, "Unknown command 'dmp' (did you mean 'dump'?)"},
        {{"import", "--layuot", "lor", "deck.lor"}, "Unknown option '--layuot' for import (did you mean '--layout'?)"},
        {{"dump", "--nuber", "s.enc"}, "Unknown option '--nuber' for dump (did you mean '--number'?)"},
        // The unknown option is the mistake, not the FILES it left missing.
        {{"info", "--jsn"}, "Unknown option '--jsn' for info (did you mean '--json'?)"},
        {{"verify", "--number", "s.enc"}, "Unknown option '--number' for verify"},
        {{"--versoin"}, "Unknown option '--versoin' (did you mean '--version'?)"},
        {{"--install", "x", "info", "s.enc"}, "Unknown option '--install' (did you mean '--install-dir'?)"},
    };
    for (const Case &c : cases) {
        const Outcome run = kal(w.path(), c.args);
        EXPECT_EQ(run.status, 2) << shown(c.args);
        EXPECT_EQ(run.out, "") << shown(c.args);
        // Uses at(0) so that an empty standard error throws and fails the test instead of reading
        // past the vector. Later lines are free in wording but still go through the capitalisation
        // check.
        EXPECT_EQ(split_lines(run.err).at(0), std::string("kal: ") + c.line) << shown(c.args);
        expect_capitalised(run.err, shown(c.args));
    }
}

// Each damaged file is one small change to a good one, run through export, dump and rescramble.
// All three must succeed and give the same warning.
TEST(CliMessages, DamagedFilesConvertWithAWarning) {
    Workspace w;
    const std::string good = read_file(w.scrambled("s.enc"));
    // The damage below writes at offset 40320 + 320 + 17 = 40657, so the file must reach into its
    // second record; more than two whole records guarantee that.
    ASSERT_GT(good.size(), 40320u + 2 * 320u);
    struct Damage {
        const char *name;
        std::string bytes;
        const char *warning;
    };
    // Three separate copies, each changed in one byte, so that one file gives one warning.
    std::string zero = good, filler = good, key = good;
    // 40320 skips the head and 320 the first record, so the byte is in record 2, at offset 17
    // within it, the column the warning names.
    zero[40320 + 320 + 17] = '\0';
    filler[100] = '\n';
    // Offset 32320 + 100 = 32420 is the one the warning reports, counted from the start of the
    // file and not of the key block. The tail case is as simple: a last record short of 5 bytes
    // leaves 320 - 5 = 315.
    key[32320 + 100] = '\x05';
    const Damage damages[] = {
        {"tail.enc", good.substr(0, good.size() - 5), "315 bytes after the last whole record (a cut-off record)"},
        {"zero.enc", zero, "1 record byte below 32 (first in record 2, column 17)"},
        {"filler.enc", filler, "1 filler byte not printable (first at offset 100)"},
        {"key.enc", key, "1 key block byte not printable (first at offset 32420)"},
    };
    // The export of the undamaged file is the reference for the cut-off one below, and shows that
    // the warnings come from the damage alone.
    const auto direct = kal(w.path(), {"export", "--layout", "lor", "--part", "all", "s.enc", "-"});
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(direct.err, "") << "an undamaged file converts without a word";
    for (const Damage &d : damages) {
        write_file(w.file(d.name), d.bytes);
        const std::string line = std::string("kal: Warning: ") + d.name + ": " + d.warning;
        const Outcome exp = kal(w.path(), {"export", "--layout", "lor", "--part", "all", d.name, "-"});
        EXPECT_EQ(exp.status, 0) << d.name << exp.err;
        EXPECT_EQ(exp.err, line + "\n") << d.name;
        // Compared as std::string because name is a const char pointer, and == on two pointers
        // would compare addresses. Only the last record is cut, so the expected cards are the
        // reference without its last line.
        if (std::string(d.name) == "tail.enc") {
            auto cards = split_lines(direct.out);
            cards.pop_back();
            EXPECT_EQ(split_lines(exp.out), cards) << "the cut-off record is left out";
        }
        // Asks for record 1 only, yet the warning must come for damage elsewhere too, such as the
        // zero byte in record 2. Standard error may hold more lines here, so just the first is
        // compared.
        const Outcome dump = kal(w.path(), {"dump", "--records", "1", d.name});
        EXPECT_EQ(dump.status, 0) << d.name << dump.err;
        EXPECT_EQ(split_lines(dump.err).at(0), line) << d.name;
        // The warning is expected in full even with -q. The result goes to a new name, so the
        // damaged input stays as written.
        const Outcome re = kal(w.path(), {"rescramble", "-q", d.name, std::string("re-") + d.name});
        EXPECT_EQ(re.status, 0) << d.name << re.err;
        EXPECT_EQ(re.err, line + "\n") << d.name;
    }

    // A wrong key text decodes to noise: dump, which has the cards, says so.
    std::string other = read_file(KAL_TEST_KEY_FILE);
    // Moves every key character up by one, 'A' to 'B', and wraps 127 round to 32. The text stays
    // within 32..127 and so passes as a key, but it is the wrong one.
    for (char &c : other) c = static_cast<char>(c == 127 ? 32 : c + 1);
    write_file(w.file("other.key"), other);
    const Outcome noise = kal(w.path(), {"dump", "--key-file", "other.key", "s.enc"});
    // A wrong key is no error the tool can be sure of, so the status stays 0 and only the warning
    // tells. Its count of characters is left open.
    EXPECT_EQ(noise.status, 0) << noise.err;
    EXPECT_NE(noise.err.find("kal: Warning: s.enc: "), std::string::npos) << noise.err;
    EXPECT_NE(noise.err.find("decode to control characters"), std::string::npos) << noise.err;
}

TEST(CliMessages, LostStandardOutputIsAFailure) {
    Workspace w;
    w.scrambled("s.enc");
    RunOptions full;
    // Every write to /dev/full fails with "No space left on device". Short outputs such as that of
    // --version count as much as long ones, since their error may show only when the buffer is
    // flushed.
    full.stdout_path = "/dev/full";
    const std::vector<std::vector<std::string>> cases = {
        {"info", "s.enc"}, {"info", "--json", "s.enc"}, {"verify", "s.enc"}, {"dump", "s.enc"},
        {"--help"}, {"--version"}, {"help"}, {"help", "export"}, {"export", "--help"},
        {"export", "s.enc", "-"},
    };
    for (const auto &args : cases) {
        const Outcome run = kal(w.path(), args, full);
        EXPECT_EQ(run.status, 1) << shown(args);
        // On Windows only the start of the message and its being a single line are checked;
        // elsewhere the system's reason must follow it.
        if (tool_is_windows()) {
            // The C runtime of Windows leaves errno unset on a failed flush.
            EXPECT_EQ(run.err.rfind("kal: Cannot write standard output", 0), 0u) << shown(args);
            EXPECT_EQ(split_lines(run.err).size(), 1u) << run.err;
        } else {
            EXPECT_EQ(run.err, "kal: Cannot write standard output: No space left on device\n") << shown(args);
        }
    }
}

TEST(CliMessages, UsageAndHelp) {
    TempDir dir;
    const Outcome bare = kal(dir.path(), {});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    const auto lines = split_lines(bare.err);
    ASSERT_GE(lines.size(), 3u) << bare.err;
    EXPECT_EQ(lines[0], "kal: No command given");
    EXPECT_EQ(lines[1].rfind("Usage: kal ", 0), 0u) << lines[1];
    // The full list in its order, so a command that is added, renamed or moved has to be changed
    // here too.
    EXPECT_EQ(lines[2], "Commands: import, export, rescramble, call, dump, diff, textconv, merge-file, git-setup, info, verify, unpack, pack, edit, rekey, keygen, lint, lsp, help");
    EXPECT_LE(lines.size(), 5u) << "a short usage, not the whole help";
    EXPECT_EQ(kal(dir.path(), {"-q"}).status, 2) << "options alone are no command either";

    const Outcome whole = kal(dir.path(), {"--help"});
    const Outcome help = kal(dir.path(), {"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // `kal help` and `kal --help` must print the same bytes; the same holds below for `kal help X`
    // and `kal X --help`, with help itself as one of the topics.
    EXPECT_EQ(help.out, whole.out);
    EXPECT_NE(help.out.find("\n  help "), std::string::npos) << help.out;
    for (const char *command : {"export", "call", "help"}) {
        const Outcome topic = kal(dir.path(), {"help", command});
        EXPECT_EQ(topic.status, 0) << command;
        EXPECT_EQ(topic.err, "") << command;
        EXPECT_EQ(topic.out, kal(dir.path(), {command, "--help"}).out) << command;
        // Two equal but empty or general texts would pass the comparison above, so the usage line
        // of this very command is looked for as well.
        EXPECT_NE(topic.out.find(std::string("Usage: kal ") + command), std::string::npos) << topic.out;
    }
}

}  // namespace
