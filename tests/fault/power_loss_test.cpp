// What a power cut can leave of a target, at every step of every conversion
// and deck write, into a new target and over an existing one.
//
// The program is linked with the system calls that put a file on disk
// wrapped (openat, open, write, fsync, fdatasync, linkat, renameat,
// unlinkat): each is made as usual and also recorded, for the files and the
// directory of the fixture, into a model of what the disk holds for sure and
// what only the page cache holds.  From the record the test builds every
// state the disk could be in after a power cut following each step:
//
//   - a file's bytes written since its last sync may be lost, kept up to any
//     write, kept in part (half of a write), or, as delayed allocation can
//     leave them, read back as zeros where the size grew;
//   - the directory's changes since its last sync (names linked, created,
//     renamed, removed) may be kept up to any of them, in order.
//
// Each state must hold, under the target's name, the old file whole (or, for
// a new target, nothing) or the new file whole while the call runs, and the
// new file whole once it has returned 0: never empty, short, zeroed or
// mixed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fault_support.h"
#include "platform/platform.h"

extern "C" {
int __real_openat(int dirfd, const char *path, int flags, ...);
int __real_open(const char *path, int flags, ...);
ssize_t __real_write(int fd, const void *buf, size_t n);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags);
int __real_renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath);
int __real_unlinkat(int dirfd, const char *path, int flags);
}

namespace {

using namespace kal_fault;

// ---- the model ---------------------------------------------------------------

struct write_op {
    off_t offset;
    std::string bytes;
};

// A file the recording saw created, or the target that was there before.
struct file_model {
    std::vector<write_op> writes;  // in order
    std::size_t synced = 0;        // writes[0..synced) are on disk
    std::string base;              // bytes on disk before the recording (an existing file)
};

// One change of the directory: `name` now names inode `ino`, or (ino 0) is removed.
struct dir_op {
    std::string name;
    ino_t ino;
};

// A step of the record, for the crash points: after step i the disk may hold
// what the model held then.
struct recorder {
    bool on = false;
    dev_t dev = 0;
    ino_t dir_ino = 0;  // the fixture's directory
    std::map<ino_t, file_model> files;
    std::map<std::string, ino_t> dir_durable;  // the names on disk for sure
    std::vector<dir_op> dir_pending;           // since the last sync of the directory
    // The snapshots taken after every step.
    struct point {
        std::map<ino_t, file_model> files;
        std::map<std::string, ino_t> dir_durable;
        std::vector<dir_op> dir_pending;
        std::string what;
    };
    std::vector<point> points;

    void snap(const std::string &what) { points.push_back({files, dir_durable, dir_pending, what}); }
};
recorder rec;

bool in_fixture_dir(int dirfd) {
    struct stat st;
    return fstat(dirfd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == rec.dev && st.st_ino == rec.dir_ino;
}

std::optional<ino_t> ino_of_fd(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != rec.dev || !S_ISREG(st.st_mode)) return std::nullopt;
    return st.st_ino;
}

std::optional<ino_t> ino_at(int dirfd, const char *name, int flags) {
    struct stat st;
    if (fstatat(dirfd, name, &st, flags) != 0 || st.st_dev != rec.dev) return std::nullopt;
    return st.st_ino;
}

void note_created(int fd, int dirfd, const char *path, int flags) {
    if (!rec.on || fd < 0 || !in_fixture_dir(dirfd)) return;
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        if (auto ino = ino_of_fd(fd)) {
            rec.files[*ino] = file_model{};
            rec.snap("unnamed file");
        }
    } else if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
        if (auto ino = ino_of_fd(fd)) {
            rec.files[*ino] = file_model{};
            rec.dir_pending.push_back({path, *ino});
            rec.snap(std::string("create ") + path);
        }
    }
}

}  // namespace

extern "C" {

int __wrap_openat(int dirfd, const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    const int fd = __real_openat(dirfd, path, flags, mode);
    note_created(fd, dirfd, path, flags);
    return fd;
}

int __wrap_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    const int fd = __real_open(path, flags, mode);
    note_created(fd, AT_FDCWD, path, flags);
    return fd;
}

ssize_t __wrap_write(int fd, const void *buf, size_t n) {
    std::optional<ino_t> ino;
    off_t at = 0;
    if (rec.on && (ino = ino_of_fd(fd)) && rec.files.count(*ino) != 0) at = lseek(fd, 0, SEEK_CUR);
    const ssize_t w = __real_write(fd, buf, n);
    if (w > 0 && ino && rec.files.count(*ino) != 0) {
        rec.files[*ino].writes.push_back({at, std::string(static_cast<const char *>(buf), static_cast<size_t>(w))});
        rec.snap("write " + std::to_string(w));
    }
    return w;
}

