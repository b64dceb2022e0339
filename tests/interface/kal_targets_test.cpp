// What a conversion does to its target: a failed write is a failure
// reported once, and the target path changes only when the call succeeds
// (through a private temporary in its directory, unnamed until it takes the
// target's place).  Which paths are written how: symbolic links (and the
// system's protection of them), the caller's own descriptors, devices, and
// names and paths as long as the system takes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "kal/kal.h"
#include "support/kal_test.h"

using kal::plat_op;
using kal_test::MessageCapture;
using kal_test::TempDir;

namespace {

using Msgs = std::vector<std::string>;
namespace fs = std::filesystem;

// The three directions, each from a source that has records to write.
struct Direction {
    const char *name;
    int (*run)(const char *src, const char *dst);
    const char *source;  // file of the fixture directory
};
int run_de(const char *s, const char *d) { return kal_imp("-w", "-dav", "-de", s, d); }
int run_ed(const char *s, const char *d) { return kal_exp("-w", "-lor", "-ed", s, d); }
int run_ee(const char *s, const char *d) { return kal_exp("-std", "-vek", "-ee", s, d); }
const Direction kDirections[] = {{"-de", run_de, "ge2.dav"}, {"-ed", run_ed, "src.enc"}, {"-ee", run_ee, "src.enc"}};

// Fault hook: fail the operation `fail_op` once `skip` earlier ones of its
// kind have passed, and refuse the unnamed temporary when `force_named`;
// records every operation asked about.
plat_op fail_op;
int skip = 0;
bool force_named = false;
std::vector<plat_op> asked;
bool hook(plat_op op) {
    asked.push_back(op);
    if (op == plat_op::tmpfile) return force_named;
    return op == fail_op && skip-- <= 0;
}
// Records the operations and fails none.
bool record_only(plat_op op) {
    asked.push_back(op);
    return false;
}

mode_t mode_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Names in a directory, sorted.
Msgs listing(const std::string &dir) {
    Msgs names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The name of this process's temporary at attempt `n`.
std::string temp_name(unsigned n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, ".kal-%08x-%02x.tmp", static_cast<unsigned>(getpid()), n);
    return buf;
}

// The messages of a target refused by each direction.
const char *const kRefusedPrefix[] = {"Cannot create file '", "Cannot open file '", "Cannot create file '"};

class Targets : public ::testing::Test {
protected:
    void SetUp() override {
        kal_test::write_file(dir.file("ge2.dav"), kal_test::read_file(kal_test::example("ge2.dav")));
        ASSERT_EQ(kal_imp("-w", "-dav", "-de", dir.file("ge2.dav").c_str(), dir.file("src.enc").c_str()), 0);
    }
    void TearDown() override { kal::plat_set_fault_hook(nullptr); }
    std::string src(const Direction &d) const { return dir.file(d.source); }
    TempDir dir;
};

TEST_F(Targets, DevFull) {
    const struct {
        const Direction &d;
        Msgs messages;
    } cases[] = {
        // The head of a new scrambled file is written before creation
        // returns, so it is the creation that fails.
        {kDirections[0], {"Cannot create file '/dev/full'"}},
        {kDirections[1], {"Cannot write file '/dev/full'"}},
        {kDirections[2], {"Cannot create file '/dev/full'"}},
    };
    for (const auto &c : cases) {
        MessageCapture msgs;
        EXPECT_EQ(c.d.run(src(c.d).c_str(), "/dev/full"), -1) << c.d.name;
        EXPECT_EQ(msgs.messages(), c.messages) << c.d.name;
    }
}

TEST_F(Targets, DevNullIsWrittenInPlace) {
    for (const auto &d : kDirections) {
        MessageCapture msgs;
        EXPECT_EQ(d.run(src(d).c_str(), "/dev/null"), 0) << d.name;
        EXPECT_EQ(msgs.messages(), Msgs{}) << d.name;
    }
}

TEST_F(Targets, FailedStepLeavesTheTargetAsItWas) {
    struct {
        plat_op op;
        int skip;
        bool existing_only;  // the step happens only when a file is replaced
        const char *de_message, *ed_message;
    } faults[] = {
        {plat_op::write, 0, false, "Cannot create file", "Cannot write file"},
        {plat_op::write, 1, false, "Cannot write file", nullptr},  // after the head
        {plat_op::flush, 0, true, "Cannot write file", "Cannot write file"},
        {plat_op::close, 0, false, "Cannot write file", "Cannot write file"},
        {plat_op::rename, 0, false, "Cannot write file", "Cannot write file"},
    };
    for (const auto &f : faults) {
        for (const auto &d : kDirections) {
            const bool scrambled = d.run != run_ed;
            const char *message = scrambled ? f.de_message : f.ed_message;
            if (message == nullptr) continue;  // a card file is written in one piece
            for (bool existing : {false, true})
            for (bool named : {false, true}) {  // the unnamed temporary, or the named one
                if (f.existing_only && !existing) continue;
                force_named = named;
                const std::string target = dir.file("out");
                if (existing) {
                    kal_test::write_file(target, "before\n");
                    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
                }
                const Msgs entries = dir.entries();
                fail_op = f.op;
                skip = f.skip;
                kal::plat_set_fault_hook(hook);
                MessageCapture msgs;
                const std::string what = std::string(d.name) + " op " + std::to_string(int(f.op)) + " skip " +
                                         std::to_string(f.skip) + (existing ? " existing" : " absent") +
                                         (named ? " named" : " unnamed");
                EXPECT_EQ(d.run(src(d).c_str(), target.c_str()), -1) << what;
                kal::plat_set_fault_hook(nullptr);
                EXPECT_EQ(msgs.messages(), Msgs{std::string(message) + " '" + target + "'"}) << what;
                EXPECT_EQ(dir.entries(), entries) << what;  // no temporary left
                if (existing) {
                    EXPECT_EQ(kal_test::read_file(target), "before\n") << what;
                    EXPECT_EQ(mode_of(target), 0640u) << what;
                }
                std::remove(target.c_str());
            }
        }
    }
}

TEST_F(Targets, SuccessReplacesAndKeepsPermissionBits) {
    for (const auto &d : kDirections) {
        for (mode_t mode : {0600u, 0640u, 0604u, 0755u}) {
            const std::string target = dir.file("out");
            kal_test::write_file(target, "before\n");
            ASSERT_EQ(chmod(target.c_str(), mode), 0);
            asked.clear();
            kal::plat_set_fault_hook(record_only);
            EXPECT_EQ(d.run(src(d).c_str(), target.c_str()), 0) << d.name;
            kal::plat_set_fault_hook(nullptr);
            EXPECT_NE(kal_test::read_file(target), "before\n") << d.name;
            EXPECT_EQ(mode_of(target), mode) << d.name << " " << std::oct << mode;
            // Replacing an existing file: flushed to disk before the rename.
            auto flush = std::find(asked.begin(), asked.end(), plat_op::flush);
            auto rename = std::find(asked.begin(), asked.end(), plat_op::rename);
            EXPECT_TRUE(flush < rename && rename != asked.end()) << d.name;
            std::remove(target.c_str());
        }
        EXPECT_EQ(dir.entries(), (Msgs{"ge2.dav", "src.enc"})) << d.name;
    }
}

// What a hook saw at a write or at the rename: the target directory's names,
// the open temporaries without a name in that directory, and the mode of the
// temporary (of the unnamed one, or of the named one by its name).  The
// rename is asked for after the commit has set the final bits.
struct sighting {
    plat_op op;
    Msgs names;
    int unnamed = 0;
    mode_t mode = 0;
};
struct {
    std::string dir;  // canonical, as /proc shows it
    bool named = false;
    std::vector<sighting> seen;
} watch;

bool watch_hook(plat_op op) {
    if (op == plat_op::tmpfile) return watch.named;
    if (op != plat_op::write && op != plat_op::rename) return false;
    sighting s;
    s.op = op;
    s.names = listing(watch.dir);
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (fstat(std::stoi(e.path().filename().string()), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::error_code ec;
        if (st.st_nlink == 0 && fs::read_symlink(e.path(), ec).string().rfind(watch.dir + "/", 0) == 0) {
            ++s.unnamed;
            s.mode = st.st_mode & 07777;
        }
    }
    struct stat st {};
    if (watch.named && stat((watch.dir + "/" + temp_name(0)).c_str(), &st) == 0) s.mode = st.st_mode & 07777;
    watch.seen.push_back(s);
    return false;
}

// Run `d` from `source` to `target` under watch_hook, with the umask `mask`.
int watched(const Direction &d, const std::string &source, const std::string &target, mode_t mask) {
    watch.seen.clear();
    const mode_t old = umask(mask);
    kal::plat_set_fault_hook(watch_hook);
    const int rc = d.run(source.c_str(), target.c_str());
    kal::plat_set_fault_hook(nullptr);
    umask(old);
    return rc;
}

TEST_F(Targets, TemporaryIsPrivateAndHasNoNameUntilCommit) {
    fs::create_directory(dir.file("sub"));
    watch.dir = fs::canonical(dir.file("sub")).string();
    const std::string target = watch.dir + "/out";
    const struct {
        mode_t umask;
        int existing;  // the replaced file's bits, or -1 for a new file
        mode_t result;
    } rows[] = {
        {022, -1, 0644}, {0, -1, 0666}, {027, -1, 0640}, {077, 0755, 0755}, {0, 0604, 0604},
    };
    for (bool named : {false, true}) {
        watch.named = named;
        for (const auto &r : rows) {
            for (const auto &d : kDirections) {
                SCOPED_TRACE(std::string(d.name) + (named ? " named" : " unnamed") + " umask " +
                             std::to_string(r.umask) + " existing " + std::to_string(r.existing));
                if (r.existing >= 0) {
                    kal_test::write_file(target, "before\n");
                    ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(r.existing)), 0);
                }
                // While it runs, the directory holds its old names only, or
                // those and the named temporary.
                Msgs during = listing(watch.dir);
                if (named) during.push_back(temp_name(0));
                std::sort(during.begin(), during.end());
                EXPECT_EQ(watched(d, src(d), target, r.umask), 0);
                ASSERT_FALSE(watch.seen.empty());
                // Private while it is written; the final bits only at the end.
                for (const sighting &s : watch.seen) {
                    EXPECT_EQ(s.names, during);
                    EXPECT_EQ(s.unnamed, named ? 0 : 1);
                    EXPECT_EQ(s.mode, s.op == plat_op::write ? 0600u : r.result);
                }
                EXPECT_EQ(watch.seen.back().op, plat_op::rename);
                EXPECT_EQ(mode_of(target), r.result);
                EXPECT_EQ(listing(watch.dir), Msgs{"out"});
                std::remove(target.c_str());
            }
        }
    }
}

