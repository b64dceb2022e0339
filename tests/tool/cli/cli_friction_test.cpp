// The rough edges a user of kal runs into: which --part each command takes
// (help and error), the help of `call`, an unusable temporary folder (the
// tool's trouble, not the file's), JSON that stays valid for any file name
// and card, what --verbose says of each conversion, and the library's
// default arguments through `kal call`.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "kal/kal.h"
#include "support/kal_test.h"

namespace {

using kal_cli::kal;
using kal_cli::Outcome;
using kal_cli::RunOptions;
using kal_cli::spawn;
using kal_cli::Workspace;
using kal_test::file_exists;
using kal_cli::joined;
using kal_cli::read_file;
using kal_cli::tool_is_windows;
using kal_test::split_lines;
using kal_test::write_file;

std::string shown(const std::vector<std::string> &args) {
    std::string text = "kal";
    for (const std::string &a : args) text += " " + a;
    return text;
}

// The lines of `text` that contain `needle`.
std::vector<std::string> lines_with(const std::string &text, const std::string &needle) {
    std::vector<std::string> found;
    for (const std::string &line : split_lines(text)) {
        if (line.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
}

std::string records(const std::string &path) { return std::to_string((read_file(path).size() - 40320) / 320); }

std::string line_count(const std::string &bytes) {
    std::size_t n = 0;
    for (const char c : bytes) n += c == '\n' ? 1 : 0;
    if (!bytes.empty() && bytes.back() != '\n') ++n;
    return std::to_string(n);
}

// Runs without a reference folder unless a case sets one.
RunOptions no_install_dir() {
    RunOptions o;
    o.unset = {"KAL_INSTALL_DIR"};
    return o;
}

TEST(CliFriction, EachCommandNamesThePartsItTakes) {
    Workspace w;
    w.scrambled("s.enc");
    // The help line of --part: the accepted set, and a word for each value.
    const Outcome import_help = kal(w.path(), {"import", "--help"});
    const Outcome export_help = kal(w.path(), {"export", "--help"});
    const std::string import_text = import_help.out, export_text = export_help.out;
    EXPECT_NE(import_text.find("--part PART:{project,all,area}"), std::string::npos) << import_text;
    EXPECT_NE(import_text.find("project (the project part, the default), all (the whole deck) or area (the area part)"),
              std::string::npos)
        << import_text;
    EXPECT_NE(export_text.find("--part PART:{project,all}"), std::string::npos) << export_text;
    EXPECT_NE(export_text.find("project (the project part, the default) or all (the whole file"), std::string::npos)
        << export_text;
    EXPECT_EQ(export_text.find("area (the area part)"), std::string::npos) << "export offers no area part";
    EXPECT_EQ(kal(w.path(), {"rescramble", "--help"}).out.find("--part"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        const char *line;
    };
    const Case cases[] = {
        {{"export", "--part", "area", "s.enc", "t.lor"},
         "Option --part takes project or all, not 'area' (export has no area part alone; --part all includes it)"},
        {{"export", "--part", "AREA", "s.enc", "t.lor"},
         "Option --part takes project or all, not 'AREA' (export has no area part alone; --part all includes it)"},
        {{"export", "--part", "projct", "s.enc", "t.lor"},
         "Option --part takes project or all, not 'projct' (did you mean 'project'?)"},
        {{"import", "--part", "whole", "ge2.dav", "t.enc"}, "Option --part takes project, all or area, not 'whole'"},
        {{"rescramble", "--part", "all", "s.enc", "t.enc"}, "Unknown option '--part' for rescramble"},
    };
    for (const Case &c : cases) {
        const Outcome run = kal(w.path(), c.args);
        EXPECT_EQ(run.status, 2) << shown(c.args);
        EXPECT_EQ(split_lines(run.err).at(0), std::string("kal: ") + c.line) << shown(c.args);
    }
    EXPECT_FALSE(file_exists(w.file("t.lor")));
    EXPECT_FALSE(file_exists(w.file("t.enc")));
}

TEST(CliFriction, EveryHelpHasOneUsageLine) {
    Workspace w;
    for (const char *command : {"import", "export", "rescramble", "call", "dump", "info", "verify", "help"}) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{command, "--help"}, std::vector<std::string>{"help", command}}) {
            const Outcome run = kal(w.path(), args);
            EXPECT_EQ(run.status, 0) << shown(args);
            const auto usage = lines_with(run.out, "Usage:");
            ASSERT_EQ(usage.size(), 1u) << shown(args) << "\n" << run.out;
            EXPECT_EQ(usage[0].rfind(std::string("Usage: kal ") + command, 0), 0u) << usage[0];
        }
    }
    const Outcome call = kal(w.path(), {"call", "--help"});
    EXPECT_EQ(lines_with(call.out, "Usage:").at(0), "Usage: kal call [OPTIONS] FUNCTION [ARGS...]");
    EXPECT_EQ(lines_with(call.out, "get_default_args").size(), 1u) << call.out;
}

// A temporary folder that cannot be used is the tool's trouble: the message
// names the folder and the system's reason, no file is called FAILED for
// it, nothing is written, and the exit status is 3.
// The commands that only read a scrambled file's cards need no temporary
// file and work whatever $TMPDIR is; a "-" source or target needs one, and
// a $TMPDIR that cannot hold it is the tool's own trouble: exit 3 with the
// system's reason, nothing written.
TEST(CliFriction, UnusableTemporaryFolderIsTheToolsTrouble) {
    KAL_CLI_POSIX_ONLY("TMPDIR; the Windows tool takes TMP or TEMP, which Wine sets from its registry");
    Workspace w;
    w.scrambled("s.enc");
    write_file(w.file("plain"), "a file, not a folder\n");
    mkdir(w.file("locked").c_str(), 0555);
    struct Folder {
        std::string dir, reason;
    };
    std::vector<Folder> folders = {{w.file("missing"), "No such file or directory"},
                                   {w.file("plain"), "Not a directory"}};
    if (geteuid() != 0) folders.push_back({w.file("locked"), "Permission denied"});  // root writes anywhere

    // What the same run gives with a usable $TMPDIR.
    const std::vector<std::vector<std::string>> readers = {
        {"verify", "s.enc"}, {"verify", "--json", "s.enc"}, {"info", "s.enc"}, {"info", "--json", "s.enc"},
        {"dump", "s.enc"},   {"textconv", "s.enc"},         {"diff", "s.enc", "s.enc"},
        {"unpack", "s.enc"},
    };
    const std::vector<std::vector<std::string>> spooling = {
        {"export", "s.enc", "-"},
        {"import", "--layout", "lor", "-", "t.enc"},
        {"rescramble", "-", "t.enc"},
    };
    for (const Folder &f : folders) {
        RunOptions options;
        options.env = {"TMPDIR=" + f.dir};
        options.input = read_file(w.file("deck.lor"));
        for (const auto &args : readers) {
            const std::string context = "TMPDIR=" + f.dir + " " + shown(args);
            const Outcome usable = kal(w.path(), args);
            const Outcome run = kal(w.path(), args, options);
            EXPECT_EQ(run.status, 0) << context << run.err;
            EXPECT_EQ(run.err, usable.err) << context;
            EXPECT_EQ(run.out, usable.out) << context;
        }
        const std::string message = "kal: Cannot create a temporary file in TMPDIR '" + f.dir + "': " + f.reason + "\n";
        for (const auto &args : spooling) {
            const std::string context = "TMPDIR=" + f.dir + " " + shown(args);
            const Outcome run = kal(w.path(), args, options);
            EXPECT_EQ(run.status, 3) << context << run.err;
            EXPECT_EQ(run.err, message) << context;
            EXPECT_EQ(run.out, "") << context;
        }
        EXPECT_FALSE(file_exists(w.file("t.enc")));
    }

    // Faults the head shows are the file's own and fail it, beside a file
    // that passes.
    std::string damaged = read_file(w.file("s.enc"));
    damaged[100] = '\n';
    write_file(w.file("filler.enc"), damaged);
    RunOptions missing;
    missing.env = {"TMPDIR=" + w.file("missing")};
    const Outcome both = kal(w.path(), {"verify", "s.enc", "filler.enc"}, missing);
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.out.rfind("s.enc: ok, ", 0), 0u) << both.out;
    EXPECT_NE(both.out.find("\nfiller.enc: FAILED: 1 filler byte not printable (first at offset 100)\n"),
              std::string::npos)
        << both.out;
    EXPECT_EQ(split_lines(both.err).back(), "kal: 1 of 2 files passed");
    chmod(w.file("locked").c_str(), 0755);
}

