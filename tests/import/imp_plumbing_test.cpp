// The import plumbing: line reading (blank prefill, splitting, carriage
// return folding), card writing, the "-p" copy, the opening failures and the
// reference step that merges M_X.IND.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "import/import.h"
#include "import_fixture.h"
#include "core/context.h"

using namespace imp_test;
using kal_test::TempDir;

namespace {

// Every read of `source` with `width` until the end, each as its text.
std::vector<std::string> read_all(const std::string &source, int width) {
    TempDir dir;
    kal_test::write_file(dir.file("src"), source);
    kal::kal_context ctx;
    ctx.settings = kal_test::settings();
    kal::imp_state imp(ctx);
    std::vector<std::string> out;
    // The target is opened as well because imp_open takes both paths. These tests look only at the
    // reads, and no card is put.
    EXPECT_EQ(kal::imp_open(imp, dir.file("src").c_str(), dir.file("a.enc").c_str()), 0);
    char buf[kal::kLineBuf];
    while (kal::imp_read_line(imp, buf, width) == 0) {
        // With width 319 and the read "A\n", n is 2, so 316 blanks must fill buf[3] to buf[318]
        // and buf[319] must hold a second string end. The buffer therefore needs at least width +
        // 1 bytes. A full read of 318 characters leaves no blanks between the two string ends.
        const std::size_t n = std::strlen(buf);
        // Behind the line's end: blanks up to width - 1, then a string end.
        EXPECT_EQ(std::string(buf + n + 1, static_cast<std::size_t>(width) - n - 1),
                  std::string(static_cast<std::size_t>(width) - n - 1, ' '));
        EXPECT_EQ(buf[width], '\0');
        out.emplace_back(buf);
    }
    // The read that reports the end still refills the buffer, this time with width blanks and no
    // string end before buf[width]. A caller that goes on using the buffer then sees a blank line,
    // not the previous one.
    EXPECT_EQ(std::string(buf), std::string(static_cast<std::size_t>(width), ' ')) << "blank line at the end";
    // Nothing here decodes the target, so the import is closed with false. The put-line test
    // passes true before it decodes its own.
    kal::imp_close(imp, false);
    return out;
}

TEST(ImpReadLine, SplitsAndFoldsLikeTextModeFgets) {
    // A read returns at most width - 1 characters, newline included. At width 319 the 317 letters
    // and their newline just fit, while 318 letters use up the read and leave the newline for the
    // next one. At width 127 the limit is 126.
    const std::string l317(317, 'a'), l318(318, 'b'), l126(126, 'c');
    struct row {
        const char *what;
        std::string source;
        int width;
        std::vector<std::string> reads;
    } rows[] = {
        {"317 characters fit", l317 + "\n", 319, {l317 + "\n"}},
        {"318 characters leave the newline", l318 + "\n", 319, {l318, "\n"}},
        {"longer lines come in pieces", l318 + "xy\n", 319, {l318, "xy\n"}},
        {"the reference width splits at 126", l126 + "Z\n", 127, {l126, "Z\n"}},
        {"last line without newline", "A\nB", 319, {"A\n", "B"}},
        {"CR LF reads as LF", "A\r\nB\r\n", 319, {"A\n", "B\n"}},
        {"CR LF is folded before the width counts", l318 + "\r\n", 319, {l318, "\n"}},
        {"a lone CR stays", "A\rB\n", 319, {"A\rB\n"}},
        {"of two CRs the first stays", "A\r\r\n", 319, {"A\r\n"}},
        {"CR at the end of the file stays", "A\r", 319, {"A\r"}},
        {"Ctrl-Z is an ordinary character", "A\x1a\nB\n", 319, {"A\x1a\n", "B\n"}},
        {"an empty file reads nothing", "", 319, {}},
    };
    for (const auto &r : rows) EXPECT_EQ(read_all(r.source, r.width), r.reads) << r.what;
}

TEST(ImpReadLine, FoldsCrLfAcrossTheReadBuffer) {
    // A CR LF pair that straddles the stream's refill boundary (128 KiB) is
    // still one line end.
    for (std::size_t boundary : {std::size_t{1} << 17, (std::size_t{1} << 17) + 1}) {
        // Lines of 100 bytes fill the source until the next one would come within two bytes of the
        // boundary. For 131072 that stops at 131000 bytes.
        std::string source;
        while (source.size() + 100 < boundary - 2) source += std::string(98, 'x') + "\r\n";
        // The filler puts the CR at offset boundary - 1: after 131000 bytes come 71 letters, the
        // CR at offset 131071 and the LF at 131072. The second boundary value moves the pair one
        // byte on, so the CR is then the first byte after the refill.
        source += std::string(boundary - 1 - source.size(), 'y') + "\r\nEND\r\n";
        // Every CR in the source belongs to a CR LF pair, so dropping them all gives exactly the
        // text that folding should produce.
        std::string lf;
        for (char c : source)
            if (c != '\r') lf += c;
        EXPECT_EQ(read_all(source, 319), read_all(lf, 319)) << boundary;
    }
}

TEST(ImpPutLine, InnerNewlinesBecomeBlanks) {
    TempDir dir;
    kal::kal_context ctx;
    ctx.settings = kal_test::settings();
    kal::imp_state imp(ctx);
    // The deck only gives imp_open a source it can open. Its lines are not read, and the cards
    // come from the array below.
    ASSERT_EQ(kal::imp_open(imp, kal_test::example("deck.lor").c_str(), dir.file("a.enc").c_str()), 0);
    const char *cards[] = {"AB\nCD\n", "AB\n", "AB", "AB\n      ", "\n\nX", "\n"};
    for (const char *c : cards) {
        char buf[kal::kLineBuf];
        // Only the text and its string end are set here, without the blanks that a read leaves
        // behind the line. The expected cards therefore depend on nothing past the string end.
        std::strcpy(buf, c);
        EXPECT_EQ(kal::imp_put_line(imp, buf), 0);
    }
    // The import has to be closed with true, and successfully, before the target is decoded. In
    // the decoded cards a newline inside the text shows as a blank, as in "AB CD", and trailing
    // blanks do not show, so "AB\n      " comes back as "AB".
    ASSERT_EQ(kal::imp_close(imp, true), 0);
    EXPECT_CARDS(kal_test::decode_file(dir.file("a.enc")), (Cards{"AB CD", "AB", "AB", "AB", "  X", ""}));
}

TEST(ImpCopyFromKind, AreaPartOnlyUnderP) {
    // The area part starts at the first U card in the dav and lor layouts, in either case, and
    // runs to the end of the deck. The Q card after it is copied like the others.
    const std::string dav_like = deck_of({"HEAD", "T 1", "G 1", "PC 1", "u01 lower starts it", "PC 2", "Q", "E"});
    // In the zun layout a Q card starts the area part. The U01 ahead of it is therefore not
    // copied, while the U02 behind it is.
    const std::string zun_like = deck_of({"ZP1", "ZP2", "G", "U01", "q lower starts it", "E", "U02"});
    struct row {
        const char *layout;
        std::string deck;
        Cards want;
    } rows[] = {
        // Cards are copied as read: no "01" rewrite, no U01 rebuild.
        {"-dav", dav_like, {"u01 lower starts it", "PC 2", "Q", "E"}},
        {"-lor", dav_like, {"u01 lower starts it", "PC 2", "Q", "E"}},
        {"-zun", zun_like, {"q lower starts it", "E", "U02"}},
        {"-dav", deck_of({"HEAD", "G", "Q"}), {}},
        {"-lor", deck_of({"HEAD", "G", "Q"}), {}},
        {"-zun", deck_of({"ZP1", "U01", "G"}), {}},
        {"-dav", "", {}},
    };
    // Each row supplies reference cards, yet none are expected, so "-p" must skip the reference
    // step too. A deck without a starting card gives no cards at all.
    for (const auto &r : rows)
        EXPECT_CARDS(import_deck(r.layout, "-p", r.deck, std::string("X2 REF\nX3 REF\n")), r.want);
}

TEST(ImpOpen, FailuresNameThePathAndLeaveNoTarget) {
    TempDir dir;
    // One capture spans all three calls, so the list compared below also fixes the order and the
    // number of messages: one for each failed import.
    kal_test::MessageCapture capture;
    const std::string target = dir.file("a.enc");
    // A directory counts as a file that cannot be opened.
    EXPECT_EQ(kal_imp("-std", "-dav", "-de", dir.path().c_str(), target.c_str()), -1);
    EXPECT_EQ(kal_imp("-std", "-dav", "-de", dir.file("none").c_str(), target.c_str()), -1);
    EXPECT_FALSE(kal_test::file_exists(target));
    // The source of this call can be opened, so the failure comes from the target, whose folder
    // does not exist.
    const std::string bad_target = dir.file("no/such/dir/a.enc");
    EXPECT_EQ(kal_imp("-std", "-dav", "-de", kal_test::example("ge2.dav").c_str(), bad_target.c_str()), -1);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Cannot open file '" + dir.path() + "'",
                                                            "Cannot open file '" + dir.file("none") + "'",
                                                            "Cannot create file '" + bad_target + "'"}));
    // The folder must be completely empty, which rules out leftover temporaries as well as
    // targets.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST(ImpOpen, TargetNamingTheSourceReadsTheWholeSource) {
    // The target is put in place only at the end, so a deck imported onto
    // its own path is read in full first instead of being emptied.
    TempDir dir;
    const std::string deck = dir.file("deck.lor"), other = dir.file("other.enc");
    kal_test::write_file(deck, kal_test::read_file(kal_test::example("deck.lor")));
    unsetenv("KAL_INSTALL_DIR");
    // This import has to run first, because the next one replaces the deck with its own output.
    ASSERT_EQ(kal_imp("-w", "-lor", "-de", deck.c_str(), other.c_str()), 0);
    ASSERT_EQ(kal_imp("-w", "-lor", "-de", deck.c_str(), deck.c_str()), 0);
    const Cards cards = kal_test::decode_file(deck);
    // Guards the comparison below: two imports that both lost the deck would give equal, nearly
    // empty lists.
    EXPECT_GT(cards.size(), 40u);
    EXPECT_CARDS(cards, kal_test::decode_file(other));
}

