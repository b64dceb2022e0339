// The lint's model of the import held against the import itself: on the
// sample decks, on every golden card file and on many generated decks, in
// every layout and part, with and without reference cards, the predicted
// cards must be the cards kal_deck_import() makes, and the lint must call a
// deck unchanged exactly when those cards are its lines as written.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kal/deck.h"
#include "cores/lint_core.h"
#include "support/kal_test.h"

namespace {

using kal_lint::Layout;
using kal_lint::Part;
using kal_test::TempDir;

constexpr Layout kLayouts[] = {Layout::dav, Layout::lor, Layout::zun};
constexpr Part kParts[] = {Part::project, Part::all, Part::area};

kal_layout library_layout(Layout l) {
    return l == Layout::dav ? KAL_LAYOUT_DAV : l == Layout::lor ? KAL_LAYOUT_LOR : KAL_LAYOUT_ZUN;
}
kal_scope library_scope(Part p) {
    return p == Part::project ? KAL_SCOPE_PROJECT : p == Part::all ? KAL_SCOPE_ALL : KAL_SCOPE_AREA;
}

// The deck's lines as written: without newline (a CR before it folded) and
// trailing blanks.
std::vector<std::string> written_lines(const std::string &deck) {
    std::vector<std::string> lines;
    std::string folded;
    for (std::size_t i = 0; i < deck.size(); ++i)
        if (!(deck[i] == '\r' && i + 1 < deck.size() && deck[i + 1] == '\n')) folded += deck[i];
    for (std::size_t at = 0; at < folded.size();) {
        std::size_t end = folded.find('\n', at);
        const std::size_t next = end == std::string::npos ? folded.size() : end + 1;
        if (end == std::string::npos) end = folded.size();
        std::string line = folded.substr(at, end - at);
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
        at = next;
    }
    return lines;
}

struct Check {
    std::size_t differences = 0;
    std::string unexplained;  // the first unexplained finding
    bool unchanged = false;
    bool lines_as_written = false;  // the imported cards are the deck's lines
    std::string error;
};

// Lint `deck` and import it with the library; `reference_dir` empty for no
// reference cards.
Check check(const TempDir &dir, const std::string &deck, Layout layout, Part part, const std::string &reference_dir) {
    Check c;
    const std::string path = dir.file("deck.txt");
    kal_test::write_file(path, deck);
    kal_lint::Input input;
    input.deck = deck;
    input.layout = layout;
    input.part = part;
    std::string reference;
    if (!reference_dir.empty() && part != Part::area) {
        reference = kal_test::read_file(reference_dir + "/M_X.IND");
        input.reference = std::string_view(reference);
    }
    kal_lint::Result result = kal_lint::lint_deck(input);

    kal_options options{};
    options.install_dir = reference_dir.c_str();
    kal_error error{};
    kal_deck *imported = kal_deck_import(path.c_str(), library_layout(layout), library_scope(part), &options, &error);
    if (imported == nullptr) {
        c.error = error.message;
        return c;
    }
    const std::size_t count = kal_deck_count(imported);
    std::vector<std::string> cards;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = 0;
        const char *card = kal_deck_card(imported, i, &length);
        cards.emplace_back(card, length);
    }
    c.differences = kal_lint::lint_compare(result, count, [imported](std::size_t i) {
        return std::string_view(kal_deck_card(imported, i, nullptr), KAL_CARD_SIZE);
    });
    kal_deck_free(imported);
    for (const kal_lint::Finding &f : result.findings) {
        if (f.kind == kal_lint::kind::unexplained && c.unexplained.empty()) {
            c.unexplained = std::to_string(f.line) + ":" + std::to_string(f.column) + ": " + f.message;
        }
    }
    // A layout finding says how the deck was read, not that a card changed.
    c.unchanged = std::all_of(result.findings.begin(), result.findings.end(),
                              [](const kal_lint::Finding &f) { return f.kind == kal_lint::kind::layout; });
    c.lines_as_written = cards == written_lines(deck);
    return c;
}

