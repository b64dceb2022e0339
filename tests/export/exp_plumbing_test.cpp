// The export plumbing shared by every card-file layout: the newline rules
// of exp_put_line, the order in which exp_open opens target and source, and
// what is left on disk when opening fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kal/format.h"
#include "export/export.h"
#include "kal/kal.h"
#include "support/kal_test.h"

using namespace kal;
using kal_test::MessageCapture;
using kal_test::TempDir;

namespace {

using Msgs = std::vector<std::string>;

// A scrambled file holding `cards`.
std::string scrambled(const TempDir &dir, const std::string &name, const std::vector<std::string> &cards) {
    const std::string path = dir.file(name);
    kal_test::write_scrambled(path, cards);
    return path;
}

// Write `line` through exp_put_line into a fresh card file; its bytes.
std::string put_line(const std::string &line) {
    TempDir dir;
    const std::string src = scrambled(dir, "a.enc", {});
    const std::string out = dir.file("o");
    kal_context ctx;
    ctx.settings = kal_test::settings();
    exp_state exp(ctx);
    EXPECT_EQ(exp_open(exp, src.c_str(), out.c_str()), 0);
    char buf[kCardBuf] = {};
    line.copy(buf, line.size());
    EXPECT_EQ(exp_put_line(exp, buf), 0);
    EXPECT_EQ(exp_close(exp, true), 0);
    return kal_test::read_card_file(out);
}

TEST(ExpPutLine, EveryCardIsOneLine) {
    const std::string full(320, 'Q');
    struct {
        std::string line, written;
    } cases[] = {
        {"ZP3\n", "ZP3\n"},        // a final newline stays the line end
        {"ZP3", "ZP3\n"},
        {"", "\n"},
        {"\n", "\n"},
        {"A\nB", "A B\n"},         // an inner newline becomes a blank
        {"A\n\nB\n", "A  B\n"},
        {"A\n\n", "A \n"},
        {full, full + "\n"},
        {full + "\n", full + "\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(put_line(c.line), c.written) << c.line;
}

TEST(ExpOpen, TargetFirstThenSource) {
    TempDir dir;
    const std::string src = scrambled(dir, "a.enc", {"CARD"});
    const std::string missing = dir.file("missing.enc");
    const std::string bad_target = dir.file("no/such/dir/out.lor");
    struct {
        const char *what;
        std::string source, target;
        Msgs messages;
    } cases[] = {
        // The target is tried first: the source is never opened.
        {"unwritable target", missing, bad_target, {"Cannot open file '" + bad_target + "'"}},
        {"unwritable target, good source", src, bad_target, {"Cannot open file '" + bad_target + "'"}},
        {"directory as target", src, dir.path(), {"Cannot open file '" + dir.path() + "'"}},
        {"missing source", missing, dir.file("out.lor"), {"Cannot open file '" + missing + "'"}},
        {"directory as source", dir.path(), dir.file("out.lor"), {"Cannot open file '" + dir.path() + "'"}},
    };
    for (const auto &c : cases) {
        MessageCapture msgs;
        EXPECT_EQ(kal_exp("-std", "-lor", "-ed", c.source.c_str(), c.target.c_str()), -1) << c.what;
        EXPECT_EQ(msgs.messages(), c.messages) << c.what;
        // No card file is left behind (nor any temporary).
        EXPECT_EQ(dir.entries(), Msgs{"a.enc"}) << c.what;
    }
}

TEST(ExpOpen, FailedOpeningKeepsAnExistingTarget) {
    TempDir dir;
    const std::string out = dir.file("out.lor");
    kal_test::write_file(out, "previous\n");
    MessageCapture msgs;
    EXPECT_EQ(kal_exp("-std", "-lor", "-ed", dir.file("missing.enc").c_str(), out.c_str()), -1);
    EXPECT_EQ(kal_test::read_file(out), "previous\n");
    EXPECT_EQ(dir.entries(), Msgs{"out.lor"});
}

TEST(ExpOpen, ShortOrDamagedSourceNamesTheSource) {
    TempDir dir;
    const std::string src = scrambled(dir, "a.enc", {"CARD"});
    std::string bytes = kal_test::read_file(src);
    const std::string short_src = dir.file("short.enc");
    kal_test::write_file(short_src, bytes.substr(0, 40319));
    const std::string bad_src = dir.file("bad.enc");
    bytes[KAL_KEY_BLOCK_AT + 3] = bytes[KAL_KEY_BLOCK_AT + 6];  // a digit twice in the permutation
    kal_test::write_file(bad_src, bytes);
    for (const std::string &s : {short_src, bad_src}) {
        MessageCapture msgs;
        EXPECT_EQ(kal_exp("-w", "-lor", "-ed", s.c_str(), dir.file("o.lor").c_str()), -1);
        EXPECT_EQ(msgs.messages(), Msgs{"Cannot open file '" + s + "'"});
        EXPECT_FALSE(kal_test::file_exists(dir.file("o.lor")));
    }
}

}  // namespace
