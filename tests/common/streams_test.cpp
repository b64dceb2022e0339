// The byte streams under every source and target: line reads with the CR LF
// folding of card files (also across the refill boundary), binary reads
// without it, reads that take only what has come, sources that must be
// regular files, and targets that appear only when committed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "common/streams.h"
#include "support/kal_test.h"

using namespace kal;
using kal_test::TempDir;

namespace {

// Every line that in_gets delivers from `s` with the given size.
std::vector<std::string> gets_all(in_stream &s, std::size_t size) {
    std::vector<std::string> out;
    std::vector<char> buf(size + 1);
    while (in_gets(s, buf.data(), size) > 0) out.emplace_back(buf.data());
    EXPECT_EQ(buf[0], '\0');
    in_close(s);
    return out;
}

// Every line that in_gets delivers from `bytes` with the given size, read
// from a file; the same bytes read from memory must give the same lines.
std::vector<std::string> gets_all(const std::string &bytes, std::size_t size, bool card_file) {
    TempDir dir;
    kal_test::write_file(dir.file("in"), bytes);
    in_stream s;
    EXPECT_EQ(in_open(s, dir.file("in").c_str(), card_file), 0);
    const std::vector<std::string> from_file = gets_all(s, size);
    EXPECT_EQ(in_open_memory(s, bytes.data(), bytes.size(), card_file), 0);
    EXPECT_EQ(gets_all(s, size), from_file) << "read from memory";
    return from_file;
}

using Lines = std::vector<std::string>;

TEST(InGets, CardFileLines) {
    struct {
        std::string bytes;
        std::size_t size;
        Lines lines;
    } cases[] = {
        {"", 10, {}},
        {"A\nB", 10, {"A\n", "B"}},
        {"A\r\nB\r\n", 10, {"A\n", "B\n"}},
        {"A\rB\r\r\n\r", 10, {"A\rB\r\n", "\r"}},  // only a CR before LF goes
        {"ABCDEFG\n", 5, {"ABCD", "EFG\n"}},       // at most size - 1 bytes
        {"ABC\r\n", 4, {"ABC", "\n"}},             // folded before the width counts
        {"\x1a" "A\n", 10, {"\x1a" "A\n"}},
        {"\n\n", 10, {"\n", "\n"}},
    };
    for (const auto &c : cases) EXPECT_EQ(gets_all(c.bytes, c.size, true), c.lines) << c.bytes;
    EXPECT_EQ(gets_all("A\r\nB", 10, false), (Lines{"A\r\n", "B"}));
}

TEST(InGets, CrLfAcrossTheBufferBoundary) {
    // A CR LF pair at every position around the stream's refill sizes.
    for (std::size_t at : {131070u, 131071u, 131072u, 262143u}) {
        std::string bytes(at, 'x');
        bytes += "\r\nTAIL\r\n";
        const Lines got = gets_all(bytes, bytes.size() + 2, true);
        ASSERT_EQ(got.size(), 2u) << at;
        EXPECT_EQ(got[0], std::string(at, 'x') + "\n") << at;
        EXPECT_EQ(got[1], "TAIL\n") << at;
    }
    std::string lone(131071, 'y');
    lone += "\rZ";
    EXPECT_EQ(gets_all(lone, lone.size() + 2, true), Lines{lone});
}

TEST(InRead, BinaryBytesAndSeek) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 31 % 256);
    kal_test::write_file(dir.file("b"), bytes);
    in_stream s;
    ASSERT_EQ(in_open(s, dir.file("b").c_str(), false), 0);
    EXPECT_EQ(in_size(s), 300000);
    std::string got(300000, '\0');
    EXPECT_EQ(in_read(s, got.data(), 200000), 200000u);
    EXPECT_EQ(in_read(s, got.data() + 200000, 200000), 100000u);
    EXPECT_EQ(got, bytes);
    ASSERT_EQ(in_seek(s, 131071), 0);
    char two[2];
    EXPECT_EQ(in_read(s, two, 2), 2u);
    EXPECT_EQ(std::string(two, 2), bytes.substr(131071, 2));
    in_close(s);
    EXPECT_FALSE(in_is_open(s));
    EXPECT_EQ(in_open(s, dir.path().c_str(), false), -1);
    EXPECT_EQ(in_open(s, nullptr, true), -1);
}

int reads_seen = 0;
bool fail_second_read(plat_op op) { return op == plat_op::read && ++reads_seen == 2; }