// info --json and verify --json must be valid JSON, and valid UTF-8, for any
// file name and card: a strict parser reads them, and the bytes come back
// through Python's surrogate escape.
TEST(CliFriction, JsonIsValidForAnyNameAndCard) {
    KAL_CLI_POSIX_ONLY("names of arbitrary bytes; Wine passes names through its UTF-8 locale");
    Workspace w;
    // A deck whose cards begin with each byte 128..255, a quote and a
    // backslash.
    std::string deck = read_file(w.file("deck.lor"));
    for (int b = 128; b < 256; ++b) deck += std::string(1, static_cast<char>(b)) + "CARD\n";
    deck += "\"QUOTE\n\\BACKSLASH\n";
    write_file(w.file("odd.lor"), deck);
    ASSERT_EQ(kal(w.path(), {"import", "-q", "--part", "all", "odd.lor", "odd.enc"}).status, 0);
    const std::string odd = read_file(w.file("odd.enc"));

    const std::vector<std::string> names = {
        "caf\xe9.enc",             // Latin-1
        "\xc3\xa9t\xc3\xa9.enc",   // valid UTF-8 passes as it is
        "tab\there\x01.enc",       // control characters
        "new\nline.enc",
        "q\"uote\\back.enc",       // a quote and a backslash
        "cut\xe2\x82.enc",         // a UTF-8 sequence cut short
        "sur\xed\xa0\x80.enc",     // an encoded surrogate is no UTF-8
        "over\xc0\xaf.enc",        // an overlong form
        "\x7f\xff\xfe.enc",
    };
    for (const std::string &name : names) write_file(w.file(name), odd);
    write_file(w.file("short\xe9.enc"), std::string(100, 'A'));  // decoded false
    std::vector<std::string> files = names;
    files.push_back("short\xe9.enc");
    files.push_back("gone\xe9.enc");  // cannot be read: "error" holds the name too

    // The names in hex, one a line, for the checking script.
    std::string hex;
    for (const std::string &name : files) {
        for (const char c : name) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
            hex += two;
        }
        hex += "\n";
    }
    write_file(w.file("names.hex"), hex);

    const std::string check =
        "import json,sys\n"
        "data=open(sys.argv[1],'rb').read()\n"
        "entries=json.loads(data.decode('utf-8'))\n"  // strict: invalid UTF-8 raises
        "names=[bytes.fromhex(h) for h in open(sys.argv[2]).read().split()]\n"
        "back=lambda s: s.encode('utf-8','surrogateescape')\n"
        "assert [back(e['file']) for e in entries]==names, [e['file'] for e in entries]\n"
        "kinds=set(back(k) for k in entries[0]['kinds'])\n"
        "assert all(bytes([b]) in kinds for b in range(128,256)), kinds\n"
        "assert b'\"' in kinds and b'\\\\' in kinds, kinds\n"
        "assert entries[-2]['decoded'] is False and entries[-2]['decode_error'], entries[-2]\n"
        "assert 'gone' in entries[-1]['error'] and back(entries[-1]['error']).find(names[-1])>0, entries[-1]\n"
        "if sys.argv[3]=='verify':\n"
        "    info=json.loads(open(sys.argv[4],'rb').read().decode('utf-8'))\n"
        "    for v,i in zip(entries,info):\n"
        "        assert set(v)==set(i)|{'ok','problems'}, (set(v),set(i))\n"
        "        assert all(v[k]==i[k] for k in i if k!='created'), (v,i)\n"
        "    assert [v['ok'] for v in entries]==[True]*(len(entries)-2)+[False,False], entries\n"
        "    assert all(isinstance(p,str) for v in entries for p in v['problems'])\n"
        "    assert entries[-2]['problems'] and not entries[0]['problems'], entries\n";

    std::vector<std::string> info_args{"info", "--json"}, verify_args{"verify", "--json"};
    info_args.insert(info_args.end(), files.begin(), files.end());
    verify_args.insert(verify_args.end(), files.begin(), files.end());
    const Outcome info = kal(w.path(), info_args);
    EXPECT_EQ(info.status, 1) << "two files cannot be decoded";
    write_file(w.file("info.json"), info.out);
    const Outcome info_check = spawn(w.path(), "python3", {"-c", check, "info.json", "names.hex", "info"});
    EXPECT_EQ(info_check.status, 0) << info_check.err << info.out;
    // A sample of the escapes, as the docs describe them.
    EXPECT_NE(info.out.find("\"caf\\udce9.enc\""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"\xc3\xa9t\xc3\xa9.enc\""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"tab\\u0009here\\u0001.enc\""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"q\\\"uote\\\\back.enc\""), std::string::npos) << info.out;

    const Outcome verify = kal(w.path(), verify_args);
    EXPECT_EQ(verify.status, 1);
    write_file(w.file("verify.json"), verify.out);
    const Outcome verify_check =
        spawn(w.path(), "python3", {"-c", check, "verify.json", "names.hex", "verify", "info.json"});
    EXPECT_EQ(verify_check.status, 0) << verify_check.err << verify.out;

    // A wrong key text decodes to noise: control characters and bytes of
    // every value among the card kinds; still valid JSON.
    std::string other = read_file(KAL_TEST_KEY_FILE);
    for (char &c : other) c = static_cast<char>(c == 127 ? 32 : c + 1);
    write_file(w.file("other.key"), other);
    const Outcome noise = kal(w.path(), {"info", "--json", "--key-file", "other.key", names[0]});
    EXPECT_EQ(noise.status, 0) << noise.err;
    write_file(w.file("noise.json"), noise.out);
    const Outcome noise_check = spawn(w.path(), "python3",
                                      {"-c", "import json,sys; json.loads(open(sys.argv[1],'rb').read().decode('utf-8'))",
                                       "noise.json"});
    EXPECT_EQ(noise_check.status, 0) << noise_check.err << noise.out;
}

