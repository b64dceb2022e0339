// Fuzz target: the lint's model of the import (cores/lint_core) held
// against the import itself.  Arbitrary bytes as a card file, with a
// reference card file M_X.IND cut from the same input, are linted and
// imported into memory through the deck API in the same layout and part.
//
// Input: as fuzz_import: 2 bytes give the length of the M_X.IND part (mod
// what is left), 1 byte of flags (bit 0: the import gets the reference
// folder; the other bits select the layout and part, one of nine, and by
// their ninths the layout the file name names: none, dav, lor or zun), then
// M_X.IND, then the card file.
//
// Every input: the import succeeds; the predicted cards are the imported
// cards, one for one and character for character; lint_compare adds no
// "unexplained" finding; every finding lies within the deck (its line at
// most one past the last, its column at most one past its line's end or
// within the card the line fills, its card one of the imported ones); a
// finding that shows the card it concerns shows it as imported; on a line
// the import keeps whole and does not rewrite, a control character is
// stored where and as its finding says, and a card cut short by bytes that
// vanish at its end or by a NUL ends before the finding's column; the
// findings come in line and column order and their counts by kind add up;
// and the lint calls the deck unchanged exactly when the imported cards are
// its lines as written.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "kal/deck.h"
#include "cores/lint_core.h"

