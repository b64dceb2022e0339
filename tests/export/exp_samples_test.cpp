// Every export layout over the scrambled files that the imports write from
// the sample decks, checked through the relations the layouts promise each
// other: lor is the deck itself, tavrel differs from dav only in its marker
// and its X4 cards, vek keeps all that zun keeps, "-std" is a prefix of
// "-w", and "-ee" stores exactly the cards of the zun and vek card files
// when the deck opens with its header and title cards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "export_fixture.h"
#include "kal/kal.h"
#include "support/kal_test.h"

using export_fixture::export_text;
using kal_test::decode_file;
using kal_test::split_lines;
using kal_test::TempDir;

namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool begins_x4(const std::string &s) { return s.size() >= 2 && (s[0] == 'X' || s[0] == 'x') && s[1] == '4'; }

struct sample {
    const char *deck, *layout;
};
const sample kSamples[] = {{"ge2.dav", "-dav"}, {"deck.lor", "-lor"}, {"deck.zun", "-zun"}};

TEST(ExportSamples, LayoutsAgreeWithEachOther) {
    setenv("KAL_INSTALL_DIR", (std::string(KAL_TEST_SOURCE_DIR) + "/examples").c_str(), 1);
    for (const auto &s : kSamples) {
        SCOPED_TRACE(s.deck);
        TempDir dir;
        const std::string enc = dir.file("a.enc"), out = dir.file("out.txt");
        ASSERT_EQ(kal_imp("-w", s.layout, "-de", kal_test::example(s.deck).c_str(), enc.c_str()), 0);
        const auto records = decode_file(enc);
        ASSERT_GT(records.size(), 12u);

        auto run = [&](const char *scope, const char *layout) {
            int rc = -1;
            const auto text = split_lines(export_text(scope, layout, enc, out, &rc));
            EXPECT_EQ(rc, 0) << scope << " " << layout;
            return text;
        };
        EXPECT_EQ(run("-w", "-lor"), records);

        for (const char *scope : {"-std", "-w"}) {
            SCOPED_TRACE(scope);
            const auto dav = run(scope, "-dav"), tavrel = run(scope, "-tavrel");
            std::vector<std::string> tavrel_without_x4;
            for (std::size_t i = 0; i < tavrel.size(); ++i)
                if (i < 5 || !begins_x4(tavrel[i])) tavrel_without_x4.push_back(tavrel[i]);
            ASSERT_EQ(tavrel_without_x4.size(), dav.size());
            EXPECT_EQ(tavrel_without_x4[0].substr(1, 4), "TAVR");
            EXPECT_EQ(std::vector<std::string>(tavrel_without_x4.begin() + 1, tavrel_without_x4.end()),
                      std::vector<std::string>(dav.begin() + 1, dav.end()));
            EXPECT_EQ(dav[1].size(), 71u);
            EXPECT_EQ(dav[1].substr(69), "02");

            const auto zun = run(scope, "-zun"), vek = run(scope, "-vek");
            ASSERT_GE(zun.size(), 6u);
            EXPECT_EQ(std::vector<std::string>(zun.begin(), zun.begin() + 6),
                      std::vector<std::string>(vek.begin(), vek.begin() + 6));
            // Every zun card appears in vek, in the same order.
            std::size_t v = 6;
            for (std::size_t z = 6; z < zun.size(); ++z) {
                while (v < vek.size() && vek[v] != zun[z]) ++v;
                EXPECT_LT(v, vek.size()) << zun[z];
            }
        }
        // "-std" ends where the area part begins.
        const auto std_lor = run("-std", "-lor");
        ASSERT_LT(std_lor.size(), records.size());
        EXPECT_EQ(std_lor, std::vector<std::string>(records.begin(), records.begin() + std_lor.size()));
        EXPECT_EQ(records[std_lor.size()][0] & ~0x20, 'U');

        // The deck opens with the header and the title cards, so "-ee" takes
        // the same head and cards as the card files; records hold no
        // trailing blanks.
        for (const char *layout : {"-zun", "-vek"}) {
            SCOPED_TRACE(layout);
            std::vector<std::string> want;
            for (const auto &line : run("-std", layout)) want.push_back(trimmed(line));
            const std::string ee = dir.file("ee.enc");
            ASSERT_EQ(kal_exp("-std", layout, "-ee", enc.c_str(), ee.c_str()), 0);
            EXPECT_EQ(decode_file(ee), want);
        }
    }
    unsetenv("KAL_INSTALL_DIR");
}

}  // namespace
