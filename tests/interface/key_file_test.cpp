// The key text as a setting: which key files a conversion accepts, what it
// reports for one it cannot use, and when in the call the file is read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kal/kal.h"
#include "interface/calls.h"
#include "support/kal_test.h"

using kal_test::MessageCapture;
using kal_test::TempDir;

namespace {

using Msgs = std::vector<std::string>;

// Points KAL_KEY_FILE at files of the test and restores it afterwards.
class KeyFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char *old = std::getenv("KAL_KEY_FILE");
        // The value is copied because a later setenv may invalidate the pointer from getenv. An
        // unset variable is saved as empty text.
        saved = old != nullptr ? old : "";
        deck = dir.file("ge2.dav");
        kal_test::write_file(deck, kal_test::read_file(kal_test::example("ge2.dav")));
    }
    // A variable that was unset comes back empty, which selects the same default key file (see
    // EmptySettingMeansTheDefault).
    void TearDown() override { setenv("KAL_KEY_FILE", saved.c_str(), 1); }
    // Write `bytes` as a key file and select it.
    std::string use_key(const std::string &bytes, const std::string &name = "test.key") {
        const std::string path = dir.file(name);
        kal_test::write_file(path, bytes);
        setenv("KAL_KEY_FILE", path.c_str(), 1);
        return path;
    }
    std::string saved, deck;
    TempDir dir;
};

// 7 and 96 share no factor, so 96 characters in a row take each value of 32..127 once: 32, 39, 46
// and so on, with DEL at index 41 (287 % 96 = 95). Texts of 42 or more characters therefore
// contain DEL, and none contains a line end.
std::string printable(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(32 + (i * 7) % 96);
    return s;
}

TEST_F(KeyFile, WhichFilesAreAccepted) {
    const std::string k320 = printable(320);
    // The rows pin down one rule: at least 320 characters of 32..127, then at most one LF or CRLF,
    // then the end of the file. The line end does not count towards the length, so 319 characters
    // and LF are refused although the file has 320 bytes.
    struct {
        const char *what;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"320 characters", k320, true},
        {"the shipped length", printable(7975), true},
        {"one trailing LF", k320 + "\n", true},
        {"one trailing CRLF", k320 + "\r\n", true},
        {"DEL inside", std::string(319, 'a') + "\x7f", true},
        {"319 characters", printable(319), false},
        {"319 characters and LF", printable(319) + "\n", false},
        {"two trailing LFs", k320 + "\n\n", false},
        {"a byte after the trailing LF", k320 + "\nX", false},
        {"a byte after the trailing CRLF", k320 + "\r\nX", false},
        {"a line end in the middle", k320 + "\n" + k320, false},
        {"a trailing CR alone", k320 + "\r", false},
        {"a CR before another byte", k320 + "\rX", false},
        {"a control byte in the middle", k320.substr(0, 160) + "\x01" + k320, false},
        {"a control character", "\x1f" + k320, false},
        {"a byte of 128", k320 + "\x80", false},
        {"a byte of 255", "\xff" + k320, false},
        {"a NUL", k320.substr(0, 100) + std::string(1, '\0') + k320, false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        const std::string key = use_key(c.bytes);
        const std::string out = dir.file("out.enc");
        MessageCapture msgs;
        const int rc = kal_imp("-std", "-dav", "-de", deck.c_str(), out.c_str());
        if (c.accepted) {
            EXPECT_EQ(rc, 0) << c.what;
            EXPECT_EQ(msgs.messages(), Msgs{}) << c.what;
            // The file decodes with the same key back into the deck's cards.
            const std::string lor = dir.file("out.lor");
            EXPECT_EQ(kal_exp("-std", "-lor", "-ed", out.c_str(), lor.c_str()), 0) << c.what;
            // The return code alone would not prove the key right: an export with a different
            // valid key also returns 0 and gives other cards.
            EXPECT_EQ(kal_test::read_file(lor).substr(0, 19), "KELTA PROJ DX+ARCH ") << c.what;
        } else {
            EXPECT_EQ(rc, -1) << c.what;
            EXPECT_EQ(msgs.messages(), Msgs{"Cannot open file '" + key + "'"}) << c.what;
        }
        // The next row uses the same names, and a leftover file could hide a call that wrote
        // nothing.
        std::remove(out.c_str());
        std::remove(dir.file("out.lor").c_str());
    }
}