TEST(CliFriction, VerifyJsonSaysWhatItFound) {
    Workspace w;
    const std::string good = read_file(w.scrambled("s.enc"));
    write_file(w.file("tail.enc"), good.substr(0, good.size() - 5));
    const Outcome run = kal(w.path(), {"verify", "--json", "s.enc", "tail.enc", "gone.enc"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kal: 1 of 3 files passed\n") << "the findings go to standard output only";
    write_file(w.file("v.json"), run.out);
    const std::string check =
        "import json,sys\n"
        "[s,t,g]=json.loads(open(sys.argv[1],'rb').read().decode('utf-8'))\n"
        "assert s['ok'] is True and s['problems']==[] and s['decoded'] is True, s\n"
        "assert t['ok'] is False and t['problems']==['315 bytes after the last whole record (a cut-off record)'], t\n"
        "assert g['ok'] is False and g['problems']==[g['error']] and 'gone.enc' in g['error'], g\n";
    const Outcome parsed = spawn(w.path(), "python3", {"-c", check, "v.json"});
    EXPECT_EQ(parsed.status, 0) << parsed.err << run.out;
}

// One line per converted file on standard error with --verbose, and the
// reference cards named: merged from where, or why not.
TEST(CliFriction, VerboseSaysWhatWasDone) {
    Workspace w;
    mkdir(w.file("empty").c_str(), 0755);
    const std::string dav_lines = line_count(read_file(w.file("ge2.dav")));
    const std::string lor_lines = line_count(read_file(w.file("deck.lor")));
    const std::string no_folder = "no reference cards merged: no reference folder set (--install-dir or KAL_INSTALL_DIR)";

    struct Import {
        std::vector<std::string> args;
        std::string target, lines, layout_and_part, reference;
    };
    const Import imports[] = {
        {{"import", "-v", "ge2.dav", "a.enc"}, "a.enc", dav_lines, "dav layout, project part", no_folder},
        {{"import", "--verbose", "--install-dir", ".", "ge2.dav", "b.enc"}, "b.enc", dav_lines,
         "dav layout, project part", "reference cards merged from '" + joined(".", "M_X.IND") + "'"},
        {{"import", "-v", "--part", "all", "--install-dir", "empty/", "deck.lor", "c.enc"}, "c.enc", lor_lines,
         "lor layout, whole deck", "no reference cards merged: no M_X.IND in 'empty/'"},
        {{"import", "-v", "--part", "area", "--install-dir", ".", "deck.lor", "d.enc"}, "d.enc", lor_lines,
         "lor layout, area part", "no reference cards merged: the area part takes none"},
    };
    for (const Import &c : imports) {
        const Outcome run = kal(w.path(), c.args, no_install_dir());
        ASSERT_EQ(run.status, 0) << shown(c.args) << run.err;
        const std::string source = c.args[c.args.size() - 2];
        EXPECT_EQ(run.err, "kal: " + source + " -> " + c.target + ": " + c.layout_and_part + "; " + c.lines +
                               " lines in, " + records(w.file(c.target)) + " records out; " + c.reference + "\n")
            << shown(c.args);
    }
    EXPECT_GT(read_file(w.file("b.enc")).size(), read_file(w.file("a.enc")).size()) << "M_X.IND was merged";

    // The setting from the environment counts as well.
    RunOptions from_env;
    from_env.env = {"KAL_INSTALL_DIR=" + w.path()};
    const Outcome env = kal(w.path(), {"import", "-v", "ge2.dav", "e.enc"}, from_env);
    EXPECT_NE(env.err.find("; reference cards merged from '" + joined(w.path(), "M_X.IND") + "'\n"), std::string::npos) << env.err;

    const Outcome exp = kal(w.path(), {"export", "-v", "--part", "all", "--layout", "lor", "b.enc", "b.txt"});
    ASSERT_EQ(exp.status, 0) << exp.err;
    EXPECT_EQ(exp.err, "kal: b.enc -> b.txt: lor layout, whole file; " + records(w.file("b.enc")) + " records in, " +
                           line_count(read_file(w.file("b.txt"))) + " lines out\n");
    const Outcome to_stdout = kal(w.path(), {"export", "-v", "b.enc", "-"});
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.err, "kal: b.enc -> standard output: zun layout, project part; " + records(w.file("b.enc")) +
                                 " records in, " + line_count(to_stdout.out) + " lines out\n");

    // Rescramble says it once: the verbose line takes the place of "kept".
    const Outcome re = kal(w.path(), {"rescramble", "-v", "--layout", "vek", "b.enc", "v.enc"});
    ASSERT_EQ(re.status, 0) << re.err;
    EXPECT_EQ(re.err, "kal: b.enc -> v.enc: the vek selection of the project part, fresh key material; " +
                          records(w.file("b.enc")) + " records in, " + records(w.file("v.enc")) + " records out\n");

    // A batch: a line for each file that was converted, then the summary.
    const Outcome batch = kal(w.path(), {"import", "-v", "--output-dir", "out", "ge2.dav", "gone.dav", "deck.lor"},
                              no_install_dir());
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.err, "kal: ge2.dav -> " + joined("out", "ge2.enc") + ": dav layout, project part; " + dav_lines + " lines in, " +
                             records(w.file("out/ge2.enc")) + " records out; " + no_folder + "\n" +
                             "kal: Cannot open file 'gone.dav'\nkal: No such file or directory\n"
                             "kal: deck.lor -> " + joined("out", "deck.enc") + ": lor layout, project part; " + lor_lines + " lines in, " +
                             records(w.file("out/deck.enc")) + " records out; " + no_folder + "\n" +
                             "kal: 2 of 3 files converted, 1 failed\n");

    // -q and -v cannot both hold; -v belongs to the command.
    const std::vector<std::vector<std::string>> usage = {
        {"import", "-q", "-v", "ge2.dav", "x.enc"},
        {"-q", "export", "--verbose", "b.enc", "x.lor"},
        {"rescramble", "-vq", "b.enc", "x.enc"},
    };
    for (const auto &args : usage) {
        const Outcome run = kal(w.path(), args);
        EXPECT_EQ(run.status, 2) << shown(args);
        EXPECT_EQ(split_lines(run.err).at(0), "kal: Options -q (--quiet) and -v (--verbose) exclude each other")
            << shown(args);
    }
    const Outcome before = kal(w.path(), {"-v", "import", "ge2.dav", "x.enc"});
    EXPECT_EQ(before.status, 2);
    EXPECT_EQ(split_lines(before.err).at(0), "kal: Option -v belongs after the command: kal import -v ...");
    EXPECT_FALSE(file_exists(w.file("x.enc")));
    EXPECT_FALSE(file_exists(w.file("x.lor")));
}

