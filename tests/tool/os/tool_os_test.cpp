// The tool's platform seam (tools/kal/os/tool_os.h) on the system the build is
// for: where a path's folder ends and how a name is joined to a folder, as
// the library splits and joins them; which paths name the process's own
// streams; file identity through two spellings of one file; spools,
// which must hold what was written and leave nothing once gone; and the
// imports' own draws of key material.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "kal/deck.h"
#include "kal/kal.h"
#include "support/kal_test.h"
#include "os/tool_os.h"

namespace {

using kal_test::TempDir;

TEST(ToolOs, FolderOfAPathAndJoin) {
    struct row {
        std::string path, dir;
    };
#ifdef _WIN32
    const std::vector<row> rows = {
        {"a.enc", "."},
        {"sub\\a.enc", "sub"},
        {"sub/a.enc", "sub"},
        {"C:\\a.enc", "C:\\"},
        {"C:a.enc", "C:"},
        {"\\a.enc", "\\"},
        {"C:\\deep\\er\\a.enc", "C:\\deep\\er"},
        {"\\\\server\\share\\a.enc", "\\\\server\\share"},
    };
    EXPECT_EQ(kal_tool::os_join("C:\\dir", "M_X.IND"), "C:\\dir\\M_X.IND");
    EXPECT_EQ(kal_tool::os_join("C:\\dir\\", "M_X.IND"), "C:\\dir\\M_X.IND");
    EXPECT_EQ(kal_tool::os_join("C:\\dir/", "M_X.IND"), "C:\\dir/M_X.IND");
#else
    const std::vector<row> rows = {
        {"a.enc", "."},
        {"sub/a.enc", "sub"},
        {"/a.enc", "/"},
        {"/deep/er/a.enc", "/deep/er"},
        {"sub\\a.enc", "."},  // a backslash is part of a name here
    };
    EXPECT_EQ(kal_tool::os_join("/dir", "M_X.IND"), "/dir/M_X.IND");
    EXPECT_EQ(kal_tool::os_join("/dir/", "M_X.IND"), "/dir/M_X.IND");
#endif
    for (const row &r : rows) EXPECT_EQ(kal_tool::os_dir_of(r.path), r.dir) << r.path;
}

TEST(ToolOs, PathsOfTheProcesssOwnStreams) {
#ifdef _WIN32
    const std::vector<std::string> own = {"CON", "con", "CONOUT$", "\\\\.\\CONOUT$", "CONIN$"};
    const std::vector<std::string> other = {"NUL", "CON.txt", "a\\CON", "COM1", "a.lor"};
#else
    const std::vector<std::string> own = {"/dev/stdout", "/dev/stderr", "/dev/stdin", "/dev/fd/1", "/proc/self/fd/12"};
    const std::vector<std::string> other = {"/dev/null", "/dev/fd/", "/dev/fd/1x", "/proc/self/fd", "a.lor"};
#endif
    for (const std::string &p : own) EXPECT_TRUE(kal_tool::os_is_descriptor_path(p)) << p;
    for (const std::string &p : other) EXPECT_FALSE(kal_tool::os_is_descriptor_path(p)) << p;
}

TEST(ToolOs, OneFileThroughTwoSpellingsAndWhatIsNoFile) {
    TempDir dir;
    kal_test::write_file(dir.file("a.lor"), "12345");
    kal_test::write_file(dir.file("b.lor"), "12345");
    const kal_tool::OsFileInfo a = kal_tool::os_file_info(dir.file("a.lor"));
    ASSERT_TRUE(a.exists);
    EXPECT_TRUE(a.regular);
    EXPECT_EQ(a.size, 5u);
#ifdef _WIN32
    std::string other = dir.file("sub/../A.LOR");  // another case, a detour, the other separator
    for (char &c : other) c = c == '/' ? '\\' : c;
    (void)mkdir(dir.file("sub").c_str(), 0755);
#else
    const std::string other = dir.file("sub/../a.lor");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
#endif
    const kal_tool::OsFileInfo same = kal_tool::os_file_info(other);
    ASSERT_TRUE(same.exists) << other;
    EXPECT_EQ(same.device, a.device);
    EXPECT_EQ(same.inode, a.inode);
    const kal_tool::OsFileInfo b = kal_tool::os_file_info(dir.file("b.lor"));
    EXPECT_NE(b.inode, a.inode);

    const kal_tool::OsFileInfo folder = kal_tool::os_file_info(dir.path());
    EXPECT_TRUE(folder.exists && folder.directory && !folder.regular);
    const kal_tool::OsFileInfo missing = kal_tool::os_file_info(dir.file("none/x.lor"));
    EXPECT_FALSE(missing.exists);
    EXPECT_EQ(missing.error, ENOENT);
#ifdef _WIN32
    const kal_tool::OsFileInfo device = kal_tool::os_file_info("NUL");
    EXPECT_TRUE(device.exists && !device.regular);
    // The library writes a device in place; it opens for writing.
    EXPECT_EQ(kal_tool::os_probe_in_place("NUL"), 0);
#else
    const kal_tool::OsFileInfo device = kal_tool::os_file_info("/dev/null");
    EXPECT_TRUE(device.exists && !device.regular);
    EXPECT_EQ(kal_tool::os_probe_in_place("/dev/null"), 0);
#endif
}

TEST(ToolOs, SpoolHoldsWhatWasWrittenAndLeavesNothing) {
    TempDir in;
    const std::string bytes = std::string("line 1\r\nline 2\n\x1a after Ctrl-Z\n") + std::string(70000, 'x');
    kal_test::write_file(in.file("source"), bytes);
    std::string path;
    {
        kal_tool::Spool spool;
        ASSERT_TRUE(spool.ok()) << spool.error();
        path = spool.path();
        std::FILE *source = std::fopen(in.file("source").c_str(), "rb");
        ASSERT_NE(source, nullptr);
#ifdef _WIN32
        const int fd = _fileno(source);
#else
        const int fd = fileno(source);
#endif
        ASSERT_TRUE(spool.fill_from(fd, "the source")) << spool.error();
        std::fclose(source);
        EXPECT_EQ(spool.size(), bytes.size());
        EXPECT_EQ(spool.head(8), bytes.substr(0, 8));
        EXPECT_EQ(spool.head(bytes.size() + 10), bytes);  // byte for byte, Ctrl-Z and CR included
        kal_tool::Spool second;
        ASSERT_TRUE(second.ok());
        EXPECT_NE(second.path(), path);
        EXPECT_EQ(second.size(), 0u);
    }
#ifdef _WIN32
    // A named file, removed with the spool.
    EXPECT_FALSE(kal_test::file_exists(path)) << path;
#endif
}

// The imports' own draws are rand()'s sequence: the same seed, the same
// values, far past the 41,000 of a small import; and a file imported with
// them is the one kal_imp writes when srand got that seed, and a file
// rescrambled with them kal_exp's "-ee" (in one second: the clock picks how
// many values each block discards).
TEST(ToolOs, KeyMaterialIsTheSequenceOfRand) {
    const kal_tool::OsRandomSource draw = kal_tool::os_key_material_source();
    if (draw == nullptr) GTEST_SKIP() << "the imports draw through rand() on this system";
    for (const unsigned seed : {0u, 1u, 20261222u, 0xffffffffu}) {
        kal_tool::os_seed_key_material(seed);
        std::srand(seed);
        std::vector<int> values(100000);
        draw(nullptr, values.data(), 60000);
        draw(nullptr, values.data() + 60000, values.size() - 60000);
        std::size_t same = 0;
        for (const int v : values) same += v == std::rand() ? 1 : 0;
        EXPECT_EQ(same, values.size()) << "seed " << seed;
    }

    // The tool's two conversions that draw: import and rescramble ("-ee").
    TempDir dir;
    ASSERT_EQ(setenv("KAL_KEY_FILE", KAL_TEST_KEY_FILE, 1), 0);
    const std::string deck = kal_test::example("deck.lor"), made = dir.file("made.enc");
    ASSERT_EQ(kal_imp("-w", "-lor", "-de", deck.c_str(), made.c_str()), 0);
    struct conversion {
        const char *what;
        std::function<int(const char *target)> by_host;
        std::function<int(const char *target, const kal_options &options, kal_error &error)> by_deck;
    };
    const std::vector<conversion> conversions = {
        {"import", [&](const char *t) { return kal_imp("-w", "-lor", "-de", deck.c_str(), t); },
         [&](const char *t, const kal_options &o, kal_error &e) {
             return kal_deck_import_file(deck.c_str(), t, KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &o, &e);
         }},
        {"rescramble", [&](const char *t) { return kal_exp("-std", "-vek", "-ee", made.c_str(), t); },
         [&](const char *t, const kal_options &o, kal_error &e) {
             return kal_deck_rescramble(made.c_str(), t, KAL_LAYOUT_VEK, &o, &e);
         }},
    };
    for (const conversion &c : conversions) {
        bool compared = false;
        for (int attempt = 0; attempt < 5 && !compared; ++attempt) {
            const std::time_t before = std::time(nullptr);
            std::srand(7);
            ASSERT_EQ(c.by_host(dir.file("host.enc").c_str()), 0) << c.what;
            kal_tool::os_seed_key_material(7);
            kal_options options{};
            options.random = draw;
            kal_error error{};
            ASSERT_EQ(c.by_deck(dir.file("own.enc").c_str(), options, error), KAL_OK) << c.what << error.message;
            if (std::time(nullptr) != before) continue;  // a second boundary between the two
            EXPECT_TRUE(kal_test::read_file(dir.file("own.enc")) == kal_test::read_file(dir.file("host.enc")))
                << c.what;
            compared = true;
        }
        EXPECT_TRUE(compared) << c.what << ": no two conversions within one second";
    }
}

}  // namespace
