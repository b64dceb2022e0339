// The default key file, found beside the shared library itself.  This
// program links the shared library (not the static archive the other tests
// use), so the library's own location is the one a host would see.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kal/kal.h"
#include "support/win_posix.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> seen;
void keep(const char *message) { seen.emplace_back(message); }

class DefaultKey : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kal-default-key-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        seen.clear();
        kal_set_message_handler(keep);
    }
    void TearDown() override {
        kal_set_message_handler(nullptr);
        fs::remove_all(dir);
    }
    std::string file(const char *name) const { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(DefaultKey, UnsetOrEmptySettingUsesTheShippedKey) {
    const std::string deck = std::string(KAL_TEST_SOURCE_DIR) + "/examples/ge2.dav";
    for (const char *setting : {static_cast<const char *>(nullptr), ""}) {
        if (setting == nullptr) {
            unsetenv("KAL_KEY_FILE");
        } else {
            setenv("KAL_KEY_FILE", setting, 1);
        }
        ASSERT_EQ(kal_imp("-w", "-dav", "-de", deck.c_str(), file("a.enc").c_str()), 0);
        ASSERT_EQ(kal_exp("-w", "-lor", "-ed", file("a.enc").c_str(), file("default.lor").c_str()), 0);
        // Read back with the shipped key named explicitly: the same cards,
        // so the default key text is the shipped one.
        setenv("KAL_KEY_FILE", KAL_TEST_KEY_FILE, 1);
        ASSERT_EQ(kal_exp("-w", "-lor", "-ed", file("a.enc").c_str(), file("named.lor").c_str()), 0);
        const std::string lor = read_file(file("default.lor"));
        EXPECT_EQ(lor.substr(0, 19), "KELTA PROJ DX+ARCH ");
        EXPECT_EQ(lor, read_file(file("named.lor")));
    }
    EXPECT_TRUE(seen.empty());
}

}  // namespace