TEST(CliFriction, CallPrintsTheDefaultArguments) {
    Workspace w;
    // What the host receives, read here with the same call.
    char imp[5][KAL_DEFAULT_ARG_SIZE] = {}, exp[6][KAL_DEFAULT_ARG_SIZE] = {};
    kal_imp_get_default_args(imp[0], imp[1], imp[2], imp[3], imp[4]);
    kal_export_get_default_args(exp[0], exp[1], exp[2], exp[3], exp[4], exp[5]);
    const char *names[] = {"flag1", "flag2", "flag3", "source_path", "target_path", "extra_flag"};
    std::string imp_lines, exp_lines;
    for (int i = 0; i < 5; ++i) imp_lines += std::string(names[i]) + "='" + imp[i] + "'\n";
    for (int i = 0; i < 6; ++i) exp_lines += std::string(names[i]) + "='" + exp[i] + "'\n";
    EXPECT_EQ(std::string(exp[5]), "") << "the extra flag is the empty one";

    const Outcome i = kal(w.path(), {"call", "kal_imp_get_default_args"});
    EXPECT_EQ(i.status, 0) << i.err;
    EXPECT_EQ(i.out, imp_lines);
    EXPECT_EQ(i.err, "");
    const Outcome e = kal(w.path(), {"call", "kal_export_get_default_args"});
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.out, exp_lines);
    EXPECT_EQ(split_lines(e.out).back(), "extra_flag=''");

    // The lines are shell assignments (POSIX shells; on Windows each ends in CR LF).
    if (!tool_is_windows()) {
    const Outcome shell = spawn(w.path(), "sh", {"-c", "eval \"$(\"$0\" call kal_export_get_default_args)\" && "
                                                       "printf '%s|' \"$flag2\" \"$target_path\" \"$extra_flag\"",
                                                 kal_cli::kal_path()});
    EXPECT_EQ(shell.out, std::string(exp[1]) + "|" + exp[4] + "||") << shell.err;
    }

    const Outcome extra = kal(w.path(), {"call", "kal_imp_get_default_args", "-std"});
    EXPECT_EQ(extra.status, 2);
    EXPECT_EQ(extra.out, "");
    EXPECT_EQ(split_lines(extra.err).at(0), "kal: Call: kal_imp_get_default_args takes no arguments, not 1");
    const Outcome typo = kal(w.path(), {"call", "kal_imp_get_default_arg"});
    EXPECT_EQ(typo.status, 2);
    EXPECT_EQ(split_lines(typo.err).at(0),
              "kal: Call: no such function 'kal_imp_get_default_arg' (did you mean 'kal_imp_get_default_args'?)");
}

}  // namespace