TEST_F(Targets, TemporaryNameTakesTheNextFreeCounter) {
    fs::create_directory(dir.file("sub"));
    watch.dir = fs::canonical(dir.file("sub")).string();
    const std::string target = watch.dir + "/out";
    // Names left by an earlier process with this process's id.
    for (unsigned n : {0u, 1u}) kal_test::write_file(watch.dir + "/" + temp_name(n), "stale\n");
    for (bool named : {false, true}) {
        watch.named = named;
        for (const auto &d : kDirections) {
            SCOPED_TRACE(std::string(d.name) + (named ? " named" : " unnamed"));
            EXPECT_EQ(watched(d, src(d), target, 022), 0);
            if (named) {
                ASSERT_FALSE(watch.seen.empty());
                EXPECT_EQ(watch.seen.back().names, (Msgs{temp_name(0), temp_name(1), temp_name(2)}));
            }
            EXPECT_EQ(listing(watch.dir), (Msgs{temp_name(0), temp_name(1), "out"}));
            EXPECT_EQ(kal_test::read_file(watch.dir + "/" + temp_name(0)), "stale\n");
            std::remove(target.c_str());
        }
    }
    // Every name taken: the call fails and leaves the names as they were.
    for (unsigned n = 2; n < 256; ++n) kal_test::write_file(watch.dir + "/" + temp_name(n), "stale\n");
    const Msgs names = listing(watch.dir);
    for (bool named : {false, true}) {
        watch.named = named;
        for (const auto &d : kDirections) {
            SCOPED_TRACE(std::string(d.name) + (named ? " named" : " unnamed"));
            MessageCapture msgs;
            EXPECT_EQ(watched(d, src(d), target, 022), -1);
            EXPECT_EQ(msgs.messages().size(), 1u);
            EXPECT_EQ(listing(watch.dir), names);
        }
    }
}