#ifndef _WIN32
TEST_F(KeyFile, ReadOnlyAsFarAsItCanBeKeyText) {
    // Files that never end, or that end only after their text is long past
    // the limit: each call runs in a child, which must finish in seconds and
    // without holding much more than the longest key text.
    using then = kal_test::FifoWriter::then;
    const std::string k320 = printable(320), max = printable(kal::kMaxKeyText);
    // The upper limit is inclusive and leaves out the line end too: kMaxKeyText characters plus
    // CRLF pass, although the file is two bytes longer than the limit, while one more character
    // fails with or without LF.
    struct row {
        const char *what;
        std::string bytes;  // the file's bytes, fed through a FIFO with `feed`
        bool fifo;
        then feed;
        bool accepted;
    } rows[] = {
        {"the longest key text", max, false, then::close, true},
        {"the longest key text and CRLF", max + "\r\n", false, then::close, true},
        {"one character too long", max + "x", false, then::close, false},
        {"one character too long and LF", max + "x\n", false, then::close, false},
        {"a pipe with a key text", k320 + "\r\n", true, then::close, true},
        {"a pipe fed key characters forever", k320, true, then::repeat, false},
        // The writer keeps its end open: only stopping at the byte ends the read.
        {"a pipe with a control byte, then silent", k320 + "\x01", true, then::hold_open, false},
        {"a pipe with a byte after LF, then silent", k320 + "\nX", true, then::hold_open, false},
        {"a pipe with a byte after CRLF, then silent", k320 + "\r\nX", true, then::hold_open, false},
        {"/dev/zero", "", false, then::close, false},
    };
    int n = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string key = dir.file("k" + std::to_string(++n) + ".key");
        // Declared outside the branch so that the writer lives until the end of the iteration; if
        // it went earlier, the child could meet the end of the pipe instead of endless or silent
        // input.
        std::optional<kal_test::FifoWriter> writer;
        // The device row is recognised by its label, so the text here and in the table must change
        // together.
        if (std::string(r.what) == "/dev/zero") {
            key = "/dev/zero";
        } else if (r.fifo) {
            writer.emplace(key, r.bytes, r.feed);
        } else {
            kal_test::write_file(key, r.bytes);
        }
        const std::string out = dir.file("out.enc");
        // The child hands back its return code and messages as one string, since what it records
        // in its own memory does not reach this process. Setting the variable inside the child
        // leaves the environment here as it was.
        const kal_test::ChildRun run = kal_test::run_in_child(
            [&] {
                setenv("KAL_KEY_FILE", key.c_str(), 1);
                MessageCapture msgs;
                const int rc = kal_imp("-std", "-dav", "-de", deck.c_str(), out.c_str());
                return kal_test::outcome(rc, msgs.messages());
            },
            20);
        EXPECT_TRUE(run.finished) << "the call did not end";
        if (!run.finished) continue;
        if (r.accepted) {
            EXPECT_EQ(run.output, kal_test::outcome(0, {}));
        } else {
            EXPECT_EQ(run.output, kal_test::outcome(-1, {"Cannot open file '" + key + "'"}));
            // The text and its copies stay below a few times the limit.
            EXPECT_LT(run.peak_growth_kib, 4 * static_cast<long>(kal::kMaxKeyText / 1024));
        }
        std::remove(out.c_str());
        // A FIFO still has its living writer here, and /dev/zero must not reach std::remove, which
        // would delete the device node if the test ran with enough rights.
        if (!r.fifo && key != "/dev/zero") std::remove(key.c_str());
    }
}
#else
TEST_F(KeyFile, ReadOnlyAsFarAsItCanBeKeyText) {
    // Windows has no FIFOs and no fork: the regular files of the table, each
    // call made here.
    const std::string max = printable(kal::kMaxKeyText);
    struct row {
        const char *what;
        std::string bytes;
        bool accepted;
    } rows[] = {
        {"the longest key text", max, true},
        {"the longest key text and CRLF", max + "\r\n", true},
        {"one character too long", max + "x", false},
        {"one character too long and LF", max + "x\n", false},
    };
    int n = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string key = dir.file("k" + std::to_string(++n) + ".key");
        kal_test::write_file(key, r.bytes);
        const std::string out = dir.file("out.enc");
        setenv("KAL_KEY_FILE", key.c_str(), 1);
        MessageCapture msgs;
        const int rc = kal_imp("-std", "-dav", "-de", deck.c_str(), out.c_str());
        if (r.accepted) {
            // The code and the messages are compared together, so a call that succeeds but reports
            // something fails the row too.
            EXPECT_EQ(kal_test::outcome(rc, msgs.messages()), kal_test::outcome(0, {}));
        } else {
            EXPECT_EQ(kal_test::outcome(rc, msgs.messages()),
                      kal_test::outcome(-1, {"Cannot open file '" + key + "'"}));
        }
        std::remove(out.c_str());
        std::remove(key.c_str());
    }
}
#endif

