// What a conversion does to its target: a failed write is a failure
// reported once, and the target path changes only when the call succeeds
// (through a private temporary in its directory, unnamed until it takes the
// target's place).  Which paths are written how: symbolic links (and the
// system's protection of them), the caller's own descriptors, devices, and
// names and paths as long as the system takes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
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
#ifndef _WIN32
// Records the operations and fails none.
bool record_only(plat_op op) {
    asked.push_back(op);
    return false;
}
#endif

mode_t mode_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}
#ifndef _WIN32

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
#endif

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

#ifndef _WIN32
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


// Every write of a temporary has its space reserved first, nothing behind
// the file's end, and a refused reservation changes nothing but that: the
// same bytes, no message, no reservation asked for again.
TEST_F(Targets, SpaceReservedForEachWriteAndARefusalChangesNothing) {
    for (const auto &d : kDirections) {
        for (bool refused : {false, true}) {
            const std::string target = dir.file("out");
            asked.clear();
            fail_op = refused ? plat_op::reserve : plat_op::alloc;
            skip = refused ? 0 : INT32_MAX;
            force_named = false;
            kal::plat_set_fault_hook(hook);
            MessageCapture msgs;
            EXPECT_EQ(d.run(src(d).c_str(), target.c_str()), 0) << d.name;
            kal::plat_set_fault_hook(nullptr);
            EXPECT_EQ(msgs.messages(), Msgs{}) << d.name;
            const auto writes = std::count(asked.begin(), asked.end(), plat_op::write);
            const auto reserves = std::count(asked.begin(), asked.end(), plat_op::reserve);
            EXPECT_EQ(reserves, refused ? 1 : writes) << d.name;
            struct stat st {};
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_LE(static_cast<long long>(st.st_blocks) * 512, (st.st_size + 4095) / 4096 * 4096) << d.name;
            if (d.run == run_ed) {
                const std::string bytes = kal_test::read_file(target);
                std::remove(target.c_str());
                EXPECT_EQ(d.run(src(d).c_str(), target.c_str()), 0);
                EXPECT_EQ(kal_test::read_file(target), bytes) << "refused " << refused;
            }
            std::remove(target.c_str());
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

// Root replacing another user's project: the file stays that user's, with
// its group and bits, so its owner can still write it.  The rename makes a
// new file: another name of the old one (a hard link) keeps the old bytes.
TEST_F(Targets, ReplacedFileKeepsItsOwnerAndGroupWhereTheCallerMaySetThem) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    for (const auto &d : kDirections) {
        const std::string target = dir.file("theirs");
        const std::string other_name = dir.file("theirs-link");
        kal_test::write_file(target, "before\n");
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(target.c_str(), 0620), 0);
        ASSERT_EQ(link(target.c_str(), other_name.c_str()), 0);
        EXPECT_EQ(d.run(src(d).c_str(), target.c_str()), 0) << d.name;
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << d.name;
        EXPECT_EQ(st.st_gid, 65534u) << d.name;
        EXPECT_EQ(st.st_mode & 07777, 0620u) << d.name;
        EXPECT_NE(kal_test::read_file(target), "before\n") << d.name;
        EXPECT_EQ(kal_test::read_file(other_name), "before\n") << d.name;
        std::remove(target.c_str());
        std::remove(other_name.c_str());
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

// A target absent when the call began takes its name at commit, and a file
// that has taken that name in the meantime is replaced as an existing one
// would be: the call succeeds with its own bytes and leaves no temporary.
std::string appearing_target;
bool create_before_commit(plat_op op) {
    if (op == plat_op::tmpfile) return force_named;
    if (op == plat_op::rename && !appearing_target.empty()) kal_test::write_file(appearing_target, "meanwhile\n");
    return false;
}

TEST_F(Targets, AFileThatAppearsBeforeTheCommitIsReplaced) {
    for (const auto &d : kDirections) {
        for (bool appears : {false, true})
        for (bool named : {false, true}) {
            const std::string what = std::string(d.name) + (appears ? " appears" : "") + (named ? " named" : "");
            const std::string target = dir.file("out");
            std::remove(target.c_str());
            const Msgs entries = dir.entries();
            appearing_target = appears ? target : "";
            force_named = named;
            kal::plat_set_fault_hook(create_before_commit);
            MessageCapture msgs;
            EXPECT_EQ(d.run(src(d).c_str(), target.c_str()), 0) << what;
            kal::plat_set_fault_hook(nullptr);
            EXPECT_EQ(msgs.messages(), Msgs{}) << what;
            const std::string bytes = kal_test::read_file(target);
            EXPECT_NE(bytes, "meanwhile\n") << what;
            EXPECT_GT(bytes.size(), 100u) << what;
            Msgs want = entries;
            want.push_back("out");
            std::sort(want.begin(), want.end());
            EXPECT_EQ(dir.entries(), want) << what;  // the target, and no temporary
            std::remove(target.c_str());
        }
    }
    appearing_target.clear();
    force_named = false;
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

// The protection of symbolic links, as the system applies it when a shell
// opens a path: a link in a sticky world-writable directory is followed only
// when it is the caller's or the directory owner's.  `system_too`: the
// system applies the rule as well, so a device behind such a link is
// refused by it.
void protected_link_cases(const kal_test::TempDir &dir, bool system_too) {
    const std::string sticky = dir.file("sticky"), link = sticky + "/link";
    const std::string kept = dir.file("private"), absent = dir.file("absent");
    ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
    const struct {
        mode_t dir_mode;
        uid_t dir_owner, link_owner;
        bool followed;
    } rows[] = {
        {01777, 0, 65534, false},     // another user's link in a shared directory
        {01777, 0, 0, true},          // the caller's own
        {01777, 65534, 65534, true},  // the directory owner's
        {00777, 0, 65534, true},      // not sticky
        {01775, 0, 65534, true},      // not world-writable
    };
    for (const auto &r : rows) {
        ASSERT_EQ(chown(sticky.c_str(), r.dir_owner, r.dir_owner), 0);
        ASSERT_EQ(chmod(sticky.c_str(), r.dir_mode), 0);
        for (int i = 0; i < 3; ++i) {
            const Direction &d = kDirections[i];
            for (const std::string &to : {kept, absent}) {
                SCOPED_TRACE(std::string(d.name) + " to " + to + " dir " + std::to_string(r.dir_mode) + " owner " +
                             std::to_string(r.dir_owner) + " link " + std::to_string(r.link_owner));
                kal_test::write_file(kept, "secret\n");
                ASSERT_EQ(chmod(kept.c_str(), 0600), 0);
                std::remove(absent.c_str());
                ASSERT_EQ(symlink(to.c_str(), link.c_str()), 0);
                ASSERT_EQ(lchown(link.c_str(), r.link_owner, r.link_owner), 0);
                MessageCapture msgs;
                const int rc = d.run(dir.file(d.source).c_str(), link.c_str());
                if (r.followed) {
                    EXPECT_EQ(rc, 0);
                    EXPECT_EQ(msgs.messages(), Msgs{});
                    EXPECT_TRUE(kal_test::file_exists(to));
                    if (to == kept) {
                        EXPECT_NE(kal_test::read_file(kept), "secret\n");
                    }
                } else {
                    EXPECT_EQ(rc, -1);
                    EXPECT_EQ(msgs.messages(), Msgs{kRefusedPrefix[i] + link + "'"});
                    EXPECT_EQ(kal_test::read_file(kept), "secret\n");
                    EXPECT_FALSE(kal_test::file_exists(absent));
                }
                EXPECT_EQ(listing(sticky), Msgs{"link"});
                ASSERT_EQ(unlink(link.c_str()), 0);
            }
        }
    }
    if (!system_too) return;
    // A device behind such a link is opened by the system, which refuses it.
    ASSERT_EQ(chown(sticky.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    for (const auto &d : kDirections) {
        MessageCapture msgs;
        EXPECT_EQ(d.run(dir.file(d.source).c_str(), link.c_str()), -1) << d.name;
    }
}

TEST_F(Targets, ProtectedSymlinksAreRefusedAsTheSystemRefusesThem) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to another user";
    char setting = '0';
    if (FILE *f = std::fopen("/proc/sys/fs/protected_symlinks", "r")) {
        setting = static_cast<char>(std::fgetc(f));
        std::fclose(f);
    }
    if (setting == '1') {
        protected_link_cases(dir, true);
        return;
    }
    // The system does not protect links here: show the library the setting
    // as 1 (a file bound over it in a mount namespace of a child's own), so
    // that every refusal comes from the library alone.
    kal_test::write_file(dir.file("one"), "1\n");
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(dir.file("one").c_str(), "/proc/sys/fs/protected_symlinks", nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        protected_link_cases(dir, false);
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "links are not protected here and cannot be shown so";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are above";
}

// The result of `d` through a regular file, as cards (a scrambled file's
// bytes differ in every run, its cards do not).
Msgs cards_of(const kal_test::TempDir &dir, const Direction &d, const std::string &bytes) {
    if (d.run == run_ed) return kal_test::split_lines(bytes);
    const std::string file = dir.file("cards.enc");
    kal_test::write_file(file, bytes);
    Msgs cards = kal_test::decode_file(file);
    std::remove(file.c_str());
    return cards;
}
std::string reference(const kal_test::TempDir &dir, const Direction &d) {
    const std::string file = dir.file("reference");
    EXPECT_EQ(d.run(dir.file(d.source).c_str(), file.c_str()), 0);
    std::string bytes = kal_test::read_file(file);
    std::remove(file.c_str());
    return bytes;
}

// Standard output pointed at `fd` for the life of the object.
struct stdout_to {
    explicit stdout_to(int fd) {
        std::fflush(stdout);
        saved = dup(1);
        dup2(fd, 1);
    }
    ~stdout_to() {
        dup2(saved, 1);
        close(saved);
    }
    int saved;
};

// Everything written into a pipe, read by a thread until no write end is
// left open; `left_open` when one stayed open for 5 seconds after finish().
class pipe_drain {
public:
    pipe_drain() {
        EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
        reader_ = std::thread([this] {
            char buf[65536];
            for (;;) {
                struct pollfd p = {fds_[0], POLLIN, 0};
                const int ready = poll(&p, 1, finishing_ ? 5000 : 100);
                if (ready == 0 && finishing_) {
                    left_open_ = true;
                    return;
                }
                if (ready <= 0) continue;
                const ssize_t n = read(fds_[0], buf, sizeof buf);
                if (n <= 0) return;
                got_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    ~pipe_drain() { finish(); }
    int write_end() const { return fds_[1]; }
    const std::string &finish() {
        if (reader_.joinable()) {
            finishing_ = true;
            close(fds_[1]);
            reader_.join();
            close(fds_[0]);
        }
        return got_;
    }
    bool left_open() const { return left_open_; }

private:
    int fds_[2] = {-1, -1};
    std::thread reader_;
    std::string got_;
    std::atomic<bool> finishing_{false};  // set by finish(), read by the reader
    bool left_open_ = false;
};

TEST_F(Targets, DescriptorTargetsWriteThroughTheCallersDescriptor) {
    const std::string pid = std::to_string(getpid());
    for (const auto &d : kDirections) {
        const Msgs want = cards_of(dir, d, reference(dir, d));
        // A pipe, named in each way.
        const std::string forms[] = {"/dev/fd/", "/proc/self/fd/", "/proc/" + pid + "/fd/", "/dev//fd/./", "stdout"};
        for (const std::string &form : forms) {
            SCOPED_TRACE(std::string(d.name) + " " + form);
            const Msgs names = dir.entries();
            pipe_drain pipe;
            MessageCapture msgs;
            int rc;
            if (form == "stdout") {
                stdout_to redirect(pipe.write_end());
                rc = d.run(src(d).c_str(), "/dev/stdout");
            } else {
                rc = d.run(src(d).c_str(), (form + std::to_string(pipe.write_end())).c_str());
            }
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(msgs.messages(), Msgs{});
            EXPECT_NE(fcntl(pipe.write_end(), F_GETFD), -1) << "the caller's descriptor was closed";
            const std::string got = pipe.finish();
            EXPECT_FALSE(pipe.left_open());
            EXPECT_EQ(cards_of(dir, d, got), want);
            EXPECT_EQ(dir.entries(), names);
        }
        // An append redirect: the earlier lines stay, the result follows.
        const std::string log = dir.file("log.txt");
        for (const char *form : {"fd", "stdout", "link"}) {
            SCOPED_TRACE(std::string(d.name) + " append " + form);
            kal_test::write_file(log, "earlier line\n");
            struct stat before {};
            ASSERT_EQ(stat(log.c_str(), &before), 0);
            const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::string by_fd = "/dev/fd/" + std::to_string(fd), link = dir.file("to-fd");
            int rc;
            if (std::string(form) == "stdout") {
                stdout_to redirect(fd);
                rc = d.run(src(d).c_str(), "/dev/stdout");
            } else if (std::string(form) == "link") {
                fs::create_symlink(by_fd, link);
                rc = d.run(src(d).c_str(), link.c_str());
                EXPECT_TRUE(fs::is_symlink(link));
                fs::remove(link);
            } else {
                rc = d.run(src(d).c_str(), by_fd.c_str());
            }
            EXPECT_EQ(rc, 0);
            EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor was closed";
            close(fd);
            const std::string text = kal_test::read_file(log);
            ASSERT_EQ(text.rfind("earlier line\n", 0), 0u);
            EXPECT_EQ(cards_of(dir, d, text.substr(13)), want);
            struct stat after {};
            ASSERT_EQ(stat(log.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "replaced, not appended to";
            std::remove(log.c_str());
        }
        // A spool file without a name, read back by the caller from 0: the
        // result starts at the descriptor's offset and stays in the file.
        {
            SCOPED_TRACE(std::string(d.name) + " spool");
            int fd = open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd < 0) fd = open(dir.file("spool").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "head", 4), 4);
            EXPECT_EQ(d.run(src(d).c_str(), ("/proc/self/fd/" + std::to_string(fd)).c_str()), 0);
            const off_t end = lseek(fd, 0, SEEK_CUR);
            std::string back(static_cast<std::size_t>(end), '\0');
            ASSERT_EQ(pread(fd, back.data(), back.size(), 0), end);
            close(fd);
            std::remove(dir.file("spool").c_str());
            ASSERT_EQ(back.substr(0, 4), "head");
            EXPECT_EQ(cards_of(dir, d, back.substr(4)), want);
        }
    }
}

TEST_F(Targets, DescriptorNotOpenForWritingIsRefused) {
    const std::string file = dir.file("read-only-fd");
    kal_test::write_file(file, "keep\n");
    const int ro = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ro, 0);
    const int closed = dup(ro);
    close(closed);
    const Msgs names = dir.entries();
    for (int i = 0; i < 3; ++i) {
        const Direction &d = kDirections[i];
        const std::string paths[] = {"/dev/fd/" + std::to_string(ro), "/dev/fd/" + std::to_string(closed),
                                     "/dev/stdin"};
        for (const std::string &path : paths) {
            SCOPED_TRACE(std::string(d.name) + " " + path);
            MessageCapture msgs;
            int rc;
            if (path == "/dev/stdin") {
                const int saved = dup(0);
                dup2(ro, 0);
                rc = d.run(src(d).c_str(), path.c_str());
                dup2(saved, 0);
                close(saved);
            } else {
                rc = d.run(src(d).c_str(), path.c_str());
            }
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(msgs.messages(), Msgs{kRefusedPrefix[i] + path + "'"});
            EXPECT_EQ(kal_test::read_file(file), "keep\n");
            EXPECT_EQ(dir.entries(), names);
        }
    }
    close(ro);
}

TEST_F(Targets, LongNamesAndPathsTheSystemTakesAreWritten) {
    // A 240-byte name, and paths of 4,080 and 4,095 bytes (the longest the
    // system takes) through nested directories.
    std::vector<std::string> targets;
    fs::create_directory(dir.file("short"));
    targets.push_back(dir.file("short/" + std::string(240, 'n')));
    for (std::size_t total : {4080u, 4095u}) {
        std::string base = dir.file("deep" + std::to_string(total));
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
        while (total - base.size() - 1 > 240) {
            base += "/" + std::string(200, 'd');
            ASSERT_EQ(mkdir(base.c_str(), 0755), 0) << base.size();
        }
        targets.push_back(base + "/" + std::string(total - base.size() - 1, 'n'));
        ASSERT_EQ(targets.back().size(), total);
    }
    for (const std::string &target : targets) {
        const std::string parent = target.substr(0, target.rfind('/'));
        const std::string name = target.substr(parent.size() + 1);
        for (const auto &d : kDirections) {
            const Msgs want = cards_of(dir, d, reference(dir, d));
            for (bool named : {false, true}) {
                force_named = named;
                for (const char *state : {"absent", "existing"}) {
                    SCOPED_TRACE(std::string(d.name) + " " + std::to_string(target.size()) + " bytes " + state +
                                 (named ? " named" : " unnamed"));
                    MessageCapture msgs;
                    kal::plat_set_fault_hook(hook);
                    fail_op = plat_op::alloc;
                    skip = 1 << 30;
                    EXPECT_EQ(d.run(src(d).c_str(), target.c_str()), 0);
                    kal::plat_set_fault_hook(nullptr);
                    EXPECT_EQ(msgs.messages(), Msgs{});
                    EXPECT_EQ(listing(parent), Msgs{name});
                    EXPECT_EQ(cards_of(dir, d, kal_test::read_file(target)), want);
                }
                std::remove(target.c_str());
            }
        }
    }
    force_named = false;
}

#else
KAL_POSIX_ONLY_TEST_F(Targets, DevFull, "/dev/full")
KAL_POSIX_ONLY_TEST_F(Targets, DevNullIsWrittenInPlace, "/dev/null (NUL is written in place by the Windows host check)")
KAL_POSIX_ONLY_TEST_F(Targets, SuccessReplacesAndKeepsPermissionBits, "permission bits")
KAL_POSIX_ONLY_TEST_F(Targets, ReplacedFileKeepsItsOwnerAndGroupWhereTheCallerMaySetThem, "owners and groups")
KAL_POSIX_ONLY_TEST_F(Targets, TemporaryIsPrivateAndHasNoNameUntilCommit, "unnamed temporaries and the umask")
KAL_POSIX_ONLY_TEST_F(Targets, TemporaryNameTakesTheNextFreeCounter, "the umask of the watched temporaries")
KAL_POSIX_ONLY_TEST_F(Targets, SymbolicLinksAreFollowed, "symbolic links, which the Windows build leaves to the system")
KAL_POSIX_ONLY_TEST_F(Targets, ProtectedSymlinksAreRefusedAsTheSystemRefusesThem, "protected symbolic links in sticky folders")
KAL_POSIX_ONLY_TEST_F(Targets, DescriptorTargetsWriteThroughTheCallersDescriptor, "/dev/stdout, /dev/fd/N and /proc/self/fd/N")
KAL_POSIX_ONLY_TEST_F(Targets, DescriptorNotOpenForWritingIsRefused, "/dev/fd/N")
KAL_POSIX_ONLY_TEST_F(Targets, LongNamesAndPathsTheSystemTakesAreWritten, "paths of 4,095 bytes; the ANSI calls of Windows take MAX_PATH")
#endif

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
#ifndef _WIN32
                    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
#endif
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
#ifndef _WIN32
                    EXPECT_EQ(mode_of(target), 0640u) << what;  // Windows has no such bits
#endif
                }
                std::remove(target.c_str());
            }
        }
    }
}

TEST_F(Targets, DirectoryIsNeverATarget) {
    const std::string target = dir.file("adir");
    fs::create_directory(target);
    for (int i = 0; i < 3; ++i) {
        const Direction &d = kDirections[i];
        MessageCapture msgs;
        EXPECT_EQ(d.run(src(d).c_str(), target.c_str()), -1) << d.name;
        EXPECT_EQ(msgs.messages(), Msgs{kRefusedPrefix[i] + target + "'"}) << d.name;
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