TEST_F(Targets, SymbolicLinksAreFollowed) {
    fs::create_directory(dir.file("real"));
    for (const auto &d : kDirections) {
        // A link to an existing file, and a dangling relative link.
        const std::string file = dir.file("real/file"), link = dir.file("link");
        kal_test::write_file(file, "before\n");
        fs::create_symlink("real/file", link);
        EXPECT_EQ(d.run(src(d).c_str(), link.c_str()), 0) << d.name;
        EXPECT_TRUE(fs::is_symlink(link)) << d.name;
        const std::string out = kal_test::read_file(file);
        EXPECT_NE(out, "before\n") << d.name;
        fs::remove(file);
        EXPECT_EQ(d.run(src(d).c_str(), link.c_str()), 0) << d.name;
        EXPECT_TRUE(fs::is_symlink(link)) << d.name;
        EXPECT_EQ(fs::file_size(file), out.size()) << d.name;
        // A failure through the link leaves the named file as it was.
        kal_test::write_file(file, "before\n");
        MessageCapture msgs;
        EXPECT_EQ(d.run(dir.file("absent").c_str(), link.c_str()), -1) << d.name;
        EXPECT_EQ(kal_test::read_file(file), "before\n");
        fs::remove(link);
        fs::remove(file);
        EXPECT_TRUE(fs::is_empty(dir.file("real")));
    }
}

