// Faults the system itself makes: a device that is always full, a file
// system that fills up while "-ee" rewrites a file in place, a process killed
// in the middle of a conversion (which leaves the directory as it was), and
// permissions that refuse a write (run as an unprivileged user, since root
// ignores them).  Through all of them the
// target holds exactly its old bytes or exactly its new ones.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "fault_support.h"
#include "kal/kal.h"
#include "interface/calls.h"

namespace {

using namespace kal_fault;
using kal_test::read_file;
using kal_test::write_file;

TEST(DevFull, EveryTargetKindReportsTheFailedWrite) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    fixture fx;
    kal_test::MessageCapture capture;
    struct row {
        int (*call)(const char *, const char *, const char *, const char *, const char *);
        const char *f1, *f2, *f3;
        std::string source, message;
    } rows[] = {
        {kal_imp, "-w", "-dav", "-de", fx.file("ge2.dav"), "Cannot create file '/dev/full'"},
        {kal_exp, "-w", "-lor", "-ed", fx.file("src.enc"), "Cannot write file '/dev/full'"},
        {kal_exp, "-std", "-zun", "-ed", fx.file("src.enc"), "Cannot write file '/dev/full'"},
        {kal_exp, "-std", "-vek", "-ee", fx.file("src.enc"), "Cannot create file '/dev/full'"},
    };
    for (const row &r : rows) {
        capture.clear();
        EXPECT_EQ(r.call(r.f1, r.f2, r.f3, r.source.c_str(), "/dev/full"), -1) << r.message;
        EXPECT_EQ(capture.messages(), std::vector<std::string>{r.message});
    }
}

// "-ee" onto its own source on a file system too small for the source and
// the new file side by side: at every size the call either succeeds with a
// whole file or fails with one message and leaves the source intact.
TEST(FillingFileSystem, RescrambleOntoItsSourceNeverLosesIt) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    fixture fx;
    const std::string mnt = fx.file("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const std::string original = read_file(fx.file("src.enc"));
    kal_test::MessageCapture capture;
    int failures = 0, successes = 0;
    for (int kib = 64; kib <= 128; kib += 4) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        const std::string opts = "size=" + std::to_string(kib) + "k";
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, opts.c_str()) != 0) GTEST_SKIP() << "cannot mount tmpfs";
        // Unmounted however this round ends, so that the fixture can go.
        struct unmount_at_end {
            const std::string &at;
            ~unmount_at_end() { umount(at.c_str()); }
        } guard{mnt};
        const std::string self = mnt + "/project.enc";
        write_file(self, original);
        ASSERT_EQ(read_file(self), original);
        capture.clear();
        const int rc = kal_exp("-std", "-zun", "-ee", self.c_str(), self.c_str());
        if (rc == 0) {
            ++successes;
            EXPECT_TRUE(capture.messages().empty());
            EXPECT_GE(kal_test::decode_file(self).size(), 6u);
        } else {
            ++failures;
            EXPECT_EQ(rc, -1);
            ASSERT_EQ(capture.messages().size(), 1u);
            const std::string &m = capture.messages()[0];
            EXPECT_TRUE(m == "Cannot create file '" + self + "'" || m == "Cannot write file '" + self + "'") << m;
            EXPECT_EQ(read_file(self), original);
        }
        EXPECT_EQ(listing(mnt), std::vector<std::string>{"project.enc"});
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

// A deterministic random source and clock, so that a scrambled target has
// the same new bytes in every run.
unsigned lcg_state;
void lcg(void *, int *values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        lcg_state = lcg_state * 1103515245u + 12345u;
        values[i] = static_cast<int>((lcg_state >> 16) & 0x7fff);
    }
}
std::int64_t fixed_clock(void *) { return 1234567890; }

unsigned file_ops = 0, kill_at = 0;
bool count_or_kill(kal::plat_op op) {
    if (op == kal::plat_op::alloc) return false;
    if (++file_ops == kill_at) raise(SIGKILL);
    return false;
}

