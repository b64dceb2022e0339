// Helpers of the import tests: run one deck through kal_imp, with or without
// a reference card file in the installation directory, and build expected
// cards from column tables the way the layouts describe them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kal/kal.h"
#include "support/kal_test.h"

namespace imp_test {

using Cards = std::vector<std::string>;

// A card as it comes back from a record: the text with every trailing
// blank cut (the records hold no trailing newline or control character).
inline std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
    return s;
}

// A card built from {column, text} pieces over blanks, then trimmed.
inline std::string at(std::initializer_list<std::pair<std::size_t, const char *>> pieces) {
    std::string card(320, ' ');
    for (const auto &[col, text] : pieces) card.replace(col, std::string(text).size(), text);
    return trimmed(card);
}

// The pieces joined (appending, which keeps g++ 12's -Wrestrict quiet about
// literal + temporary string).
template <typename... T>
std::string cat(const T &...pieces) {
    std::string out;
    (out.append(pieces), ...);
    return out;
}

// n blanks followed by `text`.
inline std::string after_blanks(std::size_t n, const std::string &text) { return std::string(n, ' ') + text; }

// The standard cards every import writes, as records give them back.
inline std::string header_card() {
    return at({{0, "KELTA"}, {6, "PROJ"}, {11, "DX+ARCH"}, {20, "RLRJIHNVPH"}, {57, "REPORT"}, {74, "PROJID"}});
}

inline Cards contractor_block() {
    std::string purch = at({{0, "CS"}, {3, "PURCH"}, {9, "1"}});
    std::string instl = at({{0, "CS"}, {3, "INSTL"}, {9, "1"}});
    for (std::size_t c = 36; c <= 78; c += 6) {
        purch.resize(c + 1, ' ');
        instl.resize(c + 1, ' ');
        purch[c] = instl[c] = '1';
    }
    return {at({{0, "CD1"}, {4, "01"}, {8, "PRIME CONTRACTOR"}}),
            at({{0, "CD2"}, {4, "01"}}),
            at({{0, "CD3"}, {4, "01"}}),
            at({{0, "CS"}, {3, "ENG"}, {9, "1"}, {19, "1"}, {21, "1"}, {27, "1"}, {55, "NO TITLE"}}),
            purch,
            instl};
}

// Append cards to a list.
inline Cards operator<<(Cards to, const Cards &more) {
    to.insert(to.end(), more.begin(), more.end());
    return to;
}
inline Cards operator<<(Cards to, const std::string &card) {
    to.push_back(card);
    return to;
}

// One import: `deck` (raw bytes) into a fresh scrambled file, with M_X.IND
// holding `reference` when given (else KAL_INSTALL_DIR is unset).  Returns
// the decoded cards; a failing call fails the test.
inline Cards import_deck(const char *layout, const char *scope, const std::string &deck,
                         const std::optional<std::string> &reference = std::nullopt) {
    kal_test::TempDir dir;
    kal_test::write_file(dir.file("deck"), deck);
    if (reference) {
        kal_test::write_file(dir.file("M_X.IND"), *reference);
        setenv("KAL_INSTALL_DIR", dir.path().c_str(), 1);
    } else {
        unsetenv("KAL_INSTALL_DIR");
    }
    const std::string target = dir.file("a.enc");
    const int rc = kal_imp(scope, layout, "-de", dir.file("deck").c_str(), target.c_str());
    unsetenv("KAL_INSTALL_DIR");
    EXPECT_EQ(rc, 0) << layout << " " << scope;
    if (rc != 0) return {};
    return kal_test::decode_file(target);
}

// Lines joined with "\n" after each.
inline std::string deck_of(std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto &l : lines) out += l + "\n";
    return out;
}

// Print a card list one card a line, for failure messages.
inline std::string show(const Cards &cards) {
    std::string out;
    for (std::size_t i = 0; i < cards.size(); ++i) out += std::to_string(i + 1) + ": [" + cards[i] + "]\n";
    return out;
}

// Two card lists agree; on failure both are shown in full.
inline ::testing::AssertionResult same_cards(const Cards &got, const Cards &want) {
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got:\n" << show(got) << "want:\n" << show(want);
}

}  // namespace imp_test

// Compare two card lists; more context may be streamed in.
#define EXPECT_CARDS(got, want) EXPECT_TRUE(::imp_test::same_cards((got), (want)))