TEST_F(Targets, DirectoryIsNeverATarget) {
    const std::string target = dir.file("adir");
    fs::create_directory(target);
    const char *messages[] = {"Cannot create file '", "Cannot open file '", "Cannot create file '"};
    for (int i = 0; i < 3; ++i) {
        const Direction &d = kDirections[i];
        MessageCapture msgs;
        EXPECT_EQ(d.run(src(d).c_str(), target.c_str()), -1) << d.name;
        EXPECT_EQ(msgs.messages(), Msgs{messages[i] + target + "'"}) << d.name;
        EXPECT_TRUE(fs::is_empty(target));
    }
}

TEST_F(Targets, ReadOnlyTargetIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    const std::string target = dir.file("ro");
    const char *messages[] = {"Cannot create file '", "Cannot open file '", "Cannot create file '"};
    for (int i = 0; i < 3; ++i) {
        const Direction &d = kDirections[i];
        kal_test::write_file(target, "keep\n");
        ASSERT_EQ(chmod(target.c_str(), 0444), 0);
        MessageCapture msgs;
        EXPECT_EQ(d.run(src(d).c_str(), target.c_str()), -1) << d.name;
        EXPECT_EQ(msgs.messages(), Msgs{messages[i] + target + "'"}) << d.name;
        EXPECT_EQ(kal_test::read_file(target), "keep\n");
        EXPECT_EQ(mode_of(target), 0444u);
        chmod(target.c_str(), 0644);
        std::remove(target.c_str());
    }
}

}  // namespace