// Run `c` in a child killed just before its kill_at-th file operation (never
// when 0); returns the number of file operations of a run it finished.
unsigned run_child(const conversion &c, const std::string &source, const std::string &target, unsigned at) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        lcg_state = 42;
        kal::kal_call_options options;
        options.random = {lcg, nullptr};
        options.clock = {fixed_clock, nullptr};
        kal_set_message_handler([](const char *) {});
        file_ops = 0;
        kill_at = at;
        kal::plat_set_fault_hook(count_or_kill);
        const int rc = run(c, source, target, options);
        kal::plat_set_fault_hook(nullptr);
        const unsigned n = rc == 0 ? file_ops : 0;
        if (write(pipefd[1], &n, sizeof n) != sizeof n) _exit(3);
        _exit(0);
    }
    close(pipefd[1]);
    unsigned n = 0;
    if (read(pipefd[0], &n, sizeof n) != sizeof n) n = 0;
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n;
}

class KilledChild : public ::testing::TestWithParam<conversion> {};

TEST_P(KilledChild, TargetIsExactlyOldOrExactlyNew) {
    const conversion &c = GetParam();
    fixture fx;
    const std::string target = fx.target_for(c);
    const std::string old_bytes = "the target as it was before\n";
    auto prepare = [&] {
        const std::string source = fx.source_for(c);
        if (!c.onto_source) write_file(target, old_bytes);
        return source;
    };
    std::string source = prepare();
    const std::string old_target = read_file(target);
    const unsigned ops = run_child(c, source, target, 0);
    ASSERT_GT(ops, 0u);
    const std::string new_target = read_file(target);
    ASSERT_NE(new_target, old_target);
    for (unsigned k = 1; k <= ops; ++k) {
        SCOPED_TRACE("killed before file operation " + std::to_string(k) + " of " + std::to_string(ops));
        source = prepare();
        const std::vector<std::string> names = listing(fx.dir());
        run_child(c, source, target, k);
        const std::string now = read_file(target);
        // The rename is the last operation: before it, nothing has changed,
        // and the temporary, which has no name yet, is gone with the child.
        EXPECT_TRUE(now == old_target) << (now == new_target ? "new too early" : "neither old nor new");
        EXPECT_EQ(listing(fx.dir()), names);
    }
    source = prepare();
    run_child(c, source, target, ops + 1);
    EXPECT_TRUE(read_file(target) == new_target);
}

// The conversions that succeed, and so have a new target to compare with.
std::vector<conversion> succeeding() {
    std::vector<conversion> out;
    for (const conversion &c : conversions())
        if (c.ok_rc == 0) out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Conversions, KilledChild, ::testing::ValuesIn(succeeding()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- permissions, as an unprivileged user ------------------------------------

struct outcome {
    int status;
    std::string output;
};

// A call the permissions refuse: its arguments, its one message, and the
// target that must keep its bytes (or stay absent).
struct refusal {
    std::string args, message, target;
};

class AsNobody : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
        chmod(tmp.path().c_str(), 0755);
        key = tmp.file("kal.key");
        write_file(key, read_file(key_file()));
        tool = tmp.file("fault_call");
        write_file(tool, read_file(KAL_FAULT_CALL));
        chmod(tool.c_str(), 0755);
        for (const char *d : {"ro", "rw"}) ASSERT_EQ(mkdir(tmp.file(d).c_str(), 0755), 0);
        ASSERT_EQ(chown(tmp.file("rw").c_str(), 65534, 65534), 0);
        write_file(tmp.file("ge2.dav"), read_file(kal_test::example("ge2.dav")));
        ASSERT_EQ(call("imp -w -dav -de " + tmp.file("ge2.dav") + " " + tmp.file("rw/src.enc")).status, 0);
    }
    outcome call(const std::string &args) {
        const std::string cmd = "KAL_KEY_FILE=" + key +
                                " setpriv --reuid=65534 --regid=65534 --clear-groups " + tool + " " + args;
        outcome o{-1, {}};
        FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr) return o;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr) o.output += buf;
        const int st = pclose(p);
        o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return o;
    }
    template <std::size_t N>
    void expect_refused(const refusal (&rows)[N]) {
        for (const refusal &r : rows) {
            const snapshot before = take(r.target);
            const outcome o = call(r.args);
            EXPECT_EQ(o.status, 1) << r.args;
            EXPECT_EQ(o.output, r.message + "\n");
            EXPECT_TRUE(take(r.target) == before) << r.args;
        }
    }
    kal_test::TempDir tmp;
    std::string key, tool;
};