// The reference step, run through the lor import: its head is the header
// card and lines 2 to 6 unchanged, so the step starts at line 7.
const std::string kHead = deck_of({"HEAD", "T 1", "T 2", "T 3", "T 4", "T 5"});
// The source's first line, "HEAD", does not appear in the output. The header card stands in its
// place.
const Cards kHeadCards = {header_card(), "T 1", "T 2", "T 3", "T 4", "T 5"};
// Only lines with X2 or X3 at column 0 count, in either case. The comment, the indented X2 and the
// other kinds must never reach the output.
const std::string kReference = deck_of({"; comment line", "X2 REF A", "X3 REF B", "x2 ref c", "X4 NEVER",
                                        "x3 ref d", " X2 NOT AT COLUMN 0", "X1 NEVER"});
// The merge groups the reference cards by kind and keeps the file's order within each kind, so "x2
// ref c" moves ahead of "X3 REF B".
const Cards kRefX2 = {"X2 REF A", "x2 ref c"}, kRefX3 = {"X3 REF B", "x3 ref d"};

// The step writes the source's leading run (R, A, X1 and X2 cards in these rows), the reference X2
// cards, the source's X3 run, the reference X3 cards, and last the pending card, which was read to
// find the end of the run. In the first row "B 1" is that pending card, and "G 1" is left to the
// body.
TEST(ImpReferenceCards, MergeOrder) {
    std::string l126(126, '-'), l200(200, '=');
    // As an X2 card this line belongs to the leading run. It fills a whole read of 126 characters,
    // so the text behind it arrives as a separate line and, beginning with X3, opens the X3 run.
    l126.replace(0, 2, "X2");
    // A B card ends the step at once and becomes the pending card. Read inside the step it is cut
    // to 126 characters, and the body writes the other 74 as a card of their own. Read after the
    // step it stays whole.
    l200[0] = 'B';
    struct row {
        const char *what;
        std::string body;
        std::optional<std::string> reference;
        // When the source ends inside the step, the pending card is the blank line left by the
        // failed read, hence the empty card that closes those rows.
        Cards want;  // after the head
    } rows[] = {
        {"leading run, source X3 run, pending card",
         deck_of({"R 1", "A 1", "X1 1", "X2 1", "X3 1", "X3 2", "B 1", "G 1"}),
         kReference,
         Cards{"R 1", "A 1", "X1 1", "X2 1"} << kRefX2 << "X3 1" << "X3 2" << kRefX3 << "B 1" << "G 1"},
        {"no leading run", deck_of({"X3 1", "B 1"}), kReference,
         Cards(kRefX2) << "X3 1" << kRefX3 << "B 1"},
        {"X4 after the leading run comes last", deck_of({"R 1", "X4 OPT", "X3 LATE", "B"}), kReference,
         Cards{"R 1"} << kRefX2 << kRefX3 << "X4 OPT" << "X3 LATE" << "B"},
        {"lower-case source kinds", deck_of({"r 1", "x2 1", "x3 1", "b"}), kReference,
         Cards{"r 1", "x2 1"} << kRefX2 << "x3 1" << kRefX3 << "b"},
        {"source ends in the leading run", deck_of({"R 1"}), kReference,
         Cards{"R 1"} << kRefX2 << kRefX3 << ""},
        {"source ends right after the head", "", kReference, Cards(kRefX2) << kRefX3 << ""},
        {"126 characters split inside the step", l126 + "X3 TAIL\nB\n", kReference,
         Cards{l126} << kRefX2 << "X3 TAIL" << kRefX3 << "B"},
        {"long lines are read whole after the step", deck_of({"B", l200}), kReference,
         Cards(kRefX2) << kRefX3 << "B" << l200},
        {"long pending line leaves its rest to the body", deck_of({l200}), kReference,
         Cards(kRefX2) << kRefX3 << l200.substr(0, 126) << l200.substr(126)},
        {"no reference file: source order", deck_of({"R 1", "X3 1", "X2 1", "B"}), std::nullopt,
         {"R 1", "X3 1", "X2 1", "B"}},
        {"reference file without X2/X3 lines", deck_of({"X3 1", "B"}), deck_of({"X4", "; none"}),
         {"X3 1", "B"}},
    };
    for (const auto &r : rows) {
        const Cards want = kHeadCards << r.want;
        EXPECT_CARDS(import_deck("-lor", "-w", kHead + r.body, r.reference), want) << r.what;
    }
}