TEST(KeyText, Validation) {
    // A key text given as such is held to the rules of a key file's text.
    const std::string ok = printable(320);
    EXPECT_TRUE(kal::kal_check_key_text(ok));
    EXPECT_FALSE(kal::kal_check_key_text(ok.substr(0, 319)));
    EXPECT_FALSE(kal::kal_check_key_text(""));
    for (char bad : {'\x1f', '\x80', '\xff', '\n', '\0'}) {
        std::string k = ok;
        // One character changes and the length stays 320, so a refusal can only come from that
        // character. LF is refused because at index 100 it is no trailing line end.
        k[100] = bad;
        EXPECT_FALSE(kal::kal_check_key_text(k)) << int(bad);
    }
    std::string del = ok;
    del[0] = 127;
    EXPECT_TRUE(kal::kal_check_key_text(del));
}

TEST(ShippedKey, LengthAndRange) {
    // 7,975 characters of 32..127, DEL among them, no line end: 24 rows.
    const std::string key = kal_test::read_file(KAL_TEST_KEY_FILE);
    EXPECT_EQ(key.size(), 7975u);
    bool del = false;
    for (unsigned char c : key) {
        ASSERT_TRUE(c >= 32 && c <= 127) << int(c);
        del = del || c == 127;
    }
    // With DEL in the shipped key, a check whose range ended at 126 would refuse that key.
    EXPECT_TRUE(del);
}

TEST_F(KeyFile, MissingOrDirectory) {
    // The second path exists but is a folder. On Linux a folder can be opened for reading and only
    // the read fails, so this covers more than a failed open.
    for (const std::string &key : {dir.file("absent.key"), dir.path()}) {
        setenv("KAL_KEY_FILE", key.c_str(), 1);
        MessageCapture msgs;
        EXPECT_EQ(kal_imp("-std", "-dav", "-de", deck.c_str(), dir.file("o.enc").c_str()), -1);
        EXPECT_EQ(msgs.messages(), Msgs{"Cannot open file '" + key + "'"});
    }
}

