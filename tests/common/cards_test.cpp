// The card helpers every converter leans on: padding, fixed-column field
// copies and the case-insensitive comparisons of flags and card kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cards.h"

using namespace kal;

namespace {

// A line is filled to width - 1 characters, since the width counts the terminator: "AB" with width
// 5 gains two blanks.
TEST(PadLine, Table) {
    struct {
        std::string in;
        std::size_t width;
        std::string out;
    } cases[] = {
        {"", 5, "    "},
        {"AB", 5, "AB  "},
        {"AB\n", 6, "AB\n  "},   // blanks go after a trailing newline
        {"ABC", 5, "ABC "},
        {"ABCD", 5, "ABCD"},      // width - 1 characters: unchanged
        {"ABCDEF", 5, "ABCDEF"},  // longer: unchanged, not cut
        {"A", 1, "A"},
        {"", 1, ""},
    };
    for (const auto &c : cases) {
        char buf[32];
        // With '#' behind the text, a pad_line that wrote over the old terminator without setting
        // a new one would show up as extra characters.
        std::memset(buf, '#', sizeof buf);
        std::strcpy(buf, c.in.c_str());
        pad_line(buf, c.width);
        EXPECT_EQ(std::string(buf), c.out) << c.in << " / " << c.width;
    }
}

TEST(FieldCopy, OnlyWhatTheSourceReaches) {
    // Each entry reads as target offset, source offset, length: {0, 2, 3} puts "cde" of "abcdefgh"
    // at column 0. With "abc" only 'c' is within the source, so columns 1 and 2 keep their dots.
    constexpr field map[] = {{0, 2, 3}, {10, 0, 2}, {5, 8, 4}};
    struct {
        const char *src;
        const char *out;
    } cases[] = {
        {"", "................"},
        {"ab", "..........ab...."},
        {"abc", "c.........ab...."},
        {"abcdefgh", "cde.......ab...."},
        {"abcdefghi", "cde..i....ab...."},
        {"abcdefghijklmnop", "cde..ijkl.ab...."},
    };
    for (const auto &c : cases) {
        char dst[17];
        std::memset(dst, '.', 16);
        dst[16] = '\0';
        field_copy(dst, c.src, std::strlen(c.src), map);
        EXPECT_EQ(std::string(dst), c.out) << c.src;
    }
}

// The last rows pair characters that lie 32 apart, as upper and lower case do, but are not ASCII
// letters, so folding by flipping that bit alone would fail. A null pointer compares like an empty
// string.
TEST(Compare, CaseOfLettersOnly) {
    struct {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"-std", "-STD", true}, {"-Tavrel", "-tAVREL", true}, {"-std", "-std ", false},
        {" -std", "-std", false}, {"-st", "-std", false}, {"", "", true},
        {nullptr, "", true},    {nullptr, "-w", false},    {"-w", nullptr, false},
        {"-\xe4", "-\xc4", false},  // only ASCII letters fold
        {"@", "`", false},      {"[", "{", false},
    };
    for (const auto &c : cases) EXPECT_EQ(equals_ci(c.a, c.b), c.equal) << (c.a ? c.a : "null") << "|" << (c.b ? c.b : "null");

    EXPECT_EQ(card_kind("u01"), 'U');
    EXPECT_EQ(card_kind(""), '\0');
    EXPECT_EQ(card_kind("{"), '{');
    EXPECT_TRUE(begins_ci("cd1 01", "CD"));
    EXPECT_TRUE(begins_ci("X4", "x4"));
    // A text shorter than the prefix does not match, and blanks are not skipped, so "I 2" does not
    // begin with "I2".
    EXPECT_FALSE(begins_ci("X", "X4"));
    EXPECT_FALSE(begins_ci("I 2", "I2"));
}

}  // namespace