TEST(ImpReferenceCards, ReferenceFileLinesInPieces) {
    // M_X.IND is read in pieces of 126 characters; a piece that begins with
    // X2 counts wherever it comes from, and CR LF ends a line there too.
    std::string long_x3(126, '.');
    long_x3.replace(0, 2, "X3");
    // The first line has no newline after its 126 characters, so the next piece begins at "X2 FROM
    // THE REST" and counts as an X2 card. It comes out ahead of the X3 card it followed in the
    // file.
    const std::string reference = long_x3 + "X2 FROM THE REST\r\nX2 CRLF\r\n";
    EXPECT_CARDS(import_deck("-lor", "-w", kHead + "B\n", reference),
                 Cards(kHeadCards) << "X2 FROM THE REST" << "X2 CRLF" << long_x3 << "B");
}

TEST(ImpReferenceCards, InstallDirSetting) {
    TempDir dir;
    kal_test::write_file(dir.file("M_X.IND"), "X2 FOUND\n");
    kal_test::write_file(dir.file("deck"), kHead + "B\n");
    struct row {
        std::string install_dir;
        Cards want;
    } rows[] = {
        {dir.path(), Cards(kHeadCards) << "X2 FOUND" << "B"},
        {dir.path() + "/", Cards(kHeadCards) << "X2 FOUND" << "B"},
        {"", Cards(kHeadCards) << "B"},
        // A directory named M_X.IND cannot be opened as the reference file.
        {dir.file("sub"), Cards(kHeadCards) << "B"},
    };
    // This makes M_X.IND itself a directory under "sub". It has to exist before the loop reaches
    // the last row.
    std::filesystem::create_directories(dir.file("sub/M_X.IND"));
    for (const auto &r : rows) {
        setenv("KAL_INSTALL_DIR", r.install_dir.c_str(), 1);
        ASSERT_EQ(kal_imp("-w", "-lor", "-de", dir.file("deck").c_str(), dir.file("a.enc").c_str()), 0);
        unsetenv("KAL_INSTALL_DIR");
        EXPECT_CARDS(kal_test::decode_file(dir.file("a.enc")), r.want) << r.install_dir;
    }
}