// A read of the file that fails ends the stream where it came, whichever
// reader meets it, and the stream remembers it past a rewind until it is
// opened again; a source read to its end has no failure.
TEST(InRead, AFailedReadEndsTheStreamAndIsRemembered) {
    TempDir dir;
    const std::string bytes(300000, 'x');
    kal_test::write_file(dir.file("b"), bytes);
    using reader = std::size_t (*)(in_stream &);
    const struct {
        const char *name;
        bool card_file;
        reader read_all;
    } readers[] = {
        {"in_read", false, [](in_stream &s) {
             std::string got(400000, '\0');
             return in_read(s, got.data(), got.size());
         }},
        {"in_gets", true, [](in_stream &s) {
             char line[1000];
             std::size_t n = 0;
             for (std::size_t k; (k = in_gets(s, line, sizeof line)) > 0;) n += k;
             return n;
         }},
        {"in_view", false, [](in_stream &s) {
             std::size_t n = 0;
             for (; in_view(s, 320) != nullptr; n += 320) in_skip(s, 320);
             return n;
         }},
    };
    for (const auto &r : readers) {
        SCOPED_TRACE(r.name);
        in_stream s;
        ASSERT_EQ(in_open(s, dir.file("b").c_str(), r.card_file), 0);
        reads_seen = 0;
        plat_set_fault_hook(fail_second_read);
        const std::size_t got = r.read_all(s);
        plat_set_fault_hook(nullptr);
        EXPECT_LT(got, bytes.size());
        EXPECT_TRUE(in_failed(s));
        ASSERT_EQ(in_rewind(s), 0);
        EXPECT_GE(r.read_all(s), bytes.size() - 320);  // read again, to the end
        EXPECT_TRUE(in_failed(s)) << "kept past the rewind";
        ASSERT_EQ(in_open(s, dir.file("b").c_str(), r.card_file), 0);
        EXPECT_FALSE(in_failed(s));
        EXPECT_GE(r.read_all(s), bytes.size() - 320);
        EXPECT_FALSE(in_failed(s));
    }
}

TEST(InRead, MemorySeekAndView) {
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 31 % 256);
    in_stream s;
    ASSERT_EQ(in_open_memory(s, bytes.data(), bytes.size(), false), 0);
    EXPECT_TRUE(in_is_open(s));
    EXPECT_EQ(in_size(s), 300000);
    ASSERT_EQ(in_seek(s, 131071), 0);
    const char *view = in_view(s, 320);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, 320), bytes.substr(131071, 320));
    in_skip(s, 320);
    char two[2];
    EXPECT_EQ(in_read(s, two, 2), 2u);
    EXPECT_EQ(std::string(two, 2), bytes.substr(131391, 2));
    EXPECT_EQ(in_seek(s, 300001), -1);
    ASSERT_EQ(in_seek(s, 299999), 0);
    EXPECT_EQ(in_view(s, 2), nullptr);
    EXPECT_EQ(in_read(s, two, 2), 1u);
    in_close(s);
    EXPECT_FALSE(in_is_open(s));
}

#ifndef _WIN32
TEST(InReadSome, TakesWhatHasComeWithoutWaiting) {
    // A pipe whose writer stays silent after a few bytes: in_read would wait
    // for the rest, in_read_some returns what came.
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    kal_test::FifoWriter writer(fifo, "abc", kal_test::FifoWriter::then::hold_open);
    const kal_test::ChildRun run = kal_test::run_in_child(
        [&] {
            in_stream s;
            if (in_open(s, fifo.c_str(), false) != 0) return std::string("not opened");
            char buf[16];
            const std::size_t n = in_read_some(s, buf, sizeof buf);
            in_close(s);
            return std::string(buf, n);
        },
        10);
    EXPECT_TRUE(run.finished) << "in_read_some waited";
    EXPECT_EQ(run.output, "abc");
}
#else
KAL_POSIX_ONLY_TEST(InReadSome, TakesWhatHasComeWithoutWaiting, "a FIFO fed by a forked writer")
#endif