namespace {
int synced(int fd, int rc) {
    if (rc != 0 || !rec.on) return rc;
    if (in_fixture_dir(fd)) {
        for (const dir_op &op : rec.dir_pending) {
            if (op.ino == 0) {
                rec.dir_durable.erase(op.name);
            } else {
                rec.dir_durable[op.name] = op.ino;
            }
        }
        rec.dir_pending.clear();
        rec.snap("sync directory");
    } else if (auto ino = ino_of_fd(fd); ino && rec.files.count(*ino) != 0) {
        rec.files[*ino].synced = rec.files[*ino].writes.size();
        rec.snap("sync file");
    }
    return rc;
}
}  // namespace

int __wrap_fsync(int fd) { return synced(fd, __real_fsync(fd)); }
int __wrap_fdatasync(int fd) { return synced(fd, __real_fdatasync(fd)); }

int __wrap_linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags) {
    const int rc = __real_linkat(olddirfd, oldpath, newdirfd, newpath, flags);
    if (rc == 0 && rec.on && in_fixture_dir(newdirfd)) {
        if (auto ino = ino_at(newdirfd, newpath, AT_SYMLINK_NOFOLLOW)) {
            rec.dir_pending.push_back({newpath, *ino});
            rec.snap(std::string("link ") + newpath);
        }
    }
    return rc;
}

int __wrap_renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath) {
    std::optional<ino_t> ino;
    if (rec.on && in_fixture_dir(olddirfd) && in_fixture_dir(newdirfd))
        ino = ino_at(olddirfd, oldpath, AT_SYMLINK_NOFOLLOW);
    const int rc = __real_renameat(olddirfd, oldpath, newdirfd, newpath);
    if (rc == 0 && ino) {
        rec.dir_pending.push_back({newpath, *ino});
        rec.dir_pending.push_back({oldpath, 0});
        rec.snap(std::string("rename ") + oldpath + " " + newpath);
    }
    return rc;
}

int __wrap_unlinkat(int dirfd, const char *path, int flags) {
    const int rc = __real_unlinkat(dirfd, path, flags);
    if (rc == 0 && rec.on && in_fixture_dir(dirfd)) {
        rec.dir_pending.push_back({path, 0});
        rec.snap(std::string("unlink ") + path);
    }
    return rc;
}

}  // extern "C"