TEST_F(KeyFile, ReadAfterTheFlagsBeforeAnyFile) {
    const std::string src = dir.file("src.enc");
    // Runs before use_key, with the key the test program was started with, because the rows need a
    // source made by a successful call. The environment must name a usable key file at this point.
    ASSERT_EQ(kal_imp("-w", "-dav", "-de", deck.c_str(), src.c_str()), 0);
    // Five characters can be read but are below the minimum of 320. The resulting error marks the
    // moment the key is read: a row that reports it got past the earlier checks, a row without it
    // stopped before.
    const std::string key = use_key("short");
    const std::string bad_key = "Cannot open file '" + key + "'";
    const char *s = src.c_str(), *d = deck.c_str();
    // The folder x is never made, so `sub` cannot be created; if the target were opened before the
    // key, the message would name `sub` instead.
    const std::string o_path = dir.file("o"), missing_path = dir.file("missing"), sub = dir.file("x/y");
    const char *o = o_path.c_str(), *missing = missing_path.c_str();
    // The first and third flags and the silently refused -ee combinations are settled before the
    // key is read. In the bad_key rows any second mistake named by the label must stay unreported.
    struct {
        const char *what;
        std::function<int()> call;
        Msgs messages;
    } cases[] = {
        {"bad flag1", [&] { return kal_imp("-x", "-dav", "-de", d, o); }, {"Invalid flag1: >-x<"}},
        {"bad flag3", [&] { return kal_imp("-std", "-dav", "-x", d, o); }, {"Invalid flag3: >-x<"}},
        {"exp bad flag1", [&] { return kal_exp("-p", "-lor", "-ed", s, o); }, {"Invalid flag1: >-p<"}},
        {"exp bad flag3", [&] { return kal_exp("-std", "-lor", "-x", s, o); }, {"Invalid flag3: >-x<"}},
        {"ee refused with -w", [&] { return kal_exp("-w", "-zun", "-ee", s, o); }, {}},
        {"ee refused layout", [&] { return kal_exp("-std", "-lor", "-ee", s, o); }, {}},
        // The layout flag is compared only after the files are open, so the
        // key file is read first; the sources and targets are never tried.
        {"imp bad flag2", [&] { return kal_imp("-std", "-bogus", "-de", d, o); }, {bad_key}},
        {"imp missing source", [&] { return kal_imp("-std", "-dav", "-de", missing, o); }, {bad_key}},
        {"exp", [&] { return kal_exp("-std", "-lor", "-ed", s, o); }, {bad_key}},
        {"exp bad flag2", [&] { return kal_exp("-std", "-bogus", "-ed", s, o); }, {bad_key}},
        {"exp missing source", [&] { return kal_exp("-std", "-lor", "-ed", missing, o); }, {bad_key}},
        {"exp bad target", [&] { return kal_exp("-std", "-lor", "-ed", s, sub.c_str()); }, {bad_key}},
        {"ee", [&] { return kal_exp("-std", "-zun", "-ee", s, o); }, {bad_key}},
        {"export tavrel", [&] { return kal_export("-w", "-zun", "-ed", s, o, "-tavrel"); }, {bad_key}},
    };
    for (const auto &c : cases) {
        MessageCapture msgs;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(msgs.messages(), c.messages) << c.what;
        // The loop never removes `o`, because no row may create it.
        EXPECT_FALSE(kal_test::file_exists(o)) << c.what;
    }
}

TEST_F(KeyFile, EachCallReadsTheKeyAgain) {
    const std::string src = dir.file("src.enc"), a = dir.file("a.lor"), b = dir.file("b.lor");
    use_key(printable(640), "one.key");
    ASSERT_EQ(kal_imp("-std", "-dav", "-de", deck.c_str(), src.c_str()), 0);
    ASSERT_EQ(kal_exp("-std", "-lor", "-ed", src.c_str(), a.c_str()), 0);
    // Another key text reads the same records as other cards.
    use_key(std::string(640, '!'), "two.key");
    // A wrong but valid key is not detected: the call returns 0 and only the cards differ.
    ASSERT_EQ(kal_exp("-std", "-lor", "-ed", src.c_str(), b.c_str()), 0);
    EXPECT_NE(kal_test::read_file(a), kal_test::read_file(b));
    // Going back to the first key must bring back the first cards. A key kept from an earlier call
    // would fail here or at the comparison above.
    use_key(printable(640), "one.key");
    ASSERT_EQ(kal_exp("-std", "-lor", "-ed", src.c_str(), b.c_str()), 0);
    EXPECT_EQ(kal_test::read_file(a), kal_test::read_file(b));
}