namespace {

using kal_lint::Layout;
using kal_lint::Part;

constexpr std::size_t kCard = KAL_CARD_SIZE;

struct deck_holder {
    kal_deck *d = nullptr;
    ~deck_holder() { kal_deck_free(d); }
};

// Abort with `what` and the input's reading of the case.
[[noreturn]] void broken(const std::string &what, Layout layout, Part part, bool reference) {
    std::fprintf(stderr, "lint model: %s (%s layout, %s part, %s)\n", what.c_str(), kal_lint::layout_name(layout),
                 kal_lint::part_name(part), reference ? "reference cards" : "no reference cards");
    kal_fuzz::check(false, "the lint's prediction holds");
    std::abort();
}

// The bytes of each line, without its newline.
std::vector<std::string_view> raw_lines(std::string_view deck) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < deck.size();) {
        std::size_t end = deck.find('\n', at);
        if (end == std::string_view::npos) end = deck.size();
        lines.push_back(deck.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The deck's lines as written: a CR before the newline folded, without
// trailing blanks.
std::vector<std::string> written_lines(std::string_view deck) {
    std::vector<std::string> lines;
    std::string folded;
    for (std::size_t i = 0; i < deck.size(); ++i)
        if (!(deck[i] == '\r' && i + 1 < deck.size() && deck[i + 1] == '\n')) folded += deck[i];
    for (std::string_view line : raw_lines(folded)) {
        std::string l(line);
        l.erase(l.find_last_not_of(' ') + 1);
        lines.push_back(std::move(l));
    }
    return lines;
}

void exercise(const std::string &file, std::string_view deck, const std::string &install,
              const std::string &reference_bytes, bool with_reference, unsigned op, unsigned named) {
    static constexpr Layout kLayouts[] = {Layout::dav, Layout::lor, Layout::zun};
    static constexpr Part kParts[] = {Part::project, Part::all, Part::area};
    static constexpr kal_layout kLibraryLayouts[] = {KAL_LAYOUT_DAV, KAL_LAYOUT_LOR, KAL_LAYOUT_ZUN};
    static constexpr kal_scope kScopes[] = {KAL_SCOPE_PROJECT, KAL_SCOPE_ALL, KAL_SCOPE_AREA};
    const Layout layout = kLayouts[op / 3];
    const Part part = kParts[op % 3];

    kal_lint::Input input;
    input.deck = deck;
    input.layout = layout;
    input.part = part;
    if (with_reference && part != Part::area) input.reference = std::string_view(reference_bytes);
    if (named > 0) input.named_layout = kLayouts[named - 1];
    kal_lint::Result result = kal_lint::lint_deck(input);

    kal_options options = kal_fuzz::deck_options();
    options.install_dir = with_reference ? install.c_str() : "";
    kal_error error{};
    deck_holder imported;
    imported.d = kal_deck_import(file.c_str(), kLibraryLayouts[op / 3], kScopes[op % 3], &options, &error);
    if (imported.d == nullptr) broken(std::string("the import fails: ") + error.message, layout, part, with_reference);

    // The findings of the model alone: within the deck, in order, counted.
    const std::vector<std::string_view> lines = raw_lines(deck);
    if (result.lines != lines.size()) {
        broken("the deck has " + std::to_string(lines.size()) + " lines, the lint counts " + std::to_string(result.lines),
               layout, part, with_reference);
    }
    const std::size_t count = kal_deck_count(imported.d);
    std::size_t previous_line = 0, previous_column = 0;
    for (const kal_lint::Finding &f : result.findings) {
        const std::string where = std::to_string(f.line) + ":" + std::to_string(f.column) + " " + f.kind + ": " + f.message;
        if (f.kind == kal_lint::kind::unexplained) broken("the model alone says " + where, layout, part, with_reference);
        if (f.line > lines.size() + 1) broken("a finding past the deck's end: " + where, layout, part, with_reference);
        const std::size_t width = f.line >= 1 && f.line <= lines.size() ? lines[f.line - 1].size() : 0;
        if (f.column > std::max(width + 1, kCard) || (f.line == 0 && f.column != 0))
            broken("a finding past its line's end: " + where, layout, part, with_reference);
        if (f.card > count) broken("a finding names a card the import does not write: " + where, layout, part, with_reference);
        if (f.line < previous_line || (f.line == previous_line && f.column < previous_column))
            broken("findings out of order at " + where, layout, part, with_reference);
        previous_line = f.line;
        previous_column = f.column;
    }
    std::size_t counted = 0;
    for (const auto &[kind, n] : result.counts) counted += n;
    if (counted != result.findings.size()) broken("the counts by kind do not add up", layout, part, with_reference);

    // The predicted cards are the imported ones.
    if (result.cards.size() != count) {
        broken("the import writes " + std::to_string(count) + " cards, the lint predicts " +
                   std::to_string(result.cards.size()),
               layout, part, with_reference);
    }
    std::vector<std::string> cards;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = 0;
        const char *card = kal_deck_card(imported.d, i, &length);
        std::string predicted(result.cards.text(i));
        if (predicted.size() > kCard || predicted.find_last_not_of(' ') + 1 != predicted.size())
            broken("predicted card " + std::to_string(i + 1) + " is no trimmed card", layout, part, with_reference);
        predicted.resize(kCard, ' ');
        if (predicted != std::string_view(card, kCard)) {
            broken("card " + std::to_string(i + 1) + " is \"" + std::string(card, length) + "\", the lint predicts \"" +
                       std::string(result.cards.text(i)) + "\"",
                   layout, part, with_reference);
        }
        cards.emplace_back(card, length);
    }
    // A finding that shows the card it concerns shows the imported one; a
    // byte of a line the import keeps whole (and does not rewrite) is where
    // the finding says, as the character it names, or beyond the card's end
    // when it vanishes.
    std::vector<bool> rewritten(count + 1, false);
    for (const kal_lint::Finding &f : result.findings)
        if (f.kind == kal_lint::kind::rewritten && f.card <= count) rewritten[f.card] = true;
    for (const kal_lint::Finding &f : result.findings) {
        if (f.card > 0 && f.column > 0 && result.cards.whole_line(f.card - 1) == f.line && f.becomes &&
            !rewritten[f.card]) {
            const std::string_view card(kal_deck_card(imported.d, f.card - 1, nullptr), kCard);
            const std::string where = std::to_string(f.line) + ":" + std::to_string(f.column) + " " + f.kind + ": " +
                                      f.message + "; card " + std::to_string(f.card) + " is \"" +
                                      std::string(kal_lint::trimmed(card)) + "\"";
            if (f.kind == kal_lint::kind::control &&
                (f.column > kCard || f.becomes->size() != 1 || card[f.column - 1] != (*f.becomes)[0]))
                broken("a control character stored otherwise: " + where, layout, part, with_reference);
            if ((f.kind == kal_lint::kind::dropped_at_end || f.kind == kal_lint::kind::nul) &&
                kal_lint::trimmed(card).size() >= f.column)
                broken("the card reaches where the finding says it ends: " + where, layout, part, with_reference);
        }
        const bool shows_card = f.kind == kal_lint::kind::rewritten || f.kind == kal_lint::kind::inserted ||
                                f.kind == kal_lint::kind::reference || f.kind == kal_lint::kind::reference_again;
        if (!shows_card || f.card == 0 || !f.becomes) continue;
        const std::string_view real = kal_lint::trimmed(std::string_view(kal_deck_card(imported.d, f.card - 1, nullptr), kCard));
        if (*f.becomes != real) {
            broken(std::to_string(f.line) + ":" + std::to_string(f.column) + " " + f.kind + " shows card " +
                       std::to_string(f.card) + " as \"" + *f.becomes + "\", the import writes \"" + std::string(real) + "\"",
                   layout, part, with_reference);
        }
    }
    const bool unchanged = std::all_of(result.findings.begin(), result.findings.end(),
                                       [](const kal_lint::Finding &f) { return f.kind == kal_lint::kind::layout; });
    if (unchanged != (cards == written_lines(deck))) {
        broken(unchanged ? "the lint calls a changed deck unchanged" : "the lint reports changes to a deck kept as written",
               layout, part, with_reference);
    }

    const std::size_t findings = result.findings.size();
    const std::size_t differ = kal_lint::lint_compare(result, count, [&imported](std::size_t i) {
        return std::string_view(kal_deck_card(imported.d, i, nullptr), kCard);
    });
    if (differ != 0 || result.findings.size() != findings)
        broken("lint_compare finds differences the cards do not show", layout, part, with_reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    kal_fuzz::DeckInput input;
    if (!kal_fuzz::split_deck(data, size, input)) return 0;
    const std::string_view deck(reinterpret_cast<const char *>(input.deck_bytes), input.deck_size);
    kal_fuzz::seed_random(input.flags);
    const bool with_reference = (input.flags & 1) != 0;
    const unsigned selector = input.flags >> 1;
    kal_fuzz::for_each_operation(selector, 9, [&](unsigned op) {
        exercise(input.deck, deck, input.install, input.reference_bytes, with_reference, op, (selector / 9) % 4);
    });
    kal_fuzz::take_messages();
    kal_fuzz::remove_file(input.deck);
    kal_fuzz::remove_file(input.reference);
    kal_fuzz::check_no_temporaries();
    return 0;
}