namespace {

// ---- the states after a power cut -----------------------------------------------

std::string apply(std::string bytes, const write_op &w, bool zeros, std::size_t keep) {
    const std::size_t end = static_cast<std::size_t>(w.offset) + keep;
    if (bytes.size() < end) bytes.resize(end, '\0');
    for (std::size_t i = 0; i < keep; ++i) bytes[static_cast<std::size_t>(w.offset) + i] = zeros ? '\0' : w.bytes[i];
    return bytes;
}

// Every content a file can have after a power cut.
std::vector<std::string> contents_after_cut(const file_model &f) {
    std::string on_disk = f.base;
    for (std::size_t i = 0; i < f.synced; ++i) on_disk = apply(on_disk, f.writes[i], false, f.writes[i].bytes.size());
    std::vector<std::string> out = {on_disk};
    std::string kept = on_disk;
    for (std::size_t i = f.synced; i < f.writes.size(); ++i) {
        const write_op &w = f.writes[i];
        out.push_back(apply(kept, w, false, w.bytes.size() / 2));  // half of it
        out.push_back(apply(kept, w, true, w.bytes.size()));       // its size, no data
        kept = apply(kept, w, false, w.bytes.size());
        out.push_back(kept);                                       // up to it
    }
    return out;
}

// What the target's name shows in the states of crash point `p`: nullopt
// for no such name, else every content it can have.
std::vector<std::optional<std::string>> target_after_cut(const recorder::point &p, const std::string &name,
                                                         const std::map<ino_t, std::string> &untouched) {
    std::vector<std::optional<std::string>> out;
    for (std::size_t kept = 0; kept <= p.dir_pending.size(); ++kept) {
        std::map<std::string, ino_t> dir = p.dir_durable;
        for (std::size_t i = 0; i < kept; ++i) {
            if (p.dir_pending[i].ino == 0) {
                dir.erase(p.dir_pending[i].name);
            } else {
                dir[p.dir_pending[i].name] = p.dir_pending[i].ino;
            }
        }
        const auto entry = dir.find(name);
        if (entry == dir.end()) {
            out.emplace_back(std::nullopt);
        } else if (const auto f = p.files.find(entry->second); f != p.files.end()) {
            for (std::string &c : contents_after_cut(f->second)) out.emplace_back(std::move(c));
        } else if (const auto u = untouched.find(entry->second); u != untouched.end()) {
            out.emplace_back(u->second);
        } else {
            out.emplace_back("<a file the call did not write>");
        }
    }
    return out;
}

std::string describe(const std::optional<std::string> &c, const std::optional<std::string> &old_bytes,
                     const std::string &new_bytes) {
    if (!c) return "no file";
    if (old_bytes && *c == *old_bytes) return "the old file";
    if (*c == new_bytes) return "the new file";
    std::ostringstream s;
    s << c->size() << " bytes (the new file has " << new_bytes.size() << ")";
    return s.str();
}

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

struct target_case {
    const char *what;
    bool replaced;
    bool named_temporary;  // as where the system has no unnamed files
};

bool no_unnamed_files(kal::plat_op op) { return op == kal::plat_op::tmpfile; }

class PowerLoss : public ::testing::TestWithParam<conversion> {};

TEST_P(PowerLoss, TargetIsOldOrNewWholeAtEveryStep) {
    const conversion &c = GetParam();
    if (c.ok_rc != 0) GTEST_SKIP() << "writes no file";
    unsetenv("KAL_NO_SYNC");
    const target_case cases[] = {
        {"new target", false, false},
        {"replaced target", true, false},
        {"new target through a named temporary", false, true},
        {"replaced target through a named temporary", true, true},
    };
    for (const target_case &tc : cases) {
        if (c.onto_source && !tc.replaced) continue;  // onto its source: always a replacement
        fixture fx;
        const std::string source = fx.source_for(c);
        const std::string target = c.onto_source ? source : fx.target_for(c);
        if (tc.replaced && !c.onto_source) {
            std::ofstream(target, std::ios::binary) << "the old bytes of the target\n";
        }
        std::optional<std::string> old_bytes;
        if (tc.replaced) old_bytes = read_all(target);

        struct stat dir_st;
        ASSERT_EQ(stat(fx.dir().c_str(), &dir_st), 0);
        rec = recorder{};
        rec.dev = dir_st.st_dev;
        rec.dir_ino = dir_st.st_ino;
        // The names on disk before the call, and what the old target holds.
        std::map<ino_t, std::string> untouched;
        for (const std::string &name : listing(fx.dir())) {
            struct stat st;
            if (stat(fx.file(name).c_str(), &st) == 0) rec.dir_durable[name] = st.st_ino;
        }
        if (old_bytes) untouched[rec.dir_durable[base_name(target)]] = *old_bytes;
        rec.snap("before the call");
        if (tc.named_temporary) kal::plat_set_fault_hook(no_unnamed_files);
        rec.on = true;
        const int rc = run(c, source, target);
        rec.on = false;
        kal::plat_set_fault_hook(nullptr);
        ASSERT_EQ(rc, 0) << tc.what;
        const std::string new_bytes = read_all(target);
        ASSERT_FALSE(new_bytes.empty()) << tc.what;

        const std::string name = base_name(target);
        for (std::size_t i = 0; i < rec.points.size(); ++i) {
            const bool returned = i + 1 == rec.points.size();
            for (const auto &state : target_after_cut(rec.points[i], name, untouched)) {
                const bool is_new = state && *state == new_bytes;
                const bool is_old = old_bytes ? state && *state == *old_bytes : !state;
                const bool fine = returned ? is_new : is_new || is_old;
                ASSERT_TRUE(fine) << tc.what << ": a power cut after step " << i << " (" << rec.points[i].what
                                  << (returned ? ", the call has returned 0" : "") << ") can leave "
                                  << describe(state, old_bytes, new_bytes);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Conversions, PowerLoss, ::testing::ValuesIn(conversions()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// KAL_NO_SYNC: the calls of callers that convert into scratch folders wait
// for no disk: no sync of a file or of the folder is asked for, new target
// or replaced.  Unset, empty or "0" keeps every sync.
TEST(PowerLossSetting, NoSyncAsksTheDiskForNothing) {
    const struct {
        const char *value;  // null: unset
        bool syncs;
    } cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}};
    const conversion *rows[] = {&conversions()[0], &conversions()[10]};  // an import and an export
    for (const auto &tc : cases) {
        for (const conversion *c : rows) {
            for (bool replaced : {false, true}) {
                fixture fx;
                const std::string source = fx.source_for(*c), target = fx.target_for(*c);
                if (replaced) std::ofstream(target, std::ios::binary) << "old\n";
                if (tc.value != nullptr) {
                    setenv("KAL_NO_SYNC", tc.value, 1);
                } else {
                    unsetenv("KAL_NO_SYNC");
                }
                struct stat dir_st;
                ASSERT_EQ(stat(fx.dir().c_str(), &dir_st), 0);
                rec = recorder{};
                rec.dev = dir_st.st_dev;
                rec.dir_ino = dir_st.st_ino;
                rec.on = true;
                const int rc = run(*c, source, target);
                rec.on = false;
                unsetenv("KAL_NO_SYNC");
                ASSERT_EQ(rc, 0) << c->name;
                std::size_t syncs = 0;
                for (const auto &p : rec.points) syncs += p.what.rfind("sync", 0) == 0 ? 1 : 0;
                const std::string what = std::string(c->name) + (replaced ? ", replaced" : ", new") + ", KAL_NO_SYNC " +
                                         (tc.value != nullptr ? std::string("\"") + tc.value + "\"" : "unset");
                if (tc.syncs) {
                    EXPECT_EQ(syncs, 2u) << what << ": the file and its folder";
                } else {
                    EXPECT_EQ(syncs, 0u) << what;
                }
            }
        }
    }
}

}  // namespace
