// What a conversion does to its target: a failed write is a failure
// reported once, and the target path changes only when the call succeeds
// (through a temporary file beside it, renamed over it at the end).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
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
// kind have passed; records every operation asked about.
plat_op fail_op;
int skip = 0;
std::vector<plat_op> asked;
bool hook(plat_op op) {
    asked.push_back(op);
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
            for (bool existing : {false, true}) {
                if (f.existing_only && !existing) continue;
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
                                         std::to_string(f.skip) + (existing ? " existing" : " absent");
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

// While the rename is asked for, the temporary exists: note its name.
std::string temp_dir;
Msgs temp_names;
bool note_temporaries(plat_op op) {
    if (op == plat_op::rename)
        for (const auto &e : fs::directory_iterator(temp_dir)) temp_names.push_back(e.path().filename().string());
    return false;
}

TEST_F(Targets, TemporaryLivesBesideTheTarget) {
    fs::create_directory(dir.file("sub"));
    temp_dir = dir.file("sub");
    for (const auto &d : kDirections) {
        temp_names.clear();
        kal::plat_set_fault_hook(note_temporaries);
        EXPECT_EQ(d.run(src(d).c_str(), dir.file("sub/out.x").c_str()), 0) << d.name;
        kal::plat_set_fault_hook(nullptr);
        ASSERT_EQ(temp_names.size(), 1u) << d.name;
        EXPECT_EQ(temp_names[0].rfind(".out.x.kal-tmp-", 0), 0u) << temp_names[0];
        std::remove(dir.file("sub/out.x").c_str());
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
