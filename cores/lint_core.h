// The analysis behind `kal lint`: what an import would make of a card file,
// card for card, and every place where that differs from the deck as
// written, each with its line, column, kind and what the text becomes.
//
// It is a model of the import converters: it reads the deck as they read it
// (the same line widths, the same blank-filled buffers, the same tests of
// card kinds), predicts the cards they write and records why each card is
// what it is.  lint_compare() then holds the prediction against the cards a
// real import gave; any difference becomes an "unexplained" finding, so the
// lint never stays silent about a change it did not foresee.
//
// Plain C++ and no I/O: the caller reads the files and runs the import, so
// that the same code serves the command line and other front ends.  The
// deck is read as a stream (lint_stream) and held against the import card
// by card as the model writes it: what the model keeps besides the findings
// is a few recent lines and, where the import changes the deck, a few bytes
// a line and card of the change.  lint_deck() is the same model over a deck
// in memory, keeping the predicted cards for an editor's use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kal_lint {

enum class Layout { dav, lor, zun };
enum class Part { project, all, area };  // the import's scope: "-std", "-w", "-p"

// The names the command line uses: "dav", "lor", "zun"; "project", "all", "area".
const char *layout_name(Layout layout);
const char *part_name(Part part);

// The kinds of finding, as they appear in the output (stable names).
namespace kind {
inline constexpr const char *control = "control";            // a byte below 32 stored as another character
inline constexpr const char *dropped_at_end = "dropped-at-end";  // bytes 127..255 at the end of a card vanish
inline constexpr const char *nul = "nul";                    // a NUL byte ends the card early
inline constexpr const char *split = "split";                // a line read as more than one card
inline constexpr const char *dropped = "dropped";            // a card the import leaves out
inline constexpr const char *rewritten = "rewritten";        // a card the import changes
inline constexpr const char *inserted = "inserted";          // a card the import adds
inline constexpr const char *reference = "reference";        // a reference card added from M_X.IND
inline constexpr const char *reference_again = "reference-again";  // ... that the deck already holds
inline constexpr const char *part = "part";                  // cards outside the part imported
inline constexpr const char *layout = "layout";              // the layout does not fit the name or content
inline constexpr const char *unexplained = "unexplained";    // the import differs from the prediction
}  // namespace kind

// How much a kind of finding matters to the cards as written: `error`, the
// import loses or garbles text with no word (or reads the deck in a layout
// it does not have); `warning`, it changes the deck in a way the deck's
// author most likely did not mean; `note`, a rewrite the import always
// makes to every deck of its layout.  In that order, most severe first.
enum class Severity { error, warning, note };

// "error", "warning", "note" (as compilers and code-scanning tools say them).
const char *severity_name(Severity severity);
// The severity a name gives, nothing for an unknown name.
std::optional<Severity> severity_from(std::string_view name);

// One kind of finding: its stable code (never reused for another kind), its
// name (one of kal_lint::kind), its severity and a line saying what it is.
struct KindInfo {
    const char *code;
    const char *kind;
    Severity severity;
    const char *summary;
};

// Every kind, in code order.
std::span<const KindInfo> kinds();
// The kind of `name` given as its code ("L001") or its name ("control"),
// case-insensitive; nullptr for none.
const KindInfo *kind_info(std::string_view name);

struct Finding {
    std::size_t line = 0;    // from 1; 0 for the deck as a whole
    std::size_t column = 0;  // from 1; 0 for a whole line or the whole deck
    std::string kind;        // one of kal_lint::kind
    std::string message;     // one sentence, no file name
    // What the text becomes in the imported deck: a character, a card (as
    // its trimmed view) or "" when it goes; nothing when that does not apply.
    std::optional<std::string> becomes;
    std::size_t card = 0;  // the imported card it concerns, from 1; 0 for none
};

// What the caller knows of the deck and the import it asks about.
struct Input {
    std::string_view deck;  // the card file's bytes
    Layout layout = Layout::dav;
    Part part = Part::project;
    // The bytes of the reference card file the import merges; nothing when
    // the import has none (no folder set, no regular readable file there).
    std::optional<std::string_view> reference;
    // The layout the deck's file name names (its extension), if any.
    std::optional<Layout> named_layout;
};

// The predicted cards, in import order.  Each is held as its text without
// trailing blanks: the card is that text blank-padded to 320 characters,
// as the library's kal_deck_card() gives it.  A run of lint_stream() counts
// the cards and holds none (held() is false; text() and the rest are then
// not to be asked).
class Cards {
public:
    Cards() = default;
    explicit Cards(bool held) : held_(held) {}
    bool held() const { return held_; }
    std::size_t size() const { return held_ ? ends_.size() : count_; }
    std::string_view text(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(arena_).substr(begin, ends_[i] - begin);
    }
    // The deck line the card comes from, or the line before which the
    // import writes it (one past the last line at the end).
    std::size_t line(std::size_t i) const { return lines_[i]; }
    // The line the card is, unchanged in position, when it is one whole
    // line of the deck read as one piece; 0 otherwise.
    std::size_t whole_line(std::size_t i) const { return whole_[i]; }
    // The line the card's text was read from; 0 for a card the import makes.
    std::size_t source_line(std::size_t i) const { return from_[i]; }
    // Room for `cards` cards of `bytes` characters in all, taken at once
    // rather than by doubling (which holds the old and the new block at once).
    void reserve(std::size_t bytes, std::size_t cards) {
        if (!held_) return;
        arena_.reserve(bytes);
        ends_.reserve(cards);
        lines_.reserve(cards);
        whole_.reserve(cards);
        from_.reserve(cards);
    }
    void add(std::string_view text, std::size_t line, std::size_t whole_line, std::size_t source_line) {
        if (!held_) {
            ++count_;
            return;
        }
        arena_.append(text);
        ends_.push_back(arena_.size());
        lines_.push_back(line);
        whole_.push_back(whole_line);
        from_.push_back(source_line);
    }

private:
    bool held_ = true;
    std::size_t count_ = 0;
    std::string arena_;
    std::vector<std::size_t> ends_, lines_, whole_, from_;
};

