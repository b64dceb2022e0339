// The kal tool against the library it wraps: each command on the sample
// decks must give what the host's own call gives, report failures with the
// right exit status, and keep standard output for requested output only.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kal/kal.h"
#include "cli_support.h"
#include "support/kal_test.h"

namespace {

using kal_cli::kal;
using kal_cli::Outcome;
using kal_cli::spawn;
using kal_cli::Workspace;
using kal_test::decode_file;
using kal_test::example;
using kal_test::file_exists;
using kal_cli::joined;
using kal_cli::read_file;
using kal_cli::tool_is_windows;
using kal_test::split_lines;
using kal_test::TempDir;
using kal_test::write_file;

// Runs import and export with no file names at all, so the tool's own defaults decide: the cards
// of ge2.dav go to a.enc, and export then turns a.enc into a.vek. The export depends on the file
// the import left.
TEST(CliConvert, DefaultsAreTheLibrarysCalls) {
    Workspace w;
    const Outcome import = kal(w.path(), {"import"});
    ASSERT_EQ(import.status, 0) << import.err;
    EXPECT_EQ(import.out, "");
    EXPECT_EQ(import.err, "");
    ASSERT_EQ(kal_imp("-std", "-dav", "-de", w.file("ge2.dav").c_str(), w.file("direct.enc").c_str()), 0);
    // Compares decoded cards, not bytes: each scrambled file carries key material of its own, so
    // two imports of one deck differ in their bytes.
    EXPECT_EQ(decode_file(w.file("a.enc")), decode_file(w.file("direct.enc")));

    const Outcome exp = kal(w.path(), {"export"});
    ASSERT_EQ(exp.status, 0) << exp.err;
    EXPECT_EQ(exp.out, "");
    // The default export layout is zun although the default target is named a.vek, so the direct
    // call has to say -zun.
    ASSERT_EQ(kal_exp("-std", "-zun", "-ed", w.file("a.enc").c_str(), w.file("direct.vek").c_str()), 0);
    EXPECT_EQ(read_file(w.file("a.vek")), read_file(w.file("direct.vek")));
}

// Each case pairs the words a user types with the flags the library takes: --part project is -std,
// all is -w and area is -p. The mixed spellings "ALL" and "ZUN" show that case does not matter.
TEST(CliConvert, LayoutsAndPartsMapToTheirFlags) {
    struct Case {
        std::vector<std::string> args;
        const char *flag1, *flag2, *source;
    };
    const Case imports[] = {
        {{"import", "--layout", "lor", "--part", "ALL", "deck.lor", "t.enc"}, "-w", "-lor", "deck.lor"},
        {{"import", "--layout", "ZUN", "--part", "area", "deck.zun", "t.enc"}, "-p", "-zun", "deck.zun"},
        {{"import", "--part", "project", "ge2.dav", "t.enc"}, "-std", "-dav", "ge2.dav"},
    };
    for (const Case &c : imports) {
        Workspace w;
        const Outcome run = kal(w.path(), c.args);
        ASSERT_EQ(run.status, 0) << c.args[2] << run.err;
        // The direct call runs in the test process, which never changes into the workspace, hence
        // the full paths from w.file().
        ASSERT_EQ(kal_imp(c.flag1, c.flag2, "-de", w.file(c.source).c_str(), w.file("d.enc").c_str()), 0);
        EXPECT_EQ(decode_file(w.file("t.enc")), decode_file(w.file("d.enc"))) << c.args[2];
    }
    // One target for all: each run after the first replaces it (--force).
    const Case exports[] = {
        {{"export", "--layout", "tavrel", "s.enc", "t.txt"}, "-std", "-tavrel", ""},
        {{"export", "-f", "--layout", "dav", "--part", "all", "s.enc", "t.txt"}, "-w", "-dav", ""},
        {{"export", "--force", "--layout", "vek", "s.enc", "t.txt"}, "-std", "-vek", ""},
        {{"export", "-f", "--layout", "lor", "--part", "all", "s.enc", "t.txt"}, "-w", "-lor", ""},
    };
    Workspace w;
    // The source holds the whole deck, so that --part all has area cards to keep which the project
    // part leaves out.
    w.scrambled("s.enc");
    for (const Case &c : exports) {
        const Outcome run = kal(w.path(), c.args);
        ASSERT_EQ(run.status, 0) << c.args[2] << run.err;
        ASSERT_EQ(kal_exp(c.flag1, c.flag2, "-ed", w.file("s.enc").c_str(), w.file("d.txt").c_str()), 0);
        // The target is the same t.txt each time, so a run that failed to replace it would leave
        // the previous case's cards here and the comparison would fail.
        EXPECT_EQ(read_file(w.file("t.txt")), read_file(w.file("d.txt"))) << c.args[2];
    }
}

// Standard output redirected to a regular file must receive the cards; a
// target of /dev/stdout would have had that file replaced behind the fd.
// A deck that looks like another layout than the one import takes (from the
// extension, the default, or --layout) is refused, naming the layout it
// looks like; --layout with --force imports it so, with a warning.
TEST(CliConvert, ImportRefusesADeckOfAnotherLayout) {
    Workspace w;
    // Puts zun cards under a .lor name, so that the extension and the contents disagree.
    kal_test::write_file(w.file("z.lor"), kal_test::read_file(w.file("deck.zun")));
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool from_stdin;
        int status;
        std::string message;  // the start of standard error ("" for none)
    };
    // The cases cover the places an expected layout can come from: the default, the file's
    // extension and --layout. They then cover --force, which turns the refusal into a warning, and
    // decks that match and so draw no complaint.
    const Case cases[] = {
        {"zun on standard input, the default dav", {"import", "-", "x.enc"}, true, 1,
         "kal: Not imported: standard input looks like the zun layout (line 1 begins \"ZP1\"), not dav (the default); "
         "--layout zun reads it so; --layout dav --force imports it as dav\n"},
        {"zun named .lor", {"import", "z.lor", "x.enc"}, false, 1,
         "kal: Not imported: 'z.lor' looks like the zun layout (line 1 begins \"ZP1\"), not lor (its extension); "
         "a name ending in .zun reads it so; --layout lor --force imports it as lor\n"},
        {"--layout without --force", {"import", "--layout", "dav", "-", "x.enc"}, true, 1,
         "kal: Not imported: standard input looks like the zun layout (line 1 begins \"ZP1\"), not dav (--layout dav)"},
        {"--layout with --force", {"import", "--layout", "lor", "--force", "z.lor", "x.enc"}, false, 0,
         "kal: Warning: 'z.lor' looks like the zun layout (line 1 begins \"ZP1\"), not lor (--layout lor); imported as "
         "lor as --layout and --force ask\n"},
        {"zun as zun", {"import", "--layout", "zun", "-", "x.enc"}, true, 0, ""},
        {"the sample decks", {"import", "--output-dir", "out", "ge2.dav", "deck.lor"}, false, 0, "kal: 2 of 2 files converted\n"},
        {"the zun sample deck", {"import", "deck.zun", "x.enc"}, false, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's target. Left in place, it would satisfy the existence check
        // below for a refused import, and an import without --force would meet an existing file.
        std::remove(w.file("x.enc").c_str());
        kal_cli::RunOptions o;
        // Standard input has no name and so no extension, which leaves only the default or
        // --layout to set the expected layout.
        if (c.from_stdin) o.input = kal_test::read_file(w.file("deck.zun"));
        const Outcome run = kal(w.path(), c.args, o);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.message.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            // Matches only the start, so a case may stop before the advice that ends the message,
            // as the one without --force does.
            EXPECT_EQ(run.err.compare(0, c.message.size(), c.message), 0) << run.err;
        }
        // The --output-dir case writes into "out" and never touches x.enc. In the others the
        // target must exist exactly when the run succeeded, so a refusal leaves nothing behind.
        if (c.args[1] != "--output-dir") {
            EXPECT_EQ(file_exists(w.file("x.enc")), c.status == 0);
        }
    }
}

