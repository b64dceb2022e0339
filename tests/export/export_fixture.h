// Fixtures shared by the export tests: scrambled files written directly
// through the scrambled layer, so that the cards an export reads are exactly
// the ones a test names, and cards built from a column pattern that makes
// every character's origin visible.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "export/export.h"
#include "kal/kal.h"
#include "support/kal_test.h"

namespace export_fixture {

// Create `path` with one record per card, in order.
using kal_test::write_scrambled;

// The layout number of a test table: 1 zun, 2 vek.
inline kal::zun_vek zun_vek_of(int layout) { return layout == 1 ? kal::zun_vek::zun : kal::zun_vek::vek; }

// A card of `n` characters that begins with `prefix` and continues with a
// pattern in which the character at each offset differs from its neighbours
// (never a blank, so the decoded card keeps its length).
inline std::string card(const std::string &prefix, std::size_t n) {
    std::string c = prefix.substr(0, n);
    for (std::size_t i = c.size(); i < n; ++i) c += static_cast<char>('0' + i % 75);
    return c;
}

// `n` blanks with `text` laid over them at each given offset.
struct put {
    std::size_t at;
    std::string text;
};
inline std::string blank_with(std::size_t n, std::initializer_list<put> puts) {
    std::string c(n, ' ');
    for (const auto &p : puts) c.replace(p.at, p.text.size(), p.text);
    return c;
}

// Run kal_exp with "-ed" and return the card file's bytes (empty on failure,
// which the test then sees in rc).
inline std::string export_text(const std::string &scope, const std::string &layout, const std::string &source,
                               const std::string &target, int *rc = nullptr) {
    const int r = kal_exp(scope.c_str(), layout.c_str(), "-ed", source.c_str(), target.c_str());
    if (rc != nullptr) *rc = r;
    return kal_test::read_card_file(target);
}

// ZP1 and ZP2 as the builders make them, newline included; the buffer is
// prefilled with '#' so that a position the builder forgets shows.
inline std::string zp1(const std::string &t1, const std::string &t2) {
    char buf[kal::kCardBuf];
    std::memset(buf, '#', sizeof buf);
    kal::build_zp1(buf, t1.c_str(), t2.c_str());
    return buf;
}

inline std::string zp2(const std::string &t2, const std::string &t5) {
    char buf[kal::kCardBuf];
    std::memset(buf, '#', sizeof buf);
    kal::build_zp2(buf, t2.c_str(), t5.c_str());
    return buf;
}

// Title and selection cards shared by the zun/vek and "-ee" decks.
inline const std::string kT1 = card("T 1", 70);
inline const std::string kT2 = card("T 2", 80);
inline const std::string kT5 = card("T 5", 60);
inline const std::string kI2 = card("I 2", 80);
inline const std::string kW1 = card("W1", 40);

}  // namespace export_fixture