#ifndef _WIN32
TEST(PlatformSource, RegularFilesOnly) {
    TempDir dir;
    kal_test::write_file(dir.file("file"), "bytes");
    ASSERT_EQ(symlink("file", dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink("none", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);  // never written: opening it must not wait
    struct row {
        std::string path;
        plat_open_error why;
    } rows[] = {
        {dir.file("file"), plat_open_error::none},
        {dir.file("link"), plat_open_error::none},
        {dir.file("none"), plat_open_error::absent},
        {dir.file("dangling"), plat_open_error::absent},
        {dir.file("file/below"), plat_open_error::absent},
        {dir.path(), plat_open_error::absent},
        {dir.file("fifo"), plat_open_error::absent},
        {"/dev/null", plat_open_error::absent},
        {"", plat_open_error::absent},
    };
    for (const auto &r : rows) {
        plat_open_error why = plat_open_error::failed;
        const int fd = plat_open_regular(r.path.c_str(), why);
        EXPECT_EQ(why, r.why) << r.path;
        EXPECT_EQ(fd >= 0, r.why == plat_open_error::none) << r.path;
        if (fd >= 0) {
            // Reads wait as usual: the descriptor is not left non-blocking.
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            char buf[8];
            EXPECT_EQ(plat_read(fd, buf, sizeof buf), 5);
        }
        plat_close(fd);
    }
    plat_open_error why = plat_open_error::none;
    EXPECT_EQ(plat_open_regular(nullptr, why), -1);
    EXPECT_EQ(why, plat_open_error::absent);

    // Out of descriptors: the file is there but cannot be opened.
    const std::string file = dir.file("file");
    const kal_test::ChildRun run = kal_test::run_in_child(
        [&] {
            if (!kal_test::leave_descriptors(0)) return std::string("not exhausted");
            plat_open_error got = plat_open_error::none;
            const int fd = plat_open_regular(file.c_str(), got);
            return std::string(fd < 0 && got == plat_open_error::failed ? "failed" : "other");
        },
        10);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.output, "failed");
}
#else
KAL_POSIX_ONLY_TEST(PlatformSource, RegularFilesOnly, "symbolic links, a FIFO and descriptor limits in a forked child")
#endif

TEST(OutStream, TargetAppearsOnlyOnCommit) {
    TempDir dir;
    const std::string path = dir.file("o");
    out_stream s;
    ASSERT_EQ(out_open(s, path.c_str()), 0);
    const std::string big(300000, 'b');
    EXPECT_EQ(out_put(s, "head", 4), 0);
    EXPECT_EQ(out_put(s, big.data(), big.size()), 0);
    EXPECT_FALSE(kal_test::file_exists(path));
    EXPECT_EQ(out_commit(s), 0);
    EXPECT_EQ(kal_test::read_file(path), "head" + big);

    ASSERT_EQ(out_open(s, path.c_str()), 0);
    EXPECT_EQ(out_put(s, "new", 3), 0);
    out_abort(s);
    EXPECT_EQ(kal_test::read_file(path), "head" + big);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"o"});
    EXPECT_EQ(out_put(s, "x", 1), -1);
    EXPECT_EQ(out_commit(s), -1);
}

TEST(OutStream, MemoryKeepsWhatIsCommitted) {
    std::string memory = "before|";
    out_stream s;
    ASSERT_EQ(out_open_memory(s, memory), 0);
    const std::string big(3000000, 'b');
    EXPECT_EQ(out_put(s, "head", 4), 0);
    EXPECT_EQ(out_put(s, big.data(), big.size()), 0);
    EXPECT_EQ(out_commit(s), 0);
    EXPECT_EQ(memory, "before|head" + big);
    // Abandoned, and gone with the stream: what was appended is taken off.
    ASSERT_EQ(out_open_memory(s, memory), 0);
    EXPECT_EQ(out_put(s, "new", 3), 0);
    out_abort(s);
    EXPECT_EQ(memory, "before|head" + big);
    {
        out_stream t;
        ASSERT_EQ(out_open_memory(t, memory), 0);
        EXPECT_EQ(out_put(t, "lost", 4), 0);
    }
    EXPECT_EQ(memory, "before|head" + big);
    EXPECT_EQ(out_put(s, "x", 1), -1);
}

#ifndef _WIN32
TEST(PlatformTarget, LinksAndRefusals) {
    TempDir dir;
    plat_target t;
    EXPECT_EQ(plat_target_open(t, nullptr), -1);
    EXPECT_EQ(plat_target_open(t, ""), -1);
    EXPECT_EQ(plat_target_open(t, dir.path().c_str()), -1);
    EXPECT_EQ(plat_target_open(t, dir.file("none/x").c_str()), -1);
    // A link loop names no file.
    ASSERT_EQ(symlink("loop2", dir.file("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", dir.file("loop2").c_str()), 0);
    EXPECT_EQ(plat_target_open(t, dir.file("loop1").c_str()), -1);
    // A chain of links ends at the file that receives the bytes.
    ASSERT_EQ(symlink("b", dir.file("a").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("c").c_str(), dir.file("b").c_str()), 0);
    ASSERT_EQ(plat_target_open(t, dir.file("a").c_str()), 0);
    EXPECT_EQ(t.final_path, dir.file("c"));
    ASSERT_EQ(plat_write(t.fd, "abc", 3), 0);
    EXPECT_EQ(plat_target_commit(t), 0);
    EXPECT_EQ(kal_test::read_file(dir.file("c")), "abc");
    EXPECT_EQ(plat_open_read(dir.path().c_str()), -1);
    EXPECT_EQ(plat_open_read(nullptr), -1);
}
#else
KAL_POSIX_ONLY_TEST(PlatformTarget, LinksAndRefusals, "chains and loops of symbolic links, which the Windows build does not follow itself")
#endif

}  // namespace