TEST(CliConvert, DashExportsToStandardOutput) {
    Workspace w;
    w.scrambled("s.enc");
    const Outcome run = kal(w.path(), {"export", "--layout", "lor", "--part", "all", "s.enc", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(kal_exp("-w", "-lor", "-ed", w.file("s.enc").c_str(), w.file("d.lor").c_str()), 0);
    EXPECT_EQ(run.out, read_file(w.file("d.lor")));
    // "-" must mean the stream; taken as a name, it would leave a file called "-" in the
    // workspace.
    EXPECT_FALSE(file_exists(w.file("-")));

    const Outcome missing = kal(w.path(), {"export", "nosuch.enc", "-"});
    EXPECT_EQ(missing.status, 1);
    // A failed export leaves standard output empty, so a program reading from it gets no partial
    // cards; the reason goes to standard error alone.
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "kal: Cannot open file 'nosuch.enc'\nkal: No such file or directory\n");
}

TEST(CliConvert, SettingsOptionsReachTheLibrary) {
    Workspace w;
    // A key file that is not there can only be reported if the option reached the library, so the
    // message itself is the proof. The failure comes with no target written.
    const Outcome bad_key = kal(w.path(), {"import", "--key-file", "missing.key"});
    EXPECT_EQ(bad_key.status, 1);
    EXPECT_EQ(bad_key.err, "kal: Cannot open file 'missing.key'\nkal: Key file: No such file or directory\n");
    EXPECT_FALSE(file_exists(w.file("a.enc")));

    // With the reference cards the import merges M_X.IND; the tool's result
    // must equal the direct call made with the same setting.
    const Outcome run = kal(w.path(), {"import", "--install-dir", w.path(), "ge2.dav", "with.enc"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The library reads its setting from the environment, so the variable is set around this one
    // call only. Child processes inherit the environment: left set, it would make the
    // "without.enc" run below merge the reference cards too.
    setenv("KAL_INSTALL_DIR", w.path().c_str(), 1);
    const int direct = kal_imp("-std", "-dav", "-de", w.file("ge2.dav").c_str(), w.file("direct.enc").c_str());
    unsetenv("KAL_INSTALL_DIR");
    ASSERT_EQ(direct, 0);
    EXPECT_EQ(decode_file(w.file("with.enc")), decode_file(w.file("direct.enc")));
    ASSERT_EQ(kal(w.path(), {"import", "ge2.dav", "without.enc"}).status, 0);
    // Guards the comparison above, which would also hold if neither the option nor the variable
    // had any effect.
    EXPECT_NE(decode_file(w.file("with.enc")), decode_file(w.file("without.enc"))) << "M_X.IND was not merged";
}

TEST(CliConvert, RescrambleInPlaceAndItsRefusals) {
    Workspace w;
    w.scrambled("s.enc");
    w.scrambled("copy.enc");
    // s.enc and copy.enc are separate imports of the same deck, so they hold the same cards. The
    // expected result is taken from the copy because s.enc is about to be overwritten.
    ASSERT_EQ(kal_exp("-std", "-vek", "-ee", w.file("copy.enc").c_str(), w.file("direct.enc").c_str()), 0);
    const std::string before = read_file(w.file("s.enc"));

    // lor is a good layout for export but not for rescramble, so this is a usage error with status
    // 2, and the source must stay as it was.
    const Outcome refused = kal(w.path(), {"rescramble", "--layout", "lor", "s.enc"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("kal: Rescramble: --layout must be zun or vek"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(w.file("s.enc")), before);
    EXPECT_EQ(kal(w.path(), {"rescramble"}).status, 2);

    EXPECT_EQ(kal(w.path(), {"rescramble", "s.enc"}).status, 2) << "TARGET or --in-place is required";
    EXPECT_EQ(read_file(w.file("s.enc")), before);

    const Outcome run = kal(w.path(), {"rescramble", "--in-place", "--layout", "VEK", "s.enc"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The bytes must change while the decoded cards match the direct call; together the two checks
    // show that the file was really rewritten and with the right cards.
    EXPECT_NE(read_file(w.file("s.enc")), before);
    EXPECT_EQ(decode_file(w.file("s.enc")), decode_file(w.file("direct.enc")));

    // Without --layout the tool rescrambles as zun, so the expected file is made with -zun, where
    // the in-place run above used -vek.
    const Outcome to_target = kal(w.path(), {"rescramble", "copy.enc", "new.enc"});
    ASSERT_EQ(to_target.status, 0) << to_target.err;
    ASSERT_EQ(kal_exp("-std", "-zun", "-ee", w.file("copy.enc").c_str(), w.file("zun.enc").c_str()), 0);
    EXPECT_EQ(decode_file(w.file("new.enc")), decode_file(w.file("zun.enc")));
}

// The call command hands its words to the library function as they are, without the tool's own
// options for layout and part. The uppercase -W gives the same cards as -w.
TEST(CliConvert, CallPassesRawArguments) {
    Workspace w;
    const Outcome imp = kal(w.path(), {"call", "kal_imp", "-W", "-dav", "-de", "ge2.dav", "x.enc"});
    ASSERT_EQ(imp.status, 0) << imp.err;
    ASSERT_EQ(kal_imp("-w", "-dav", "-de", w.file("ge2.dav").c_str(), w.file("d.enc").c_str()), 0);
    EXPECT_EQ(decode_file(w.file("x.enc")), decode_file(w.file("d.enc")));

    // kal_export takes a sixth string here, and that one decides the layout: the result must equal
    // a plain -tavrel export in spite of the -dav in second place.
    const Outcome tav = kal(w.path(), {"call", "kal_export", "-std", "-dav", "-ed", "x.enc", "x.tav", "-tavrel"});
    ASSERT_EQ(tav.status, 0) << tav.err;
    ASSERT_EQ(kal_exp("-std", "-tavrel", "-ed", w.file("x.enc").c_str(), w.file("d.tav").c_str()), 0);
    EXPECT_EQ(read_file(w.file("x.tav")), read_file(w.file("d.tav")));

    // The flag ends in a space. The message shows it between > and <, so the space must have
    // arrived untrimmed.
    const Outcome bad_flag = kal(w.path(), {"call", "kal_imp", "-p ", "-dav", "-de", "ge2.dav", "y.enc"});
    EXPECT_EQ(bad_flag.status, 1);
    // Cuts out the first line with its newline. Were there none, npos + 1 would wrap to 0 and give
    // an empty string, which fails the comparison.
    EXPECT_EQ(bad_flag.err.substr(0, bad_flag.err.find('\n') + 1), "kal: Invalid flag1: >-p <\n");

    // A refusal the library keeps silent is still visible.
    const Outcome silent = kal(w.path(), {"call", "kal_exp", "-w", "-zun", "-ee", "x.enc", "y.enc"});
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.err.substr(0, silent.err.find('\n') + 1), "kal: kal_exp returned -1 without a message\n");
    EXPECT_FALSE(file_exists(w.file("y.enc")));

    // Too few arguments and an unknown function are usage errors with status 2; a call the library
    // itself turns down gives 1, as above.
    EXPECT_EQ(kal(w.path(), {"call", "kal_imp", "-std"}).status, 2);
    EXPECT_EQ(kal(w.path(), {"call", "kal_nothing"}).status, 2);
}

TEST(CliBatch, OneBadSourceAmongGoodOnes) {
    Workspace w;
    write_file(w.file("second.dav"), read_file(w.file("ge2.dav")));
    // The "out" directory does not exist yet, so the tool has to create it. The missing source
    // stands in the middle to show that the batch goes on past a failure.
    const Outcome run = kal(w.path(), {"import", "--output-dir", "out", "ge2.dav", "missing.dav", "second.dav"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kal: Cannot open file 'missing.dav'\nkal: No such file or directory\n"
                       "kal: 2 of 3 files converted, 1 failed\n");
    // second.dav is a copy of ge2.dav, so both targets must decode to the same cards.
    EXPECT_EQ(decode_file(w.file("out/ge2.enc")), decode_file(w.file("out/second.enc")));
    EXPECT_FALSE(file_exists(w.file("out/missing.enc")));

    // Two sources with one stem: the second must not replace the first.
    const Outcome same_stem = kal(w.path(), {"export", "-q", "--layout", "tavrel", "--output-dir", "tav",
                                         "out/ge2.enc", "sub/../out/ge2.enc", "out/second.enc"});
    // There is no "sub" directory, so on a POSIX system opening the second source would fail. The
    // message expected below is about the target instead, so the clash of names is found first.
    EXPECT_EQ(same_stem.status, 1);
    EXPECT_NE(same_stem.err.find("was already written"), std::string::npos) << same_stem.err;
    EXPECT_EQ(same_stem.err.find("files converted"), std::string::npos) << "-q keeps the summary back";
    // The refusal costs only that one source; the files before and after it are still converted.
    EXPECT_TRUE(file_exists(w.file("tav/ge2.tav")));
    EXPECT_TRUE(file_exists(w.file("tav/second.tav")));

    const Outcome all_good = kal(w.path(), {"rescramble", "--output-dir", "re", "out/ge2.enc"});
    EXPECT_EQ(all_good.status, 0) << all_good.err;
    // A scrambled file is 40320 bytes of head and 320 bytes for each record, so 41920 bytes give
    // (41920 - 40320) / 320 = 5 records. The counts come from the files themselves, which is why
    // this runs after the tool.
    const auto records = [&](const char *name) { return std::to_string((read_file(w.file(name)).size() - 40320) / 320); };
    EXPECT_EQ(all_good.err, "kal: out/ge2.enc -> " + joined("re", "ge2.enc") + ": kept " + records("re/ge2.enc") + " of " +
                                records("out/ge2.enc") + " records: the zun selection of the project part\n"
                                "kal: 1 of 1 files converted\n");
    EXPECT_TRUE(file_exists(w.file("re/ge2.enc")));
}

// A batch on several workers prints what one file after another prints, in
// source order, and converts each file as that would: failures, refusals,
// a repeated stem, -v lines and the summary alike.
TEST(CliBatch, JobsPrintAndConvertAsOneFileAfterAnother) {
    // Prepares both workspaces alike: twelve good decks, one source that cannot be imported and
    // one target that already exists. "out" is made by hand only so that d3.enc can be planted in
    // it.
    const auto fill = [](Workspace &w) {
        for (int i = 0; i < 12; ++i) write_file(w.file("d" + std::to_string(i) + ".dav"), read_file(w.file("ge2.dav")));
        write_file(w.file("bad.dav"), read_file(w.scrambled("s.enc")));  // not a card file
        mkdir(w.file("out").c_str(), 0755);
        write_file(w.file("out/d3.enc"), "older\n");  // refused without --force
    };
    std::vector<std::string> sources;
    for (int i = 0; i < 12; ++i) {
        sources.push_back("d" + std::to_string(i) + ".dav");
        // Puts the troublesome sources between d2 and d3. Of the 16 sources four fail: the missing
        // one, the bad one, the second d1 and d3, whose target exists. That leaves the 12 targets
        // compared below.
        if (i == 2) sources.insert(sources.end(), {"missing.dav", "bad.dav", "deck.lor", "sub/../d1.dav"});
    }
    for (const char *verbose : {"-q", "-v"}) {
        // Each run gets a workspace of its own, since the first would leave targets that the
        // second then refuses to replace. Sources are named relative to the workspace, so the
        // messages can be compared as they are.
        Workspace one, many;
        fill(one);
        fill(many);
        std::vector<std::string> args = {"import", verbose, "--part", "all", "--output-dir", "out"};
        args.insert(args.end(), sources.begin(), sources.end());
        std::vector<std::string> serial = args, parallel = args;
        // Inserted right after the command word, so the two runs differ in nothing but the number
        // of workers.
        serial.insert(serial.begin() + 1, {"-j", "1"});
        parallel.insert(parallel.begin() + 1, {"--jobs", "4"});
        const Outcome a = kal(one.path(), serial), b = kal(many.path(), parallel);
        EXPECT_EQ(a.status, 1) << verbose;
        EXPECT_EQ(b.status, a.status) << verbose;
        EXPECT_EQ(b.out, "");
        // Equal text means that messages from several workers are neither mixed nor reordered.
        EXPECT_EQ(b.err, a.err) << verbose;
        // Two empty outputs would also be equal, so these checks make sure the expected failures
        // were really reported.
        EXPECT_NE(a.err.find("missing.dav"), std::string::npos) << a.err;
        EXPECT_NE(a.err.find("already written"), std::string::npos) << a.err;
        EXPECT_EQ(read_file(many.file("out/d3.enc")), "older\n");
        // The same cards, under key material of each file's own.
        std::set<std::string> heads;
        for (const char *name : {"d0", "d1", "d2", "deck", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11"}) {
            const std::string target = std::string("out/") + name + ".enc";
            EXPECT_EQ(decode_file(many.file(target)), decode_file(one.file(target))) << target;
            // Collects the first 40320 bytes of each target. A set keeps equal strings once, so it
            // reaches 12 only if no two files share them, which would show workers using the same
            // key material.
            heads.insert(read_file(many.file(target)).substr(0, 40320));
        }
        EXPECT_EQ(heads.size(), 12u) << "two files with one key block";
        EXPECT_FALSE(file_exists(many.file("out/bad.enc")));
    }
}

TEST(CliInspect, DumpPrintsDecodedCards) {
    Workspace w;
    const auto cards = decode_file(w.scrambled("s.enc"));
    // The range test needs a card before and a card after records 2 and 3, so that printing too
    // much would show.
    ASSERT_GE(cards.size(), 4u);
    const Outcome all = kal(w.path(), {"dump", "s.enc"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(split_lines(all.out), cards);

    const Outcome range = kal(w.path(), {"dump", "--records", "2-3", "--number", "s.enc"});
    ASSERT_EQ(range.status, 0) << range.err;
    // Records count from 1 and both ends are included, so 2-3 is cards[1] and cards[2]. The number
    // is right-aligned in six columns and followed by two spaces.
    EXPECT_EQ(range.out, "     2  " + cards[1] + "\n     3  " + cards[2] + "\n");
    // A range with no end runs to the last record; starting at the last one, it must print exactly
    // one card.
    const Outcome tail = kal(w.path(), {"dump", "--records", std::to_string(cards.size()) + "-", "s.enc"});
    EXPECT_EQ(tail.out, cards.back() + "\n");

    // A range that runs backwards, one that starts at 0, a word and a lone dash are each refused
    // as usage errors, before any card is printed.
    for (const char *bad : {"3-2", "0-2", "x", "-"}) {
        const Outcome run = kal(w.path(), {"dump", "--records", bad, "s.enc"});
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_EQ(run.out, "") << bad;
    }
}

// A file that is no scrambled project file has no cards to print: dump
// fails with why and prints nothing (an empty file and bytes that are no
// text included, which no card file is either).
TEST(CliInspect, DumpRefusesWhatIsNoScrambledFile) {
    Workspace w;
    std::string no_permutation = read_file(w.scrambled("s.enc"));
    // Overwrites the 320 bytes from 32320 to 32639 and leaves the size alone, so the file is
    // refused for its contents and not its length.
    for (std::size_t at = 32320; at < 32320 + 320; ++at) no_permutation[at] = 'Q';  // the key block, no slot a digit
    // Bytes of every value, line ends among them, as random bytes are.
    std::string noise(100000, '\0');
    // A simple generator with a fixed start, so each run of the test sees the same bytes. Bits 16
    // to 23 of x depend only on its low bits, so the width of size_t makes no difference. At
    // 100000 bytes the file is long enough to get past the size check.
    for (std::size_t i = 0, x = 12345; i < noise.size(); ++i) {
        x = x * 1103515245u + 12345u;
        noise[i] = static_cast<char>((x >> 16) & 0xff);
    }
    // Each way of not being a scrambled file has its own wording, while the exit status is 1
    // throughout.
    const struct {
        const char *name;
        std::string bytes;
        const char *why;
    } cases[] = {
        {"empty.enc", "", "Cannot decode the cards of 'empty.enc': not a scrambled project file (0 bytes; one has at least 40,320)"},
        {"short.enc", std::string(1000, 'A'), "Cannot open file 'short.enc'"},
        {"noperm.enc", no_permutation, "Cannot open file 'noperm.enc'"},
        {"random.bin", noise, "Cannot read 'random.bin': it is neither a scrambled project file (no valid key block) nor a card file (a NUL byte"},
    };
    for (const auto &c : cases) {
        write_file(w.file(c.name), c.bytes);
        const Outcome run = kal(w.path(), {"dump", c.name});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        // Only looked for inside the output, so text may stand before and after it.
        EXPECT_NE(run.err.find(c.why), std::string::npos) << c.name << ": " << run.err;
    }
}

TEST(CliInspect, InfoJsonReadsBack) {
    Workspace w;
    // The file records when it was made. Taking the time on both sides of the import gives bounds
    // the reported creation time must lie between, whatever the clock says.
    const std::time_t before = std::time(nullptr);
    const auto cards = decode_file(w.scrambled("s.enc"));
    const std::time_t after = std::time(nullptr);
    // Counts the cards before the first one that begins with U, where the area part starts. If
    // that card has index 50, there are 50 project cards and the rest are area cards.
    std::size_t project = 0;
    while (project < cards.size() && (cards[project].empty() || std::toupper(cards[project][0]) != 'U')) ++project;
    // Without such a card the loop would stop at the end, and the counts checked below would say
    // nothing about an area part.
    ASSERT_LT(project, cards.size()) << "the sample deck has an area part";

    const Outcome run = kal(w.path(), {"info", "--json", "s.enc"});
    ASSERT_EQ(run.status, 0) << run.err;
    write_file(w.file("info.json"), run.out);
    // Parse it with a real JSON reader and check the fields against what
    // the library decodes.
    const std::string check =
        "import json,sys\n"
        "[d]=json.load(open(sys.argv[1]))\n"
        "a=[int(x) for x in sys.argv[2:]]\n"
        "assert d['file']=='s.enc' and d['records']==a[0] and d['project_cards']==a[1], d\n"
        "assert d['area_cards']==a[0]-a[1] and sum(d['kinds'].values())==a[0], d\n"
        "assert a[2]<=d['created_seconds']<=a[3] and d['created'].endswith('Z'), d\n"
        "assert d['tail_ignored'] is False and d['key_block_valid'] and d['permutation_valid'], d\n"
        "assert sorted(d['permutation'])==list(range(10)) and d['size']==40320+320*a[0], d\n";
    // The numbers after the file name become a[0] to a[3] in the script: records, project cards,
    // and the two times. "[d]=" accepts only a list of exactly one entry, and a failed assert
    // makes python exit with a non-zero status.
    const Outcome parsed = spawn(w.path(), "python3",
                             {"-c", check, "info.json", std::to_string(cards.size()), std::to_string(project),
                              std::to_string(before), std::to_string(after)});
    EXPECT_EQ(parsed.status, 0) << parsed.err << run.out;

    // The good file is still described on standard output when another cannot be opened; only the
    // exit status and standard error tell of the missing one.
    const Outcome text = kal(w.path(), {"info", "s.enc", "nosuch.enc"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("  records:       " + std::to_string(cards.size()) + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  area part:     " + std::to_string(cards.size() - project) + " cards\n"),
              std::string::npos);
    EXPECT_NE(text.err.find("kal: Cannot open 'nosuch.enc'"), std::string::npos) << text.err;
}

TEST(CliInspect, VerifyFindsDamage) {
    Workspace w;
    const std::string good = read_file(w.scrambled("good.enc"));
    // Damage is done inside the second record below, so the file must hold more than one.
    ASSERT_GT(good.size(), 40320u + 320u);
    const Outcome ok = kal(w.path(), {"verify", "good.enc"});
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_EQ(ok.out, "good.enc: ok, " + std::to_string((good.size() - 40320) / 320) + " records\n");

    struct Damage {
        const char *name;
        std::size_t at;   // offset of the changed byte, or the new size when `cut`
        char byte;
        bool cut;
        const char *finding;
    };
    // The offsets pick one part of the file each. 40320 + 320 + 17 is byte 17 of the second
    // record, 100 and 32320 + 3 lie in the head, 40000 is shorter than the head alone, and cutting
    // 5 bytes leaves 315 of the last record's 320.
    const Damage damages[] = {
        {"zero.enc", 40320 + 320 + 17, '\0', false, "record byte below 32"},
        {"filler.enc", 100, '\n', false, "filler byte not printable"},
        {"perm.enc", 32320 + 3, static_cast<char>(32 + 10), false, "no valid permutation"},
        {"short.enc", 40000, 0, true, "too short"},
        {"tail.enc", good.size() - 5, 0, true, "bytes after the last whole record"},
    };
    // Gathers the names of the damaged files behind the good one, for the run over all of them at
    // the end.
    std::vector<std::string> args{"verify", "good.enc"};
    for (const Damage &d : damages) {
        std::string bytes = d.cut ? good.substr(0, d.at) : good;
        if (!d.cut) bytes[d.at] = d.byte;
        write_file(w.file(d.name), bytes);
        const Outcome run = kal(w.path(), {"verify", d.name});
        EXPECT_EQ(run.status, 1) << d.name;
        // rfind with position 0 can match only at the very start, so this asks whether the line
        // begins with the name and the verdict.
        EXPECT_EQ(run.out.rfind(std::string(d.name) + ": FAILED: ", 0), 0u) << run.out;
        EXPECT_NE(run.out.find(d.finding), std::string::npos) << run.out;
        args.push_back(d.name);
    }

    // Records decoded with another key text come out as noise.
    std::string other = read_file(KAL_TEST_KEY_FILE);
    // Moves each character up by one, with 127 going round to 32, so "A" becomes "B". The key
    // keeps its length but differs in every position.
    for (char &c : other) c = static_cast<char>(c == 127 ? 32 : c + 1);
    write_file(w.file("other.key"), other);
    // good.enc passed verify above, so nothing but the key can be the cause of this failure.
    const Outcome wrong_key = kal(w.path(), {"verify", "--key-file", "other.key", "good.enc"});
    EXPECT_EQ(wrong_key.status, 1);
    EXPECT_NE(wrong_key.out.find("decode to control characters"), std::string::npos) << wrong_key.out;

    // One line per file, in order, and the whole run fails.
    const Outcome many = kal(w.path(), args);
    EXPECT_EQ(many.status, 1);
    // args holds the command word and six file names, so six lines are expected: one for good.enc
    // and one for each of the five damaged files.
    EXPECT_EQ(split_lines(many.out).size(), args.size() - 1);
    EXPECT_EQ(many.out.rfind("good.enc: ok", 0), 0u);
}

// dump, info and verify read a file's head and then its cards; a pipe gives
// its bytes once, and is read as the same bytes in a file would be.
TEST(CliInspect, APipeReadsAsTheSameBytesInAFile) {
    KAL_CLI_POSIX_ONLY("named pipes");
    Workspace w;
    const std::string good = read_file(w.scrambled("s.enc"));
    std::string damaged = good;
    // The same spot in the second record that verify is tested with above, so the dump of records
    // 2-3 below has to read it.
    damaged[40320 + 320 + 17] = '\0';
    const struct {
        std::string bytes;
        std::vector<std::string> args;
    } cases[] = {
        {good, {"dump", "--ruler", "--number"}}, {good, {"info", "--json"}}, {good, {"verify"}},
        {damaged, {"verify"}}, {damaged, {"dump", "--records", "2-3"}}, {good.substr(0, 1000), {"dump"}},
    };
    for (const auto &c : cases) {
        const std::string shown = c.args[0] + " " + std::to_string(c.bytes.size());
        write_file(w.file("file.enc"), c.bytes);
        std::vector<std::string> on_file = c.args, on_pipe = c.args;
        on_file.push_back("file.enc");
        on_pipe.push_back("pipe.enc");
        const Outcome file = kal(w.path(), on_file);
        // The pipe is made anew for each case; mkfifo fails on a name that exists. The remove does
        // nothing on the first round.
        std::filesystem::remove(w.file("pipe.enc"));
        ASSERT_EQ(mkfifo(w.file("pipe.enc").c_str(), 0600), 0);
        // Opening a FIFO for writing blocks until a reader opens it, so the child has to be
        // running first. kal() would wait for a child that itself waits for a writer.
        kal_cli::Child child = kal_cli::start(w.path(), on_pipe);
        const int fd = open(w.file("pipe.enc").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // A file larger than the pipe's buffer is written while the child reads, and the blocking
        // write returns once the last byte is handed over.
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        // Gives the child its end of file. It must come before finish(), which waits for a child
        // that would otherwise go on waiting for more bytes.
        close(fd);
        const Outcome pipe = kal_cli::finish(child);
        EXPECT_EQ(pipe.status, file.status) << shown << ": " << pipe.err;
        // Puts FILE for the name, so that the two outputs can be compared. The loop ends because
        // FILE contains neither name.
        const auto named = [](std::string text, const std::string &from) {
            for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), "FILE");
            return text;
        };
        EXPECT_EQ(named(pipe.out, "pipe.enc"), named(file.out, "file.enc")) << shown;
        // For input shorter than the 40320-byte head only the status and standard output are
        // compared; the wording of the error may differ.
        if (c.bytes.size() >= 40320) {
            EXPECT_EQ(named(pipe.err, "pipe.enc"), named(file.err, "file.enc")) << shown;
        }
    }
}

TEST(CliUsage, ErrorsExitTwoWithThePrefix) {
    Workspace w;
    // Covers no command, an unknown command or option, a layout or part the command does not take,
    // too many names and too few, and an option that belongs to another command.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"--nosuch"},
        {"import", "--layout", "vek"},
        {"export", "--part", "area"},
        {"import", "a", "b", "c"},
        {"export", "--output-dir", "out"},
        {"dump"},
        {"info"},
        {"verify", "--number", "x"},
    };
    for (const auto &args : cases) {
        const Outcome run = kal(w.path(), args);
        const std::string shown = args.empty() ? "(none)" : args[0] + " " + (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_EQ(run.err.rfind("kal: ", 0), 0u) << shown << ": " << run.err;
    }
    // The four sample decks must be all there is, so none of the refused commands left a file
    // behind, not even the "out" directory.
    EXPECT_EQ(w.entries(), (std::vector<std::string>{"M_X.IND", "deck.lor", "deck.zun", "ge2.dav"}));
}

TEST(CliUsage, HelpAndVersion) {
    // An empty directory is enough, since help and version must work without any deck.
    TempDir dir;
    const Outcome version = kal(dir.path(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("kal ") + KAL_VERSION_STRING + "\n");

    const Outcome help = kal(dir.path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *command : {"import", "export", "rescramble", "call", "dump", "info", "verify"}) {
        // The newline and two spaces tie the match to an entry in the command list, so the same
        // word elsewhere in the help does not count.
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
        const Outcome sub = kal(dir.path(), {command, "--help"});
        EXPECT_EQ(sub.status, 0) << command;
        EXPECT_NE(sub.out.find(std::string("Usage: kal ") + command), std::string::npos) << command;
        EXPECT_NE(sub.out.find("--key-file"), std::string::npos) << command;
        EXPECT_EQ(sub.err, "") << command;
    }
}

// "--" ends the options of every command, as in every POSIX command: a file
// whose name starts with "-" is then named as it is, and a word after it that
// looks like an option is a file name.  Without "--" such a name stays an
// unknown option.
TEST(CliUsage, DoubleDashEndsTheOptionsOfEveryCommand) {
    Workspace w;
    // The names made here all start with a dash, apart from the key file, which is only ever the
    // value of an option.
    w.scrambled("-a.enc");
    write_file(w.file("-d.lor"), read_file(w.file("deck.lor")));
    write_file(w.file("-c.cards"), "T 1   A CARD\nT 2   ANOTHER\n");
    // One key serves as both --from-key and --to-key below, because the case is about how names
    // are parsed and not about changing keys.
    write_file(w.file("k.key"), read_file(KAL_TEST_KEY_FILE));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string made;  // a file the run writes ("" for none)
    };
    // The cases share one workspace, but each reads only files made above and writes to a name of
    // its own. In the last two, --json is a file that does not exist, which gives 1, and --number
    // is one name too many for dump, which gives 2.
    const std::vector<Case> cases = {
        {{"verify", "--", "-a.enc"}, 0, ""},
        {{"info", "--json", "--", "-a.enc"}, 0, ""},
        {{"dump", "--number", "--", "-a.enc"}, 0, ""},
        {{"textconv", "--", "-a.enc"}, 0, ""},
        {{"diff", "--", "-a.enc", "-a.enc"}, 0, ""},
        {{"unpack", "--", "-a.enc", "-a.cards"}, 0, "-a.cards"},
        {{"export", "--", "-a.enc", "-e.lor"}, 0, "-e.lor"},
        {{"import", "--", "-d.lor", "-i.enc"}, 0, "-i.enc"},
        {{"rescramble", "--", "-a.enc", "-r.enc"}, 0, "-r.enc"},
        {{"pack", "--", "-c.cards", "-p.enc"}, 0, "-p.enc"},
        {{"rekey", "--from-key", "k.key", "--to-key", "k.key", "--", "-a.enc", "-k.enc"}, 0, "-k.enc"},
        {{"lint", "--", "-d.lor"}, 0, ""},
        {{"merge-file", "--", "-a.enc", "-a.enc", "-a.enc"}, 0, ""},
        {{"help", "--", "verify"}, 0, ""},
        // After "--" an option's name is a file's.
        {{"verify", "--", "--json"}, 1, ""},
        {{"dump", "--", "-a.enc", "--number"}, 2, ""},
    };
    for (const Case &c : cases) {
        const Outcome run = kal(w.path(), c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << ": " << run.err;
        if (!c.made.empty()) {
            EXPECT_TRUE(file_exists(w.file(c.made))) << c.args[0];
        }
        // Looks at the successful runs only, to see that none of them complained about an option
        // and went on regardless.
        if (c.status == 0) {
            EXPECT_EQ(run.err.find("Unknown option"), std::string::npos) << c.args[0] << ": " << run.err;
        }
    }
    // The exit status alone does not show how a name was understood, so these look for it at the
    // start of the output. In the last, --json stands before "--" and therefore still works as an
    // option.
    EXPECT_EQ(kal(w.path(), {"verify", "--", "--json"}).out.rfind("--json: FAILED: ", 0), 0u);
    EXPECT_EQ(kal(w.path(), {"verify", "--", "-a.enc"}).out.rfind("-a.enc: ok, ", 0), 0u);
    EXPECT_EQ(kal(w.path(), {"verify", "--json", "--", "-a.enc"}).out.rfind("[\n  {\"file\": \"-a.enc\"", 0), 0u);
    // Without "--" the name is still taken for an option.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"verify", "-a.enc"},
                                                 std::vector<std::string>{"dump", "-a.enc"}}) {
        const Outcome run = kal(w.path(), args);
        EXPECT_EQ(run.status, 2) << args[0];
        // The message has to name both the word and the command, so the user can see that the file
        // name was taken for an option.
        EXPECT_NE(run.err.find("Unknown option '-a.enc' for " + args[0]), std::string::npos) << run.err;
    }
}

// Windows spellings of paths: backslashes, a drive letter, an --install-dir
// that ends in a backslash; each card file written ends its lines in CR LF.
TEST(CliWindows, BackslashesAndDriveLetters) {
    if (!tool_is_windows()) GTEST_SKIP() << "Windows paths, for kal.exe (KAL_CLI_TOOL)";
    Workspace w;
    w.scrambled("s.enc");
    std::filesystem::create_directory(w.file("out"));
    // For a workspace in /tmp/w this gives Z:\tmp\w\out\drive.lor once the loop below has turned
    // the slashes round.
    std::string drive_path = "Z:" + w.file("out/drive.lor");  // Wine's Z: is the root
    for (char &c : drive_path) c = c == '/' ? '\\' : c;
    const std::vector<std::vector<std::string>> runs = {
        {"export", "--layout", "lor", "s.enc", "out\\relative.lor"},
        {"export", "--layout", "lor", "s.enc", drive_path},
        {"export", "--layout", "lor", "--output-dir", "out\\", "s.enc"},
    };
    for (const auto &args : runs) {
        const Outcome run = kal(w.path(), args);
        EXPECT_EQ(run.status, 0) << testing::PrintToString(args) << run.err;
    }
    ASSERT_EQ(kal_exp("-std", "-lor", "-ed", w.file("s.enc").c_str(), w.file("direct.lor").c_str()), 0);
    // Made by the library in this process and read without folding, so it is the text the tool's
    // files must match once their CR LF is read as LF.
    const std::string want = kal_test::read_file(w.file("direct.lor"));
    for (const char *name : {"out/relative.lor", "out/drive.lor", "out/s.lor"}) {
        const std::string bytes = kal_test::read_file(w.file(name));
        // Counts the line ends and those with a CR before them: "a\r\nb\n" gives 2 and 1, which
        // fails. The raw bytes are needed for this, as the folding read_file would have dropped
        // the CR.
        std::size_t lf = 0, crlf = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != '\n') continue;
            ++lf;
            if (i > 0 && bytes[i - 1] == '\r') ++crlf;
        }
        EXPECT_EQ(crlf, lf) << name << ": every line ends in CR LF";
        EXPECT_EQ(read_file(w.file(name)), want) << name;
    }
    // The directory already ends in a backslash, so the path in the message must have just that
    // one and not a second before M_X.IND.
    const Outcome merged = kal(w.path(), {"import", "-v", "--install-dir", ".\\", "ge2.dav", "m.enc"});
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_NE(merged.err.find("reference cards merged from '.\\M_X.IND'"), std::string::npos) << merged.err;
}

}  // namespace