// Findings held compactly, as lint_stream() gives them: each message once,
// each finding a few bytes besides its `becomes` text.  Records are added
// with their place in the output (record()), the model chooses those that
// stay (keep()), and finish() puts them in order.
class FindingStore {
public:
    FindingStore() = default;
    FindingStore(FindingStore &&) = default;
    FindingStore &operator=(FindingStore &&) = default;
    // A copy numbers its messages anew (messages_ points into message_ids_).
    FindingStore(const FindingStore &other) { *this = other; }
    FindingStore &operator=(const FindingStore &other) {
        if (this == &other) return *this;
        keys_ = other.keys_;
        at_ = other.at_;
        order_ = other.order_;
        bytes_ = other.bytes_;
        message_ids_ = other.message_ids_;
        messages_.assign(other.messages_.size(), nullptr);
        for (const auto &[text, id] : message_ids_) messages_[id] = &text;
        return *this;
    }
    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    // The i-th finding in order.
    Finding at(std::size_t i) const;
    // Its kind (an index into kinds()) and its message (the same number for
    // the same text).
    std::size_t kind_index(std::size_t i) const;
    std::uint32_t message_id(std::size_t i) const;
    std::size_t line(std::size_t i) const { return keys_[order_[i]].line; }
    // Only the findings whose kind `keep` says stay, in their order.
    void keep_if(const std::function<bool(const KindInfo &)> &keep);

    // A finding of `phase` (the model's 0, the alignment's 1, the
    // comparison's 2) and number `seq` within it; `clamp` for one whose line
    // is at most the deck's last.  Returns its record, not yet kept.
    std::uint32_t record(const Finding &f, int phase, std::size_t seq, bool clamp);
    void keep(std::uint32_t id) { order_.push_back(id); }
    // In line and column order, then by phase and number; the lines of
    // `clamp` findings at most max(lines, 1).
    void finish(std::size_t lines);

private:
    struct Key {
        std::uint64_t line;
        std::uint32_t column;
        std::uint32_t place;  // phase in the top 2 bits, seq below; the top bit of `line`: clamp
    };
    std::vector<Key> keys_;              // by record
    std::vector<std::size_t> at_;        // record -> offset in bytes_
    std::vector<std::uint32_t> order_;   // the records kept, in order
    std::string bytes_;                  // kind, card, message, becomes
    std::vector<const std::string *> messages_;  // by number: the keys of message_ids_
    std::unordered_map<std::string, std::uint32_t> message_ids_;
};

struct Result {
    std::vector<Finding> findings;        // in line and column order (lint_deck)
    FindingStore stored;                  // lint_stream's, in that order (findings then empty)
    Cards cards;                          // what the import writes
    std::size_t lines = 0;                // lines of the deck
    std::map<std::string, std::size_t> counts;  // findings by kind
    // True when the import keeps the deck as written: every line one card
    // with its text, no card added (no findings).
    bool unchanged() const { return findings.empty() && stored.empty(); }
};

// The layout a deck's content says it has, from its first six lines: zun
// when line 1 begins "ZP1", lor when lines 2 to 6 begin with the title
// cards T 1 to T 5, dav when lines 2 to 5 begin T 1 to T 4 and line 6 no
// T 5 (letter case aside); nothing when it says none.  `why` gives the
// reason ("line 1 begins \"ZP1\"").  `deck` may be the head of a deck.
struct LayoutGuess {
    Layout layout = Layout::dav;
    std::string why;
};
std::optional<LayoutGuess> guess_layout(std::string_view deck);

// Predict the import of `input` and explain every change it makes; the
// result holds the predicted cards.
Result lint_deck(const Input &input);

// A deck read as a stream: its bytes in order, and from the start again
// after rewind() (the model reads the head of a deck before it runs and,
// for a zun deck or with reference cards, the deck once more).  A failed
// read ends the deck for the model; the caller says why.
class DeckSource {
public:
    virtual ~DeckSource() = default;
    // Up to `n` bytes into `to`; 0 at the end.
    virtual std::size_t read(char *to, std::size_t n) = 0;
    // Back to the first byte; false when that fails.
    virtual bool rewind() = 0;
};

// The cards of a real import of the deck, `count` of them, handed out in
// order by next() (320 characters, or fewer read as blank-padded).
struct ImportedCards {
    std::size_t count = 0;
    std::function<std::string_view()> next;
};

// lint_deck() of the deck `source` gives (input.deck is not read), with the
// prediction held against `imported`, when given, as lint_compare() holds
// it, card by card while the model runs.  The cards are counted, not held.
Result lint_stream(DeckSource &source, const Input &input, const ImportedCards *imported);

// Hold the prediction against `count` cards of a real import; `card(i)`
// gives card i as the library decodes it (320 characters, or fewer read as
// blank-padded).  Each card that differs, and a count that differs, adds an
// "unexplained" finding (the first few of them, then one that counts the
// rest).  Returns the number of cards that differ.
std::size_t lint_compare(Result &result, std::size_t count, const std::function<std::string_view(std::size_t)> &card);

// The trimmed view of a card: without its trailing characters outside
// 33..126, as every export sees it.
std::string_view trimmed(std::string_view card);

}  // namespace kal_lint