#ifndef _WIN32
// Drop every capability, so that file permissions bind root too; true when
// `path` then may not be read.
bool unreadable_now(const std::string &path) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the call takes each capability set as two 32-bit halves, hence two elements.
    // All zeros clears the effective, permitted and inheritable sets. The process cannot take them
    // back, so this may run only in a child.
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capset, &header, data) != 0) return false;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    // Only a refusal for lack of permission counts. Another error, such as a missing file, would
    // not show that the mode bits hold.
    return errno == EACCES;
}
#endif

#ifndef _WIN32
TEST(ImpReferenceCards, NoRegularReadableFileMeansNoStep) {
    // Each import runs in a child under a time limit: a FIFO or a device that
    // is read, or waited on, never ends.
    TempDir dir;
    const std::string deck = dir.file("deck");
    kal_test::write_file(deck, kHead + deck_of({"R 1", "X3 1", "B"}));
    // The source order without any reference card, as in the merge test's row that has no
    // reference file.
    const Cards without = Cards(kHeadCards) << "R 1" << "X3 1" << "B";
    struct row {
        const char *what;
        std::function<void(const std::string &)> make;  // makes M_X.IND at the path
        bool unreadable = false;
    } rows[] = {
        {"a FIFO nobody writes", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"/dev/zero", [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
        {"/dev/null", [](const std::string &p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); }},
        {"a directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
        {"a link to nothing", [](const std::string &p) { ASSERT_EQ(symlink("none", p.c_str()), 0); }},
        {"a file that may not be read",
         [](const std::string &p) {
             // The file holds real X2 and X3 cards before its permissions go, so an import that
             // managed to read it would show them in the output.
             kal_test::write_file(p, kReference);
             ASSERT_EQ(chmod(p.c_str(), 0), 0);
         },
         true},
    };
    int n = 0;
    for (const auto &r : rows) {
        // Every row gets its own install folder and target, so no M_X.IND or output of an earlier
        // row can affect it.
        const std::string install = dir.file("install" + std::to_string(++n));
        const std::string target = dir.file("a" + std::to_string(n) + ".enc");
        ASSERT_EQ(mkdir(install.c_str(), 0700), 0);
        r.make(install + "/M_X.IND");
        const kal_test::ChildRun run = kal_test::run_in_child(
            [&] {
                // The permissions are dropped and tested before the import, in the same child, so
                // that the import runs under them. If they cannot be made to bind, the row is
                // reported as skipped instead of failing.
                if (r.unreadable && !unreadable_now(install + "/M_X.IND")) return std::string("skipped");
                setenv("KAL_INSTALL_DIR", install.c_str(), 1);
                kal_test::MessageCapture msgs;
                const int rc = kal_imp("-w", "-lor", "-de", deck.c_str(), target.c_str());
                return kal_test::outcome(rc, msgs.messages());
            },
            10);
        EXPECT_TRUE(run.finished) << r.what;
        if (!run.finished) continue;
        if (run.output == "skipped") {
            std::printf("  (%s: skipped, permissions cannot be made to hold)\n", r.what);
            continue;
        }
        // The import must succeed without a message: a reference path that is no regular readable
        // file is treated like a missing one.
        EXPECT_EQ(run.output, kal_test::outcome(0, {})) << r.what;
        EXPECT_CARDS(kal_test::decode_file(target), without) << r.what;
    }
}
#else
KAL_POSIX_ONLY_TEST(ImpReferenceCards, NoRegularReadableFileMeansNoStep, "FIFOs, devices, links and permission bits, each import in a forked child")
#endif

#ifndef _WIN32
TEST(ImpReferenceCards, FileTheSystemCannotOpenFailsTheImport) {
    // The import needs three descriptors: the source, the target's folder
    // and the unnamed temporary in it (the key file is closed by then); with
    // no fourth one free the reference file exists but cannot be opened.
    TempDir dir;
    const std::string install = dir.file("install");
    ASSERT_EQ(mkdir(install.c_str(), 0700), 0);
    kal_test::write_file(install + "/M_X.IND", kal_test::read_file(kal_test::example("M_X.IND")));
    const std::string ref_path = install + "/M_X.IND";
    struct row {
        // The setting is appended to the install path, giving it with and without a trailing
        // slash. The message expected below has a single slash before M_X.IND either way.
        const char *layout, *deck, *setting;
        int free;
        bool existing_target;
    } rows[] = {
        {"-dav", "ge2.dav", "", 3, false},
        {"-lor", "deck.lor", "/", 3, true},
        {"-zun", "deck.zun", "", 3, true},
        // With one more descriptor the same import succeeds and merges.
        {"-zun", "deck.zun", "", 4, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.layout) + " with " + std::to_string(r.free) + " descriptors");
        const std::string target = dir.file("a.enc");
        std::remove(target.c_str());
        if (r.existing_target) kal_test::write_file(target, "older bytes\n");
        // Taken after any older target is written, so the later comparison shows only what the
        // import itself added or removed.
        const std::vector<std::string> before = dir.entries();
        const std::string deck = kal_test::example(r.deck);
        const kal_test::ChildRun run = kal_test::run_in_child(
            [&] {
                // The limit is set before the import opens anything. The text returned on failure
                // matches neither expected outcome, so a child that cannot set the limit fails the
                // test.
                if (!kal_test::leave_descriptors(r.free)) return std::string("no descriptors to spare");
                setenv("KAL_INSTALL_DIR", (install + r.setting).c_str(), 1);
                kal_test::MessageCapture msgs;
                const int rc = kal_imp("-w", r.layout, "-de", deck.c_str(), target.c_str());
                return kal_test::outcome(rc, msgs.messages());
            },
            10);
        EXPECT_TRUE(run.finished) << "the call did not end";
        if (!run.finished) continue;
        if (r.free == 3) {
            // Unlike a missing or unreadable reference file, one that cannot be opened for want of
            // a descriptor must stop the import. Otherwise the output would silently lack its
            // reference cards.
            EXPECT_EQ(run.output, kal_test::outcome(-1, {"Cannot open file '" + ref_path + "'"}));
            EXPECT_EQ(dir.entries(), before) << "a temporary was left behind";
            if (r.existing_target) {
                EXPECT_TRUE(kal_test::read_file(target) == "older bytes\n") << "the target was replaced";
            } else {
                EXPECT_FALSE(kal_test::file_exists(target));
            }
        } else {
            EXPECT_EQ(run.output, kal_test::outcome(0, {}));
            // The expected cards come from the same deck and reference file imported here in the
            // parent, outside the child's descriptor limit.
            EXPECT_CARDS(kal_test::decode_file(target),
                         import_deck(r.layout, "-w", kal_test::read_file(deck),
                                     kal_test::read_file(kal_test::example("M_X.IND"))));
        }
    }
}
#else
KAL_POSIX_ONLY_TEST(ImpReferenceCards, FileTheSystemCannotOpenFailsTheImport, "descriptor limits in a forked child")
#endif

TEST(ImpCrLf, DecksWithCrLfImportLikeLf) {
    const auto with_crlf = [](const std::string &text) {
        std::string out;
        for (char c : text) {
            if (c == '\n') out.push_back('\r');
            out.push_back(c);
        }
        return out;
    };
    const std::string lf = kal_test::read_file(kal_test::example("ge2.dav"));
    const std::string ref = kal_test::read_file(kal_test::example("M_X.IND"));
    const std::string crlf = with_crlf(lf), ref_crlf = with_crlf(ref);
    // The deck is in the dav layout, but it can go through all three imports because only the
    // equality of the CR LF and LF results matters, not which cards come out.
    for (const char *layout : {"-dav", "-lor", "-zun"})
        for (const char *scope : {"-std", "-w", "-p"})
            EXPECT_EQ(import_deck(layout, scope, crlf, ref_crlf), import_deck(layout, scope, lf, ref))
                << layout << scope;
    // A lone CR is a control character of the card: it comes back as 'm'.
    EXPECT_CARDS(import_deck("-lor", "-w", kHead + "B\rC\r\r\n\x1a\n"),
                 Cards(kHeadCards) << "BmCm" << "z");
}

}  // namespace