TEST_F(KeyFile, CallOptionsTakeThePlaceOfTheEnvironment) {
    // A call's own key text, key file or reference folder wins over the
    // environment, with the same checks and messages.
    const std::string src = dir.file("src.enc"), lor = dir.file("o.lor");
    const std::string text = printable(640);
    use_key(text, "env.key");
    ASSERT_EQ(kal_imp("-w", "-dav", "-de", deck.c_str(), src.c_str()), 0);
    ASSERT_EQ(kal_exp("-w", "-lor", "-ed", src.c_str(), lor.c_str()), 0);
    const std::string want = kal_test::read_card_file(lor);
    // This is a valid key as well, so a call that fell back to the environment would succeed with
    // other cards and differ from `want`.
    use_key(std::string(640, '!'), "other.key");
    std::vector<std::string> sunk;
    kal::kal_call_options o;
    // A lambda without captures converts to a plain function pointer, so the vector has to travel
    // as the user pointer.
    o.sink = {[](void *user, const char *m) { static_cast<std::vector<std::string> *>(user)->emplace_back(m); },
              &sunk};
    auto export_with = [&](const kal::kal_call_options &options) {
        sunk.clear();
        // Removed first, so that a failed call cannot pass on the previous cards. The result is
        // text either way, the cards or for example "rc=-1", and one comparison covers both.
        std::remove(lor.c_str());
        const int rc = kal::kal_exp_with(options, "-w", "-lor", "-ed", src.c_str(), lor.c_str());
        return rc == 0 ? kal_test::read_card_file(lor) : "rc=" + std::to_string(rc);
    };
    o.key_text = text;
    EXPECT_EQ(export_with(o), want);
    o.key_text = text.substr(0, 319);
    EXPECT_EQ(export_with(o), "rc=-1");
    EXPECT_EQ(sunk, Msgs{"Cannot open file ''"});
    // Cleared so that the next calls depend on key_file; the text still held the 319 refused
    // characters.
    o.key_text.reset();
    o.key_file = dir.file("env.key");
    EXPECT_EQ(export_with(o), want);
    o.key_file = dir.file("absent.key");
    EXPECT_EQ(export_with(o), "rc=-1");
    EXPECT_EQ(sunk, Msgs{"Cannot open file '" + dir.file("absent.key") + "'"});
    EXPECT_FALSE(kal_test::file_exists(lor));

    // The reference folder: given, or given empty (no reference step) while
    // KAL_INSTALL_DIR names one.
    kal_test::TempDir install;
    // This line shows up in the exported cards only if the import took it from the folder, which
    // makes it the marker for the reference step.
    kal_test::write_file(install.file("M_X.IND"), "X2 GIVEN\n");
    setenv("KAL_INSTALL_DIR", install.path().c_str(), 1);
    kal::kal_call_options r;
    r.key_file = dir.file("env.key");
    auto imported_has_reference = [&](const kal::kal_call_options &options) {
        EXPECT_EQ(kal::kal_imp_with(options, "-w", "-lor", "-de", kal_test::example("deck.lor").c_str(),
                                    src.c_str()), 0);
        // `o` still names absent.key from the checks above; the export needs the key the import
        // used.
        o.key_file = dir.file("env.key");
        return export_with(o).find("X2 GIVEN\n") != std::string::npos;
    };
    EXPECT_TRUE(imported_has_reference(r));
    r.reference_dir = "";
    EXPECT_FALSE(imported_has_reference(r));
    // With the variable gone, only the option can supply the folder. TearDown restores
    // KAL_KEY_FILE alone, so this also keeps the setting out of later tests.
    unsetenv("KAL_INSTALL_DIR");
    r.reference_dir = install.path();
    EXPECT_TRUE(imported_has_reference(r));
}

TEST_F(KeyFile, EmptySettingMeansTheDefault) {
    // This test program is not the shared library, so the default key file
    // beside it is absent: both settings report the same default path.
    std::vector<Msgs> reports;
    for (bool unset : {true, false}) {
        if (unset) {
            unsetenv("KAL_KEY_FILE");
        } else {
            setenv("KAL_KEY_FILE", "", 1);
        }
        MessageCapture msgs;
        EXPECT_EQ(kal_imp("-std", "-dav", "-de", deck.c_str(), dir.file("o").c_str()), -1);
        reports.push_back(msgs.messages());
    }
    // The lines below index reports[0][0], so an empty list has to end the test here.
    ASSERT_EQ(reports[0].size(), 1u);
    EXPECT_EQ(reports[0], reports[1]);
#ifdef _WIN32
    // The folder of the library's module: a drive and its root.
    const std::string named = reports[0][0].substr(std::string("Cannot open file '").size());
    EXPECT_TRUE(named.size() > 3 && named[1] == ':' && named[2] == '\\') << reports[0][0];
#else
    // rfind at position 0 asks whether the message begins with this text, so the default path must
    // be absolute.
    EXPECT_EQ(reports[0][0].rfind("Cannot open file '/", 0), 0u);
#endif
    EXPECT_NE(reports[0][0].find("kal.key'"), std::string::npos);
}

}  // namespace