TEST_F(AsNobody, ReadOnlyDirectoryRefusesNewAndExistingTargets) {
    const std::string src = tmp.file("rw/src.enc");
    const std::string absent = tmp.file("ro/new.txt");
    const std::string existing = tmp.file("ro/old.txt");
    write_file(existing, "old card file\n");
    chmod(existing.c_str(), 0666);  // the file is writable, its directory is not
    const refusal rows[] = {
        {"exp -w -lor -ed " + src + " " + absent, "Cannot open file '" + absent + "'", absent},
        {"exp -w -lor -ed " + src + " " + existing, "Cannot open file '" + existing + "'", existing},
        {"imp -w -dav -de " + tmp.file("ge2.dav") + " " + existing, "Cannot create file '" + existing + "'", existing},
        {"exp -std -zun -ee " + src + " " + existing, "Cannot create file '" + existing + "'", existing},
    };
    expect_refused(rows);
    EXPECT_EQ(listing(tmp.file("ro")), std::vector<std::string>{"old.txt"});
}

TEST_F(AsNobody, ReadOnlyTargetIsRefusedNeverReplaced) {
    const std::string src = tmp.file("rw/src.enc");
    const std::string card = tmp.file("rw/locked.txt");
    write_file(card, "locked card file\n");
    ASSERT_EQ(chown(card.c_str(), 65534, 65534), 0);
    chmod(card.c_str(), 0444);
    // The same user may write a writable target there: the refusals below
    // come from the permissions alone.
    EXPECT_EQ(call("exp -w -lor -ed " + src + " " + tmp.file("rw/free.txt")).status, 0);

    const std::string src_copy = tmp.file("rw/self.enc");
    write_file(src_copy, read_file(src));
    ASSERT_EQ(chown(src_copy.c_str(), 65534, 65534), 0);
    chmod(src_copy.c_str(), 0444);
    const refusal rows[] = {
        {"exp -w -lor -ed " + src + " " + card, "Cannot open file '" + card + "'", card},
        {"imp -w -dav -de " + tmp.file("ge2.dav") + " " + card, "Cannot create file '" + card + "'", card},
        {"exp -std -vek -ee " + src_copy + " " + src_copy, "Cannot create file '" + src_copy + "'", src_copy},
    };
    const std::vector<std::string> names = listing(tmp.file("rw"));
    expect_refused(rows);
    EXPECT_EQ(listing(tmp.file("rw")), names);  // no temporary left
}

}  // namespace
#else
#include "support/win_posix.h"

namespace {
KAL_POSIX_ONLY_TEST(DevFull, EveryTargetKindReportsTheFailedWrite, "/dev/full")
KAL_POSIX_ONLY_TEST(FillingFileSystem, RescrambleOntoItsSourceNeverLosesIt, "a small tmpfs mounted in a user namespace")
KAL_POSIX_ONLY_TEST(KilledChild, TargetIsExactlyOldOrExactlyNew, "fork and SIGKILL")
KAL_POSIX_ONLY_TEST(AsNobody, ReadOnlyDirectoryRefusesNewAndExistingTargets, "permission bits seen by another user")
KAL_POSIX_ONLY_TEST(AsNobody, ReadOnlyTargetIsRefusedNeverReplaced, "permission bits seen by another user")
}  // namespace
#endif