std::string describe(const std::string &deck, Layout layout, Part part, const std::string &reference_dir) {
    std::string shown;
    for (const char ch : deck.substr(0, 2000)) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '\n') {
            shown += "\\n\n";
        } else if (u < 32 || u >= 127) {
            shown += "\\x" + std::string(1, "0123456789abcdef"[u >> 4]) + "0123456789abcdef"[u & 15];
        } else {
            shown += ch;
        }
    }
    return std::string(kal_lint::layout_name(layout)) + " " + kal_lint::part_name(part) + " reference '" +
           reference_dir + "'\n" + shown;
}

void expect_exact(const TempDir &dir, const std::string &deck, const std::string &reference_dir, const std::string &what) {
    for (const Layout layout : kLayouts) {
        for (const Part part : kParts) {
            const Check c = check(dir, deck, layout, part, reference_dir);
            ASSERT_EQ(c.error, "") << what;
            EXPECT_EQ(c.differences, 0u) << what << "\n" << describe(deck, layout, part, reference_dir);
            EXPECT_EQ(c.unexplained, "") << what << "\n" << describe(deck, layout, part, reference_dir);
            EXPECT_EQ(c.unchanged, c.lines_as_written) << what << "\n" << describe(deck, layout, part, reference_dir);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(LintModel, SampleDecksAndGoldenCardFilesImportAsPredicted) {
    TempDir dir;
    std::vector<std::string> files;
    for (const char *name : {"ge2.dav", "deck.lor", "deck.zun", "M_X.IND"}) files.push_back(kal_test::example(name));
    for (const auto &entry : std::filesystem::directory_iterator(std::string(KAL_TEST_SOURCE_DIR) + "/tests/golden/expected"))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    const std::string examples = std::string(KAL_TEST_SOURCE_DIR) + "/examples";
    for (const std::string &file : files) {
        const std::string deck = kal_test::read_file(file);
        expect_exact(dir, deck, "", file);
        expect_exact(dir, deck, examples, file);
        if (HasFailure()) return;
    }
}

// Random decks made of the cards the converters treat specially, with the
// bytes the codec and the reader treat specially.
class DeckMaker {
public:
    explicit DeckMaker(unsigned seed) : rng_(seed) {}

    std::string deck() {
        std::string out;
        const int lines = pick(0, 3) == 0 ? pick(0, 8) : pick(5, 40);
        for (int i = 0; i < lines; ++i) {
            out += line();
            const int end = pick(0, 19);
            if (i + 1 == lines && end == 0) break;  // no newline at the end
            out += end == 1 ? "\r\n" : "\n";
        }
        return out;
    }

    // A reference card file: X2 and X3 lines among others, some long.
    std::string reference() {
        std::string out;
        const int lines = pick(0, 8);
        for (int i = 0; i < lines; ++i) {
            static const char *const kinds[] = {"X2", "x2", "X3", "x3", "X1", "X4", ";", "R "};
            out += kinds[pick(0, 7)];
            out += text(pick(0, 4) == 0 ? pick(120, 300) : pick(0, 60));
            out += pick(0, 5) == 0 ? "\r\n" : "\n";
        }
        return out;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string text(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            const int r = pick(0, 99);
            if (r < 80) {
                s += static_cast<char>(pick(32, 126));
            } else if (r < 88) {
                s += ' ';
            } else if (r < 90) {
                s += '\t';
            } else if (r < 91) {
                s += '\r';
            } else if (r < 92) {
                s += '\0';
            } else if (r < 94) {
                s += static_cast<char>(pick(1, 31));
            } else if (r < 95) {
                s += '\x7f';
            } else {
                s += static_cast<char>(pick(128, 255));
            }
        }
        return s;
    }

    std::string line() {
        static const char *const kinds[] = {
            "CD1 01  PRIME CONTRACTOR", "CD", "cs", "CS ENG", "Q", "q", "SD", "sd", "PC", "pd", "PD 7", "SD 9",
            "U01", "u01TITLE", "U", "U02", "G", "g 1", "M", "R", "A", "X1", "X2", "x2", "X3", "x3", "X4", "T 1",
            "T 5", "ZP1", "KELTA", "B", "I 1", "", " ", "P", "E"};
        std::string s = kinds[pick(0, static_cast<int>(std::size(kinds)) - 1)];
        const int r = pick(0, 19);
        int n;
        if (r < 8) {
            n = pick(0, 12);
        } else if (r < 15) {
            n = pick(40, 90);
        } else if (r < 17) {
            n = pick(118, 132);
        } else if (r < 19) {
            n = pick(312, 322) - static_cast<int>(s.size());
        } else {
            n = pick(400, 700);
        }
        s += text(std::max(n, 0));
        // Bytes that vanish at the end of a card.
        if (pick(0, 15) == 0) s += static_cast<char>(pick(127, 255));
        if (pick(0, 15) == 0) s += "   ";
        return s;
    }

    std::mt19937 rng_;
};

TEST(LintModel, GeneratedDecksImportAsPredicted) {
    TempDir dir;
    TempDir ref_dir;
    const std::string examples = std::string(KAL_TEST_SOURCE_DIR) + "/examples";
    DeckMaker maker(20261224);
    for (int round = 0; round < 400; ++round) {
        const std::string deck = maker.deck();
        std::string reference_dir;
        switch (round % 3) {
            case 0: break;
            case 1: reference_dir = examples; break;
            default:
                kal_test::write_file(ref_dir.file("M_X.IND"), maker.reference());
                reference_dir = ref_dir.path();
                break;
        }
        expect_exact(dir, deck, reference_dir, "round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

// A source that hands out the deck a few bytes at a time (so that a CR and
// its LF, or any line, fall across the model's reads), and can fail.
class Trickle : public kal_lint::DeckSource {
public:
    Trickle(const std::string &bytes, unsigned seed) : bytes_(bytes), rng_(seed) {}
    std::size_t read(char *to, std::size_t n) override {
        const std::size_t k = std::min({n, bytes_.size() - at_, std::uniform_int_distribution<std::size_t>(1, 9)(rng_)});
        std::memcpy(to, bytes_.data() + at_, k);
        at_ += k;
        return k;
    }
    bool rewind() override {
        at_ = 0;
        ++rewinds;
        return true;
    }
    int rewinds = 0;

private:
    const std::string &bytes_;
    std::size_t at_ = 0;
    std::mt19937 rng_;
};

std::string shown(const kal_lint::Finding &f) {
    return std::to_string(f.line) + ":" + std::to_string(f.column) + " " + f.kind + " [" + f.message + "] " +
           (f.becomes ? "\"" + *f.becomes + "\"" : "-") + " card " + std::to_string(f.card);
}

// lint_stream() over a deck read a few bytes at a time gives the findings,
// the counts and the number of cards of lint_deck(); with the cards of an
// import beside it, those of lint_compare() too (the imported cards here are
// the prediction with one card changed and one more at the end).
TEST(LintModel, AStreamedDeckGivesTheFindingsOfTheDeckInMemory) {
    DeckMaker maker(20270102);
    const std::string reference = kal_test::read_file(kal_test::example("M_X.IND"));
    for (int round = 0; round < 300; ++round) {
        std::string deck = maker.deck();
        if (round % 4 == 0) deck = "ZP1 A\r\nZP2 B\r\nZP3\r\nZP4\r\nZP5\r\nZP6\r\n" + deck;
        kal_lint::Input input;
        input.deck = deck;
        input.layout = kLayouts[round % 3];
        input.part = kParts[(round / 3) % 3];
        if (round % 2 == 1) input.reference = std::string_view(reference);
        if (round % 5 == 0) input.named_layout = Layout::lor;
        kal_lint::Result held = kal_lint::lint_deck(input);

        std::vector<std::string> imported;
        for (std::size_t i = 0; i < held.cards.size(); ++i) imported.emplace_back(held.cards.text(i));
        if (!imported.empty()) imported[imported.size() / 2] += "X";
        imported.push_back("EXTRA");
        kal_lint::lint_compare(held, imported.size(), [&](std::size_t i) { return std::string_view(imported[i]); });

        Trickle source(deck, static_cast<unsigned>(round));
        std::size_t next = 0;
        kal_lint::ImportedCards cards;
        cards.count = imported.size();
        cards.next = [&] { return std::string_view(imported[next++]); };
        const kal_lint::Result streamed = kal_lint::lint_stream(source, input, &cards);

        SCOPED_TRACE(describe(deck, input.layout, input.part, round % 2 == 1 ? "examples" : ""));
        EXPECT_FALSE(streamed.cards.held());
        EXPECT_EQ(streamed.cards.size(), held.cards.size());
        EXPECT_EQ(streamed.lines, held.lines);
        EXPECT_EQ(next, std::min(imported.size(), held.cards.size()));
        ASSERT_EQ(streamed.stored.size(), held.findings.size());
        for (std::size_t i = 0; i < held.findings.size(); ++i) EXPECT_EQ(shown(streamed.stored.at(i)), shown(held.findings[i]));
        EXPECT_EQ(streamed.counts, held.counts);
        EXPECT_EQ(streamed.unchanged(), held.unchanged());
        // A zun deck is read once for its marker kind, and any deck once
        // more for the lines that hold a reference card.
        EXPECT_LE(source.rewinds, 1);
        if (HasFailure()) return;
    }
}

// A deck that an import keeps as written, and the same deck with each kind
// of change: the lint calls the first unchanged and every other changed.
TEST(LintModel, UnchangedOnlyWhenTheImportKeepsEveryLine) {
    TempDir dir;
    const std::string clean =
        "KELTA PROJ DX+ARCH  RLRJIHNVPH                           REPORT           PROJID\n"
        "T 1   TITLE\nT 2\nT 3\nT 4\nT 5\n"
        "B     BASIS\nG 1   GENERAL\n"
        "CD1 01  PRIME CONTRACTOR\nCD2 01\nCD3 01\n"
        "CS ENG   1         1 1     1                           NO TITLE\n"
        "CS PURCH 1                          1     1     1     1     1     1     1     1\n"
        "CS INSTL 1                          1     1     1     1     1     1     1     1\n"
        "M     MATERIAL\nQ     QUOTE\nP     PIPING\n";
    const Check kept = check(dir, clean, Layout::lor, Part::all, "");
    EXPECT_TRUE(kept.unchanged);
    EXPECT_TRUE(kept.lines_as_written);
    EXPECT_EQ(kept.differences, 0u);

    const Check reordered = check(dir, clean.substr(0, clean.find("CS INSTL")) + "X\n" +
                                           clean.substr(clean.find("CS INSTL")),
                                  Layout::lor, Part::all, "");
    EXPECT_FALSE(reordered.unchanged);
    EXPECT_FALSE(reordered.lines_as_written);
}

// Whatever the model missed shows as "unexplained": a card the import writes
// otherwise, and a count that differs.
TEST(LintModel, ADifferenceFromTheImportIsNeverSilent) {
    const std::string deck =
        "KELTA PROJ DX+ARCH  RLRJIHNVPH                           REPORT           PROJID\n"
        "T 1\nT 2\nT 3\nT 4\nT 5\nB\n";
    kal_lint::Input input;
    input.deck = deck;
    input.layout = Layout::lor;
    kal_lint::Result result = kal_lint::lint_deck(input);
    ASSERT_TRUE(result.unchanged());
    ASSERT_EQ(result.cards.size(), 7u);

    std::vector<std::string> imported;
    for (std::size_t i = 0; i < 7; ++i) imported.push_back(std::string(result.cards.text(i)) + std::string(300, ' '));
    EXPECT_EQ(kal_lint::lint_compare(result, 7, [&](std::size_t i) { return std::string_view(imported[i]); }), 0u);
    EXPECT_TRUE(result.unchanged());

    imported[2] = "T 2   OTHER";
    imported.push_back("EXTRA");
    EXPECT_EQ(kal_lint::lint_compare(result, 8, [&](std::size_t i) { return std::string_view(imported[i]); }), 2u);
    ASSERT_EQ(result.findings.size(), 2u);
    EXPECT_EQ(result.findings[0].kind, kal_lint::kind::unexplained);
    EXPECT_EQ(result.findings[0].line, 3u);
    EXPECT_EQ(result.findings[0].card, 3u);
    EXPECT_EQ(result.findings[0].becomes, std::optional<std::string>("T 2   OTHER"));
    EXPECT_EQ(result.findings[1].message, "the import writes 8 cards where the lint predicted 7");
    EXPECT_FALSE(result.unchanged());
}

}  // namespace
