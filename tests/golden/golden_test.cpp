// The golden files: each sample deck imported (the reference cards from the
// sample M_X.IND), and each import exported in every card layout under both
// scopes and re-scrambled in the zun and vek selections, compared byte for
// byte with tests/golden/expected (written by regenerate.sh, checked by hand).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kal/kal.h"
#include "support/kal_test.h"

namespace {

struct import_run {
    const char *deck;    // in examples/
    const char *layout;  // import layout flag
    const char *scope;   // import scope flag
};
constexpr import_run kRuns[] = {
    {"ge2.dav", "-dav", "-std"},
    {"ge2.dav", "-dav", "-w"},
    {"deck.lor", "-lor", "-w"},
    {"deck.zun", "-zun", "-w"},
};
constexpr const char *kExportLayouts[] = {"-lor", "-dav", "-tavrel", "-zun", "-vek"};
constexpr const char *kExportScopes[] = {"-std", "-w"};

std::string expected(const std::string &name) {
    return kal_test::read_file(std::string(KAL_TEST_SOURCE_DIR) + "/tests/golden/expected/" + name);
}

// "-std" -> "std": the flag as it appears in a golden file's name.
std::string bare(const char *flag) { return flag + 1; }

class Golden : public ::testing::TestWithParam<import_run> {
protected:
    void SetUp() override { setenv("KAL_INSTALL_DIR", kal_test::example("").c_str(), 1); }
    void TearDown() override { unsetenv("KAL_INSTALL_DIR"); }
};

TEST_P(Golden, ImportAndEveryExport) {
    const import_run &run = GetParam();
    const std::string name = std::string(run.deck) + "." + bare(run.scope);
    kal_test::TempDir dir;
    const std::string enc = dir.file(name + ".enc");
    ASSERT_EQ(kal_imp(run.scope, run.layout, "-de", kal_test::example(run.deck).c_str(), enc.c_str()), 0);
    EXPECT_EQ(kal_test::lines(kal_test::decode_file(enc)), expected(name + ".cards")) << name;

    for (const char *scope : kExportScopes)
        for (const char *layout : kExportLayouts) {
            const std::string out = name + "." + bare(scope) + "." + bare(layout);
            ASSERT_EQ(kal_exp(scope, layout, "-ed", enc.c_str(), dir.file(out).c_str()), 0) << out;
            EXPECT_EQ(kal_test::read_card_file(dir.file(out)), expected(out)) << out;
        }
    for (const char *layout : {"-zun", "-vek"}) {
        const std::string out = name + ".ee." + bare(layout);
        ASSERT_EQ(kal_exp("-std", layout, "-ee", enc.c_str(), dir.file(out + ".enc").c_str()), 0) << out;
        EXPECT_EQ(kal_test::lines(kal_test::decode_file(dir.file(out + ".enc"))), expected(out + ".cards")) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(SampleDecks, Golden, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<import_run> &info) {
                             std::string n = std::string(info.param.deck) + bare(info.param.scope);
                             for (char &c : n)
                                 if (c == '.') c = '_';
                             return n;
                         });

}  // namespace
