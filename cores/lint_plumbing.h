// The model of the import behind `kal lint` (lint_core.h), shared by the
// files that hold it as the import is held: the plumbing of the converters
// (reading, writing, the standard cards, the reference step, the layout
// check, the alignment with the deck as written) here and in lint_core.cpp,
// one file per layout beside it (lint_dav.cpp, lint_lor.cpp, lint_zun.cpp),
// as src/import holds imp_plumbing.cpp, imp_dav.cpp, imp_lor.cpp and
// imp_zun.cpp.  The import's constant cards and widths come from
// kal/import_cards.h, which the import reads too.  Internal to the cores.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cores/lint_core.h"
#include "kal/import_cards.h"

namespace kal_lint::model {


// Buffer sizes and read widths of the converters.  A read of width w takes
// at most w - 1 characters of a line.
constexpr std::size_t kBuf = KAL_IMPORT_LINE_BUFFER;
constexpr int kLineWidth = KAL_IMPORT_LINE_WIDTH;
constexpr int kRefWidth = KAL_IMPORT_REFERENCE_WIDTH;
constexpr std::size_t kCard = 320;
constexpr std::size_t kMaxCardText = 339;  // the most the encoder looks at
constexpr std::size_t kMaxShownDifferences = 10;

// The import's own cards (kal/import_cards.h).
constexpr char kHeaderCard[] = KAL_IMPORT_HEADER_CARD;
constexpr const char *kContractorBlock[] = {KAL_IMPORT_CONTRACTOR_BLOCK};
constexpr char kDavT5Card[] = KAL_IMPORT_DAV_T5_CARD;
constexpr const char *kUnitAreaCards[] = {KAL_IMPORT_ZUN_UNIT_AREA_CARDS};

// A fixed-column field: `width` characters from source offset `source` to
// target offset `target`.
struct Field {
    std::size_t target, source, width;
};
constexpr Field kU01Map[] = {KAL_IMPORT_DAV_U01_MAP};
constexpr Field kT1Map[] = {KAL_IMPORT_ZUN_T1_MAP};
constexpr Field kT2FromLine1[] = {KAL_IMPORT_ZUN_T2_FROM_LINE1};
constexpr Field kT2FromLine2[] = {KAL_IMPORT_ZUN_T2_FROM_LINE2};
constexpr Field kT5Map[] = {KAL_IMPORT_ZUN_T5_MAP};

constexpr char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
constexpr char kind_of(const char *card) { return upper(card[0]); }
inline bool begins_ci(const char *card, const char *prefix) {
    for (; *prefix != '\0'; ++card, ++prefix)
        if (upper(*card) != upper(*prefix)) return false;
    return true;
}
inline bool graphic(unsigned char c) { return c >= 33 && c <= 126; }

// The deck with each CR that directly precedes an LF taken out, as the
// import reads a card file.  Only CRs at the ends of lines go, so line
// numbers and columns stay those of the file.
inline std::string fold_crlf(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        out += bytes[i];
    }
    return out;
}

// The card the import writes from a NUL-terminated buffer: up to the NUL,
// inner newlines as blanks, the last newline dropped, at most 320
// characters, each byte below 32 as that byte + 96 (as the codec gives it
// back), trailing blanks off.  `length` receives the characters encoded.
inline void card_text_to(const char *b, std::string &text, std::size_t *length = nullptr) {
    const std::size_t n = std::strlen(b);
    std::size_t m = n < kMaxCardText ? n : kMaxCardText;
    if (m == n && m > 0 && b[m - 1] == '\n') --m;
    if (m > kCard) m = kCard;
    text.assign(b, m);
    for (char &c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32) c = c == '\n' ? ' ' : static_cast<char>(u + 96);
    }
    if (length != nullptr) *length = m;
    const std::size_t last = text.find_last_not_of(' ');
    text.resize(last == std::string::npos ? 0 : last + 1);
}
inline std::string card_text(const char *b, std::size_t *length = nullptr) {
    std::string text;
    card_text_to(b, text, length);
    return text;
}

inline std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

inline std::string lines_text(std::size_t first, std::size_t last) {
    return first == last ? "line " + std::to_string(first)
                         : "lines " + std::to_string(first) + " to " + std::to_string(last);
}

// The name of a control character, for messages.
inline std::string control_name(unsigned char c) {
    switch (c) {
        case 9: return "a tab";
        case 11: return "a vertical tab";
        case 12: return "a form feed";
        case 13: return "a carriage return";
        case 26: return "a Ctrl-Z";
        case 27: return "an escape";
        default: break;
    }
    return "the control character " + std::to_string(c) + " (Ctrl-" + std::string(1, static_cast<char>(c + 64)) + ")";
}

// How a character shows in a message: quoted when it prints, else its code.
inline std::string shown_char(unsigned char c) {
    if (graphic(c) || c == ' ') return quoted(std::string(1, static_cast<char>(c)));
    return "byte " + std::to_string(c);
}

// ---- the deck as a stream ------------------------------------------------

// The deck's bytes as the import reads them, from a DeckSource: each CR
// that directly precedes an LF taken out (as fold_crlf does), through a
// window of a few pages that holds at least the next read and one byte
// after it.  Offsets are those of the folded deck.
class Reader {
public:
    explicit Reader(DeckSource &source) : src_(source), win_(kWindow), raw_(kChunk) {}

    // The bytes from the position on: at least `n` of them unless the deck
    // ends first.  Valid until the next call.
    std::string_view ahead(std::size_t n) {
        if (end_ - begin_ < n && !eof_) fill(n);
        return std::string_view(win_.data() + begin_, end_ - begin_);
    }
    void skip(std::size_t n) {
        begin_ += n;
        offset_ += n;
    }
    bool at_end() { return ahead(1).empty(); }
    std::size_t offset() const { return offset_; }
    // Back to the first byte (false when the source cannot go back).
    bool rewind() {
        begin_ = end_ = 0;
        offset_ = 0;
        eof_ = cr_ = false;
        return src_.rewind();
    }

private:
    static constexpr std::size_t kChunk = std::size_t(64) << 10;
    static constexpr std::size_t kWindow = 2 * kChunk + 2 * kBuf;

    void fill(std::size_t n) {
        std::memmove(win_.data(), win_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (end_ < n && !eof_) {
            const std::size_t got = src_.read(raw_.data(), std::min(kChunk, win_.size() - end_ - 1));
            if (got == 0) {
                eof_ = true;
                if (cr_) win_[end_++] = '\r';
                cr_ = false;
                break;
            }
            const char *from = raw_.data();
            std::size_t left = got;
            if (cr_) {
                cr_ = false;
                if (from[0] != '\n') win_[end_++] = '\r';
            }
            while (left > 0) {
                const void *cr = std::memchr(from, '\r', left);
                const std::size_t run = cr == nullptr ? left : static_cast<std::size_t>(static_cast<const char *>(cr) - from);
                std::memcpy(win_.data() + end_, from, run);
                end_ += run;
                from += run;
                left -= run;
                if (left == 0) break;
                // A CR: dropped before an LF, kept otherwise; the last byte
                // of a chunk waits for the next one.
                if (left == 1) {
                    cr_ = true;
                } else if (from[1] != '\n') {
                    win_[end_++] = '\r';
                }
                ++from;
                --left;
            }
        }
    }

    DeckSource &src_;
    std::vector<char> win_, raw_;
    std::size_t begin_ = 0, end_ = 0;  // the window's bytes
    std::size_t offset_ = 0;            // the offset of win_[begin_]
    bool eof_ = false, cr_ = false;     // the source ended; a CR waits
};

// A deck held in memory as a DeckSource.
class MemorySource : public DeckSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::size_t read(char *to, std::size_t n) override {
        const std::size_t k = std::min(n, bytes_.size() - at_);
        std::memcpy(to, bytes_.data() + at_, k);
        at_ += k;
        return k;
    }
    bool rewind() override {
        at_ = 0;
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// The longest text of a line that can be a card's: a line written longer
// (without its trailing blanks) is no card.
constexpr std::size_t kLineText = kCard + 2;

// One read of the source: bytes [begin, end) of the deck, from `column`
// (from 0) of `line`; `cut` when the line goes on after it; `ends_line`
// when it ends with the line's newline, `at_end` when the deck ends after it.
struct Piece {
    std::size_t begin = 0, end = 0, line = 0, column = 0;
    bool cut = false, ends_line = false, at_end = false;
};

// Reads the deck in pieces as the converters do and follows its lines: the
// line and column of the bytes of recent lines, each line's text as written
// when it ends, the count of lines at the end.
class LineScanner {
public:
    explicit LineScanner(Reader &reader) : rd_(reader) {}

    // The next read of `width` (at most width - 1 characters of the line,
    // through its newline); the bytes are copied to `to` (room for width).
    // Returns the number of bytes taken, 0 at the end of the deck.
    std::size_t next(int width, char *to, Piece &p) {
        const std::string_view w = rd_.ahead(static_cast<std::size_t>(width));
        const std::size_t avail = std::min(w.size(), static_cast<std::size_t>(width) - 1);
        const void *nl = std::memchr(w.data(), '\n', avail);
        const std::size_t take = nl != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nl) - w.data()) + 1 : avail;
        p = Piece();
        p.begin = rd_.offset();
        p.end = p.begin + take;
        p.line = line_;
        p.column = p.begin - line_start_;
        std::memcpy(to, w.data(), take);
        rd_.skip(take);
        if (take == 0) return 0;
        p.ends_line = to[take - 1] == '\n';
        p.at_end = rd_.at_end();
        p.cut = !p.ends_line && !p.at_end;
        // The line's text: its first kLineText bytes and whether any but
        // blanks follow them.
        const std::size_t body = take - (p.ends_line ? 1 : 0);
        const std::size_t keep = std::min(body, kLineText + 1 > text_.size() ? kLineText + 1 - text_.size() : 0);
        text_.append(to, keep);
        for (std::size_t i = keep; i < body && !long_; ++i) long_ = to[i] != ' ';
        if (p.ends_line || p.at_end) end_line(p.ends_line);
        return take;
    }

    // The line the next byte is on; the lines the deck has (at its end).
    std::size_t line() const { return line_; }
    std::size_t lines() const { return line_ - 1 + (line_start_ < rd_.offset() ? 1 : 0); }

    // The offset where the line `back` lines before the current one starts
    // (the first line's, for a line before it).
    std::size_t start_before(std::size_t back) const {
        const std::size_t k = std::min({back, starts_ - 1, kRing - 1});
        return ring_[(starts_ - 1 - k) % kRing].offset;
    }

    // Line (from 1) and column (from 1) of offset o of a recent line.
    std::pair<std::size_t, std::size_t> where(std::size_t o) const {
        for (std::size_t k = 0; k < kRing && k < starts_; ++k) {
            const Start &s = ring_[(starts_ - 1 - k) % kRing];
            if (s.offset <= o) return {s.line, o - s.offset + 1};
        }
        return {1, o + 1};
    }

    // The line that ended with the last read, if one did: its number, its
    // text as written (without its newline and trailing blanks) and whether
    // that text is longer than a card; its first bytes as read and whether a
    // newline ended it.
    struct Ended {
        bool any = false;
        std::size_t line = 0;
        std::string_view text;
        bool too_long = false;
        std::string_view head;
        bool newline = false;
    };
    const Ended &ended() const { return ended_; }
    void clear_ended() { ended_.any = false; }

private:
    static constexpr std::size_t kRing = 64;
    struct Start {
        std::size_t offset, line;
    };

    void end_line(bool newline) {
        done_.swap(text_);
        text_.clear();
        ended_.any = true;
        ended_.line = line_;
        ended_.head = done_;
        ended_.newline = newline;
        std::size_t n = done_.size();
        while (n > 0 && done_[n - 1] == ' ') --n;
        ended_.too_long = long_ || n > kLineText;
        ended_.text = std::string_view(done_).substr(0, n);
        long_ = false;
        if (newline) {
            ++line_;
            line_start_ = rd_.offset();
            ring_[starts_++ % kRing] = {line_start_, line_};
        }
    }

    Reader &rd_;
    std::size_t line_ = 1, line_start_ = 0;
    Start ring_[kRing] = {{0, 1}};
    std::size_t starts_ = 1;
    std::string text_, done_;
    bool long_ = false;
    Ended ended_;
};

// A line buffer of a converter and, for each of its bytes, the deck offset
// it came from (-1: made by the import).
struct Buf {
    char b[kBuf] = {};
    long long org[kBuf] = {};
    std::size_t org_hi = kBuf;  // org[i] is -1 from here on
    long long nul = -1;  // the first NUL byte of its piece, or -1
    Piece piece;
    bool got = false;  // the last read gave a line
    // The text of the line as written, when the piece is the whole line.
    std::string whole_text;
    bool whole_too_long = false;
};

// A card made outside a line buffer (title cards) with its origins.
struct Made {
    char b[kBuf] = {};
    long long org[kBuf] = {};
};

// ---- holding the prediction against the deck as written -----------------

// A finding with its place in the output: findings are given in line and
// column order, and among those of one place, the model's in the order it
// made them (phase 0), then those of the alignment (1), then those of the
// comparison with the import (2).
struct Entry {
    Finding f;
    int phase = 0;
    std::size_t seq = 0;
    bool clamp = false;  // its line is at most the deck's last (at least 1)
};

// A 64-bit digest of a text, with the top bit clear; kLongText for a line
// longer than any card.
inline std::uint64_t digest(std::string_view text) {
    std::uint64_t h = 0x243f6a8885a308d3ULL ^ (text.size() * 0x9e3779b97f4a7c15ULL);
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, text.data() + i, text.size() - i);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
    return h >> 1;
}
constexpr std::uint64_t kLongText = ~0ULL;

// Where a finding belongs when the prediction is aligned with the deck: the
// card it is about, else the line; `always` for one about the whole deck.
struct Attach {
    long long c0 = -1, c1 = -1;  // the cards [c0, c1) it is about
    std::size_t l0 = 0, l1 = 0;  // the lines [l0, l1] it is about; 0 for none
    bool always = false;
    long long card() const { return c0; }
};

// The alignment of the prediction with the deck as written, as the model
// runs.  A card that is one whole line of the deck with that line's text is
// an anchor; between two anchors lies a stretch of lines and cards that the
// import changed.  A stretch that comes out as written after all (the same
// number of lines and cards, each line its card) drops its findings; one
// that changed keeps them, and gets an "unexplained" finding when some line
// or card of it is named by none.
//
// The model hands over each line as it ends, each card as it writes it and
// each finding as it makes it; the findings about a card come right after
// the card, before the next read, and settle() at each read takes what came
// since the last.  A stretch is held only while open: for each of its lines
// a byte, and its lines and cards not yet paired with each other (the
// texts, or beyond a few MiB their digests).
class Aligner {
public:
    explicit Aligner(FindingStore &store) : store_(store) {}

    // A line that ended, with its text as written.
    void line(std::size_t number, std::string_view text, bool too_long) {
        if (recent_count_ == recent_.size()) {
            // Full: the ring doubles, its lines in order from the start.
            std::vector<RecentLine> bigger(std::max<std::size_t>(8, 2 * recent_.size()));
            for (std::size_t i = 0; i < recent_count_; ++i) bigger[i] = std::move(recent(i));
            recent_ = std::move(bigger);
            recent_first_ = 0;
        }
        RecentLine &r = recent_[(recent_first_ + recent_count_++) % recent_.size()];
        r.number = number;
        r.text.assign(too_long ? std::string_view() : text);
        r.too_long = too_long;
    }

    // A card the model wrote: `text` without trailing blanks; `anchor` when
    // it is line `line_of_text` as written.
    void card(std::size_t index, std::string_view text, std::size_t line, std::size_t source_line, bool anchor,
              std::size_t anchor_line) {
        // An anchor's text is not needed.
        const std::size_t at = batch_text_.size();
        if (!anchor) batch_text_.append(text);
        batch_.push_back({index, at, anchor ? 0 : text.size(), line, source_line, anchor ? anchor_line : 0, false});
    }

    // A finding of the model.
    void finding(const Entry &entry, const Attach &a) {
        const std::uint32_t e = store_.record(entry.f, entry.phase, entry.seq, entry.clamp);
        if (a.always) {
            store_.keep(e);
            return;
        }
        for (std::size_t l = a.l0; l != 0 && l <= a.l1; ++l) flag(l) |= kNamed;
        if (a.c1 > a.c0) {
            // The batch holds cards of consecutive indices.
            if (!batch_.empty()) {
                const auto first = static_cast<long long>(batch_.front().index);
                const long long last = first + static_cast<long long>(batch_.size());
                for (long long c = std::max(a.c0, first); c < std::min(a.c1, last); ++c)
                    batch_[static_cast<std::size_t>(c - first)].named = true;
            }
            card_findings_.push_back({static_cast<std::size_t>(a.c0), e});
        } else if (a.l0 < next_line_) {
            // Its line is in the open stretch already.
            s_.pending.push_back(e);
        } else {
            line_findings_.push_back({a.l0, e});
        }
    }

    // Take the cards and lines since the last settle; `reader_line` is the
    // line the next read begins on.  A line is held back until the read
    // after the next, since the card read from it may follow the next read
    // (a Q card written after the card that follows it is read).
    void settle(std::size_t reader_line) {
        if (card_findings_.size() > 1)
            std::stable_sort(card_findings_.begin(), card_findings_.end(),
                             [](const auto &x, const auto &y) { return x.first < y.first; });
        std::size_t f = 0;
        for (BatchCard &bc : batch_) {
            if (bc.anchor_line != 0) {
                commit_lines_before(bc.anchor_line);
                // The anchor's own line and findings go with it.
                if (recent_count_ > 0 && recent(0).number == bc.anchor_line) pop_recent();
                drop_line_findings(bc.anchor_line);
                while (f < card_findings_.size() && card_findings_[f].first <= bc.index) ++f;
                close(bc.anchor_line, bc.index);
                next_line_ = bc.anchor_line + 1;
                continue;
            }
            while (f < card_findings_.size() && card_findings_[f].first <= bc.index)
                s_.pending.push_back(card_findings_[f++].second);
            add_card(bc);
        }
        // Findings about cards of an earlier batch (none are made so) stay
        // with the open stretch.
        for (; f < card_findings_.size(); ++f) s_.pending.push_back(card_findings_[f].second);
        card_findings_.clear();
        batch_.clear();
        batch_text_.clear();
        commit_lines_before(reader_line > 0 ? reader_line - 1 : 0);
    }

    // The model wrote its last card.
    void no_more_cards() { no_more_cards_ = true; }

    // The end of the deck: `lines` lines, `cards` cards.
    void finish(std::size_t lines, std::size_t cards) {
        settle(lines + 2);
        commit_lines_before(lines + 2);
        for (auto &[l, e] : line_findings_) s_.pending.push_back(e);
        line_findings_.clear();
        close(lines + 1, cards);
    }

private:
    static constexpr std::uint8_t kNamed = 1, kByCard = 2;
    static constexpr std::size_t kHeldText = std::size_t(4) << 20;

    struct RecentLine {
        std::size_t number;
        std::string text;
        bool too_long;
    };
    struct BatchCard {
        std::size_t index;
        std::size_t text_at, text_size;  // in batch_text_
        std::size_t line, source_line, anchor_line;
        bool named;
    };
    RecentLine &recent(std::size_t i) { return recent_[(recent_first_ + i) % recent_.size()]; }
    void pop_recent() {
        recent_first_ = (recent_first_ + 1) % recent_.size();
        --recent_count_;
    }
    // A line or card of a stretch not yet paired with its card or line:
    // its digest and, while they take less than kHeldText, its text (in
    // Stretch::texts, one after the other).
    struct Unpaired {
        std::uint64_t digest;
        std::uint32_t length;
        bool has_text;
    };
    struct Stretch {
        std::size_t l0 = 1, c0 = 0;  // its first line and card
        std::size_t lines = 0, cards = 0;
        bool as_written = true;      // no pair differs yet
        std::deque<Unpaired> unpaired;
        bool unpaired_lines = false;  // what `unpaired` holds
        std::string texts;            // the texts of `unpaired`, from texts_at
        std::size_t texts_at = 0;
        std::deque<std::uint8_t> flags;  // one a line from l0
        std::vector<std::uint32_t> pending;  // its findings (records of the store)
        bool card_unexplained = false;   // the first card named by no finding
        std::size_t first_card = 0, first_card_line = 0;
        std::string first_card_text;
    };

    std::uint8_t &flag(std::size_t l) {
        if (l < s_.l0) return scratch_ = 0;  // a line of a stretch closed
        const std::size_t i = l - s_.l0;
        if (i >= s_.flags.size()) s_.flags.resize(i + 1, 0);
        return s_.flags[i];
    }

    void pair(bool is_line, std::uint64_t d, std::string_view text) {
        Stretch &s = s_;
        if (!s.as_written) return;
        if (!s.unpaired.empty() && s.unpaired_lines != is_line) {
            const Unpaired u = s.unpaired.front();
            s.unpaired.pop_front();
            bool same = u.digest == d;
            if (u.has_text) {
                same = same && std::string_view(s.texts).substr(s.texts_at, u.length) == text;
                s.texts_at += u.length;
                if (s.texts_at == s.texts.size()) {
                    s.texts.clear();
                    s.texts_at = 0;
                } else if (s.texts_at > (std::size_t(64) << 10) && 2 * s.texts_at > s.texts.size()) {
                    s.texts.erase(0, s.texts_at);
                    s.texts_at = 0;
                }
            }
            if (!same) drop_unpaired();
            return;
        }
        // A line with no card left to pair it with, once the model wrote its
        // last card, leaves the stretch changed.
        if (is_line && no_more_cards_) {
            drop_unpaired();
            return;
        }
        s.unpaired_lines = is_line;
        const bool keep = s.texts.size() - s.texts_at < kHeldText;
        if (keep) s.texts.append(text);
        s.unpaired.push_back({d, static_cast<std::uint32_t>(text.size()), keep});
    }
    void drop_unpaired() {
        s_.as_written = false;
        s_.unpaired.clear();
        s_.texts.clear();
        s_.texts_at = 0;
    }

    void commit_lines_before(std::size_t l) {
        while (recent_count_ > 0 && recent(0).number < l) {
            RecentLine &r = recent(0);
            if (r.number >= s_.l0) {
                flag(r.number);
                ++s_.lines;
                pair(true, r.too_long ? kLongText : digest(r.text), r.text);
            }
            next_line_ = r.number + 1;
            route_line_findings(r.number);
            pop_recent();
        }
    }
    void route_line_findings(std::size_t l) {
        if (line_findings_.empty()) return;
        std::size_t out = 0;
        for (std::size_t i = 0; i < line_findings_.size(); ++i) {
            if (line_findings_[i].first <= l) {
                s_.pending.push_back(line_findings_[i].second);
            } else {
                if (out != i) line_findings_[out] = std::move(line_findings_[i]);
                ++out;
            }
        }
        line_findings_.resize(out);
    }
    void drop_line_findings(std::size_t l) {
        std::erase_if(line_findings_, [l](const auto &x) { return x.first == l; });
    }

    void add_card(const BatchCard &bc) {
        Stretch &s = s_;
        const std::string_view text = std::string_view(batch_text_).substr(bc.text_at, bc.text_size);
        const bool from_here = bc.source_line != 0 && bc.source_line >= s.l0;
        const bool explained = bc.named || (from_here && (flag(bc.source_line) & kNamed) != 0);
        if (bc.named && from_here) flag(bc.source_line) |= kByCard;
        if (!explained && !s.card_unexplained) {
            s.card_unexplained = true;
            s.first_card = bc.index;
            s.first_card_line = bc.line;
            s.first_card_text = std::string(trimmed(text));
        }
        ++s.cards;
        const std::string_view t = trimmed(text);
        pair(false, digest(t), t);
    }

    // The stretch ends before line l1 and card c1.
    void close(std::size_t l1, std::size_t c1) {
        Stretch &s = s_;
        const bool empty = l1 == s.l0 && c1 == s.c0;  // two anchors in a row
        if (!empty) close_changed(l1, c1);
        ++stretches_;
        // The flags of the lines after the anchor move to the next stretch.
        const std::size_t drop = std::min(s.flags.size(), l1 + 1 - s.l0);
        s.flags.erase(s.flags.begin(), s.flags.begin() + static_cast<std::ptrdiff_t>(drop));
        s.l0 = l1 + 1;
        s.c0 = c1 + 1;
        if (empty && s.pending.empty()) return;
        s.lines = s.cards = 0;
        s.as_written = true;
        s.unpaired.clear();
        s.unpaired_lines = false;
        s.texts.clear();
        s.texts_at = 0;
        s.pending.clear();
        s.card_unexplained = false;
        s.first_card = s.first_card_line = 0;
        s.first_card_text.clear();
    }
    void close_changed(std::size_t l1, std::size_t c1) {
        Stretch &s = s_;
        const bool as_written = s.as_written && s.unpaired.empty() && l1 - s.l0 == c1 - s.c0;
        if (as_written) return;
        for (const std::uint32_t e : s.pending) store_.keep(e);
        std::size_t first_line = 0;
        for (std::size_t l = s.l0; l < l1 && first_line == 0; ++l) {
            const std::size_t i = l - s.l0;
            if (i >= s.flags.size() || s.flags[i] == 0) first_line = l;
        }
        if (!s.card_unexplained && first_line == 0) return;
        Entry e;
        e.phase = 1;
        e.seq = stretches_;
        e.f.kind = kind::unexplained;
        e.f.column = 1;
        if (s.card_unexplained) {
            e.f.line = s.first_card_line;
            e.clamp = true;
            e.f.message = "the import writes card " + std::to_string(s.first_card + 1) + " in a way the lint cannot name";
            e.f.becomes = s.first_card_text;
            e.f.card = s.first_card + 1;
        } else {
            e.f.line = first_line;
            e.f.message = "the import changes line " + std::to_string(first_line) + " in a way the lint cannot name";
        }
        store_.keep(store_.record(e.f, e.phase, e.seq, e.clamp));
    }

    Stretch s_;
    std::vector<RecentLine> recent_;    // lines ended, not yet in a stretch: a ring
    std::size_t recent_first_ = 0, recent_count_ = 0;
    std::vector<BatchCard> batch_;      // cards since the last settle
    std::string batch_text_;            // their texts
    FindingStore &store_;
    std::uint8_t scratch_ = 0;  // flag() of a line no stretch holds any more
    std::vector<std::pair<std::size_t, std::uint32_t>> card_findings_;  // by their first card
    std::vector<std::pair<std::size_t, std::uint32_t>> line_findings_;  // by their line, not yet in a stretch
    std::size_t next_line_ = 1;         // the first line not yet in a stretch
    std::size_t stretches_ = 0;
    bool no_more_cards_ = false;
};

// ---- the model ----------------------------------------------------------

// Compares each card the model writes with the card a real import wrote
// (lint_compare); "unexplained" findings for those that differ.
struct Comparer {
    std::size_t differ = 0;
    std::vector<Entry> found;

    void card(std::size_t index, std::string_view mine, std::size_t line, std::string_view real) {
        static constexpr char kBlanks[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        bool equal = real.size() >= mine.size() && real.substr(0, mine.size()) == mine;
        for (std::size_t j = mine.size(); equal && j < real.size(); j += sizeof kBlanks)
            equal = std::memcmp(real.data() + j, kBlanks, std::min(sizeof kBlanks, real.size() - j)) == 0;
        if (equal) return;
        if (++differ > kMaxShownDifferences) return;
        const std::string_view shown = trimmed(real);
        Entry e;
        e.clamp = true;
        add(e, line, index, "the import writes card " + std::to_string(index + 1) + " as " + quoted(shown) +
                                 " where the lint predicted " + quoted(trimmed(mine)),
            std::string(shown));
    }
    // The end: the count of cards differing beyond those shown, a count of
    // cards that differs.  Returns the number of differences.
    std::size_t finish(std::size_t lines, std::size_t predicted, std::size_t count) {
        if (differ > kMaxShownDifferences) {
            Entry e;
            add(e, lines, 0, std::to_string(differ - kMaxShownDifferences) + " more cards differ from the prediction",
                std::nullopt);
            found.back().f.card = 0;
        }
        if (count != predicted) {
            Entry e;
            add(e, lines, 0,
                "the import writes " + std::to_string(count) + " cards where the lint predicted " + std::to_string(predicted),
                std::nullopt);
            found.back().f.card = 0;
        }
        return differ + (count != predicted ? 1 : 0);
    }

private:
    void add(Entry &e, std::size_t line, std::size_t index, std::string message, std::optional<std::string> becomes) {
        e.phase = 2;
        e.seq = found.size();
        e.f.line = line;
        e.f.column = 1;
        e.f.kind = kind::unexplained;
        e.f.message = std::move(message);
        e.f.becomes = std::move(becomes);
        e.f.card = index + 1;
        found.push_back(std::move(e));
    }
};

// The findings in their order, with the kinds counted.
inline void order_findings(Result &res, std::vector<Entry> &entries) {
    const std::size_t last = std::max<std::size_t>(res.lines, 1);
    for (Entry &e : entries)
        if (e.clamp) e.f.line = std::min(e.f.line, last);
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.f.line != b.f.line) return a.f.line < b.f.line;
        if (a.f.column != b.f.column) return a.f.column < b.f.column;
        if (a.phase != b.phase) return a.phase < b.phase;
        return a.seq < b.seq;
    });
    res.findings.clear();
    res.findings.reserve(entries.size());
    res.counts.clear();
    for (Entry &e : entries) {
        ++res.counts[e.f.kind];
        res.findings.push_back(std::move(e.f));
    }
}

struct Model {
    const Input &in;
    Reader rd;
    LineScanner scan;
    Result &res;
    const ImportedCards *imported;
    Aligner align;
    Comparer compare;
    std::size_t seq = 2;  // the order of the model's findings (0 and 1: the layout's)
    std::unordered_set<long long> reported;  // deck offsets a character finding named
    std::size_t reported_limit = 4096;        // ... pruned to the last lines past this many
    std::string last_card;  // the text of the card written last
    std::size_t cards = 0;  // the cards written
    bool ended = false;     // the last read found the end of the deck
    std::string head;       // the first bytes of the first six lines, for the layout

    // The reference card file's pieces that the import writes.
    struct RefCard {
        std::string text;  // as the import writes it
        std::size_t line;  // of M_X.IND
        std::size_t held;  // a deck line with this text, 0 for none
    };
    std::vector<RefCard> ref_x2, ref_x3;
    char marker = 'M';  // the zun marker kind (marker_kind)

    Model(const Input &input, DeckSource &source, Result &result, const ImportedCards *cards_of_import)
        : in(input), rd(source), scan(rd), res(result), imported(cards_of_import), align(result.stored) {}

    // The deck's lines, known at its end.
    std::size_t lines() const { return scan.lines(); }

    std::pair<std::size_t, std::size_t> where(long long o) const { return scan.where(static_cast<std::size_t>(o)); }

    void add(const Attach &a, std::size_t l, std::size_t column, const char *kind, std::string message,
             std::optional<std::string> becomes = std::nullopt, long long card = -1) {
        Entry e;
        e.f.line = l;
        e.f.column = column;
        e.f.kind = kind;
        e.f.message = std::move(message);
        e.f.becomes = std::move(becomes);
        e.f.card = card >= 0 ? static_cast<std::size_t>(card) + 1 : 0;
        e.seq = seq++;
        align.finding(e, a);
    }

    // ---- reading ----------------------------------------------------------

    // A line that ended: to the alignment, and the first six to the layout.
    void line_ended() {
        const LineScanner::Ended &e = scan.ended();
        if (!e.any) return;
        align.line(e.line, e.text, e.too_long);
        if (e.line <= 6) {
            head.append(e.head.substr(0, 8));
            if (e.newline) head += '\n';
        }
        scan.clear_ended();
    }

    // imp_read_line: the next line over a prefill of `width` blanks.
    int read(Buf &buf, int width) {
        align.settle(scan.line());
        // The bytes named are those of the last few lines: older ones go.
        if (reported.size() > reported_limit) {
            const auto oldest = static_cast<long long>(scan.start_before(8));
            std::erase_if(reported, [oldest](long long o) { return o < oldest; });
            reported_limit = std::max<std::size_t>(4096, 2 * reported.size());
        }
        std::memset(buf.b, ' ', static_cast<std::size_t>(width));
        buf.b[width] = '\0';
        buf.nul = -1;
        Piece &p = buf.piece;
        const std::size_t take = scan.next(width, buf.b, p);
        if (buf.org_hi > take) std::fill(buf.org + take, buf.org + buf.org_hi, -1LL);
        buf.org_hi = take;
        if (take == 0) {
            // scan.next copied nothing; the prefill stands.
            buf.b[0] = ' ';
            buf.got = false;
            ended = true;
            return -1;
        }
        buf.b[take] = '\0';
        for (std::size_t i = 0; i < take; ++i) buf.org[i] = static_cast<long long>(p.begin + i);
        const void *z = std::memchr(buf.b, '\0', take);
        if (z != nullptr) buf.nul = static_cast<long long>(p.begin + static_cast<std::size_t>(static_cast<const char *>(z) - buf.b));
        buf.got = true;
        const LineScanner::Ended &e = scan.ended();
        const bool whole = p.column == 0 && (p.ends_line || p.at_end);
        if (whole) {
            buf.whole_text.assign(e.text);
            buf.whole_too_long = e.too_long;
        }
        line_ended();
        if (p.at_end) ended = true;
        if (p.cut) note_split(p, width, rd.ahead(1)[0]);
        return 0;
    }

    // The rest of the deck, after the model wrote its last card: its lines
    // counted and held against the cards.
    void drain() {
        align.no_more_cards();
        char b[kBuf];
        Piece p;
        while (scan.next(kLineWidth, b, p) != 0) {
            line_ended();
            align.settle(scan.line());
        }
        ended = true;
    }

    void note_split(const Piece &p, int width, char next) {
        const auto [l, column] = where(static_cast<long long>(p.end));
        std::string message;
        if (next == '\n') {
            message = "the line has " + std::to_string(width - 1) +
                      " characters and the import reads at most that many at a time: the newline after them "
                      "is read as an empty line of its own";
        } else if (width == kRefWidth) {
            message = "the reference step reads at most 126 characters at a time: the import cuts the line after "
                      "column " + std::to_string(column - 1) + " and reads the rest as a line of its own";
        } else {
            message = "a card holds at most 318 characters of a line: the import cuts the line after column " +
                      std::to_string(column - 1) + " and reads the rest as a line of its own";
        }
        Attach a;
        a.l0 = a.l1 = l;
        add(a, l, column, kind::split, std::move(message));
    }

    // The line a card made by the import goes before: the one `buf` holds,
    // or the line the reader stands on.
    std::size_t line_of(const Buf &buf) const { return buf.got ? buf.piece.line : lines() + 1; }
    std::size_t reader_line() const { return ended ? lines() + 1 : scan.line(); }

    // ---- writing ----------------------------------------------------------

    // imp_put_line of a buffer: record the card and the findings about the
    // characters it carries from the deck.
    std::size_t put(const char *b, const long long *org, std::size_t at_line, std::size_t whole, const Buf *from) {
        std::size_t m = 0;
        std::string &text = last_card;
        card_text_to(b, text, &m);
        const std::size_t index = cards++;
        const std::size_t source_line = from != nullptr && from->got ? from->piece.line : 0;
        res.cards.add(text, at_line, whole, source_line);
        if (imported != nullptr && index < imported->count) compare.card(index, text, at_line, imported->next());
        const bool anchor = whole != 0 && from != nullptr && !from->whole_too_long && from->whole_text == trimmed(text);
        align.card(index, text, at_line, source_line, anchor, whole);
        if (org == nullptr) return index;
        // Printable characters alone, no NUL: nothing to say.
        if (from == nullptr || from->nul < 0) {
            bool plain = true;
            for (std::size_t j = 0; j < m; ++j) {
                const auto c = static_cast<unsigned char>(b[j]);
                plain &= c >= 32 && c < 127;
            }
            if (plain) return index;
        }
        Attach a;
        a.c0 = static_cast<long long>(index);
        a.c1 = a.c0 + 1;
        const std::size_t end = trimmed(last_card).size();
        std::string lost;
        long long first_lost = -1;
        bool reaches_past_nul = false;
        for (std::size_t j = 0; j < m; ++j) {
            const long long o = org[j];
            if (o < 0) continue;
            if (from != nullptr && from->nul >= 0 && o > from->nul) reaches_past_nul = true;
            const auto c = static_cast<unsigned char>(b[j]);
            if (c == '\n') continue;
            if (j >= end) {
                if (c != ' ') {
                    if (first_lost < 0) first_lost = o;
                    lost += (lost.empty() ? "" : ", ") + std::to_string(c) + (c < 32 ? " (stored as 127)" : "");
                }
                continue;
            }
            if (c >= 32 || !reported.insert(o).second) continue;
            const auto [l, column] = where(o);
            const auto stored = static_cast<unsigned char>(c + 96);
            add(a, l, column, kind::control, control_name(c) + " is stored as " + shown_char(stored),
                std::string(1, static_cast<char>(stored)), a.card());
        }
        if (first_lost >= 0 && reported.insert(first_lost).second) {
            const auto [l, column] = where(first_lost);
            add(a, l, column, kind::dropped_at_end,
                "characters outside 33..126 at the end of a card do not survive: byte" +
                    std::string(lost.find(',') != std::string::npos ? "s " : " ") + lost + " dropped",
                std::string(), a.card());
        }
        if (from != nullptr && from->got && from->nul >= 0 && !reaches_past_nul) {
            const auto [l, column] = where(from->nul);
            std::size_t rest = from->piece.end - static_cast<std::size_t>(from->nul) - 1;
            if (rest > 0 && from->piece.ends_line) --rest;
            add(a, l, column, kind::nul,
                rest == 0 ? std::string("a NUL byte ends the card: the byte itself is dropped")
                          : "a NUL byte ends the card early: the " + std::to_string(rest) +
                                " character" + (rest == 1 ? "" : "s") + " after it on the line are lost",
                std::string(), a.card());
        }
        return index;
    }

    std::size_t put_buf(const Buf &buf) {
        const Piece &p = buf.piece;
        const bool whole =
            buf.got && p.column == 0 && (p.at_end || p.ends_line);
        return put(buf.b, buf.org, line_of(buf), whole ? p.line : 0, &buf);
    }

    std::size_t put_constant(const char *text, std::size_t at_line) {
        char b[kBuf];
        std::strncpy(b, text, sizeof b - 1);
        b[sizeof b - 1] = '\0';
        return put(b, nullptr, at_line, 0, nullptr);
    }

    std::size_t put_made(const Made &made, std::size_t at_line) { return put(made.b, made.org, at_line, 0, nullptr); }

    // ---- the converters' operations on buffers ----------------------------

    static void pad(char *b, long long *org, std::size_t width) {
        const std::size_t n = std::strlen(b);
        if (n >= width - 1) return;
        std::memset(b + n, ' ', width - 1 - n);
        std::fill(org + n, org + width, -1LL);
        b[width - 1] = '\0';
    }
    static void put_at(char *b, long long *org, std::size_t at, const char *text, std::size_t n) {
        std::memcpy(b + at, text, n);
        std::fill(org + at, org + at + n, -1LL);
    }
    static void copy_fields(char *dst, long long *dorg, const char *src, const long long *sorg, std::size_t len,
                            const Field *map, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const Field &f = map[i];
            if (len <= f.source) continue;
            const std::size_t n = std::min(len - f.source, f.width);
            std::memcpy(dst + f.target, src + f.source, n);
            std::copy(sorg + f.source, sorg + f.source + n, dorg + f.target);
        }
    }
    template <std::size_t N>
    static void copy_fields(Made &m, const Buf &src, const Field (&map)[N]) {
        copy_fields(m.b, m.org, src.b, src.org, std::strlen(src.b), map, N);
    }
    static void blank_title(Made &m, const char *name) {
        std::memset(m.b, ' ', 80);
        m.b[80] = '\n';
        m.b[81] = '\0';
        std::fill(m.org, m.org + kBuf, -1LL);
        std::memcpy(m.b, name, std::strlen(name));
    }

    // ---- the standard cards -----------------------------------------------

    void contractor_block(std::size_t at_line) {
        const std::size_t first = cards;
        for (const char *card : kContractorBlock) put_constant(card, at_line);
        Attach a;
        a.c0 = static_cast<long long>(first);
        a.c1 = static_cast<long long>(cards);
        add(a, at_line, 1, kind::inserted,
            "the import inserts its contractor block here, after the G cards: 6 cards from \"CD1 01  PRIME "
            "CONTRACTOR\" to \"CS INSTL 1 ...\"",
            std::nullopt, a.card());
    }

    void header_card(const Buf &line1) {
        const std::size_t c = put_constant(kHeaderCard, 1);
        Attach a;
        a.c0 = static_cast<long long>(c);
        a.c1 = a.c0 + 1;
        const std::string card = last_card;
        if (line1.got) {
            a.l0 = a.l1 = 1;
            add(a, 1, 1, kind::rewritten, "the import replaces line 1 by the project header card", card, a.card());
        } else {
            add(a, 1, 1, kind::inserted, "the deck is empty: the import writes the project header card", card, a.card());
        }
    }

    // The cards stop at `buf`: the rest of the deck is read only for its lines.
    void note_part(const Buf &buf, const char *why) {
        drain();
        Attach a;
        a.l0 = buf.piece.line;
        a.l1 = lines();
        add(a, buf.piece.line, buf.piece.column + 1, kind::part,
            std::string(why) + ": the import leaves out " + lines_text(buf.piece.line, lines()) +
                " (--part all imports them)",
            std::string());
    }

    void note_dropped(const Buf &buf, const std::string &why) {
        Attach a;
        a.l0 = a.l1 = buf.piece.line;
        add(a, buf.piece.line, buf.piece.column + 1, kind::dropped, why, std::string());
    }

    // imp_put_reference_cards.
    void reference_cards() {
        if (!in.reference) return;
        Buf line;
        read(line, kRefWidth);
        const auto leading = [](const char *b) {
            const char k = kind_of(b);
            return k == 'R' || k == 'A' || (k == 'X' && (b[1] == '1' || b[1] == '2'));
        };
        while (leading(line.b)) {
            put_buf(line);
            read(line, kRefWidth);
        }
        put_references(ref_x2, line_of(line));
        while (kind_of(line.b) == 'X' && line.b[1] == '3') {
            put_buf(line);
            read(line, kRefWidth);
        }
        put_references(ref_x3, line_of(line));
        const std::size_t c = put_buf(line);
        if (!line.got) {
            Attach a;
            a.c0 = static_cast<long long>(c);
        a.c1 = a.c0 + 1;
            add(a, lines() + 1, 1, kind::inserted,
                "the deck ends within the reference cards: the import writes a blank card after them", std::string(),
                a.card());
        }
    }

    void put_references(const std::vector<RefCard> &cards, std::size_t at_line) {
        for (const RefCard &ref : cards) {
            char b[kBuf];
            std::memcpy(b, ref.text.c_str(), ref.text.size() + 1);
            const std::size_t c = put(b, nullptr, at_line, 0, nullptr);
            Attach a;
            a.c0 = static_cast<long long>(c);
        a.c1 = a.c0 + 1;
            const std::string from = "the reference card of line " + std::to_string(ref.line) + " of M_X.IND";
            std::string card(trimmed(last_card));
            if (ref.held != 0) {
                add(a, at_line, 1, kind::reference_again,
                    "the import adds " + from + " again: the deck already holds it at line " + std::to_string(ref.held),
                    std::move(card), a.card());
            } else {
                add(a, at_line, 1, kind::reference, "the import adds " + from, std::move(card), a.card());
            }
        }
    }

    // The reference file's X2 and X3 pieces, read as the import reads them,
    // and the deck lines that already hold each.
    void load_reference() {
        if (!in.reference) return;
        const std::string ref = in.reference->find('\r') != std::string_view::npos ? fold_crlf(*in.reference)
                                                                                     : std::string(*in.reference);
        std::size_t at = 0, ref_line = 1;
        while (at < ref.size()) {
            const std::size_t avail = std::min(ref.size() - at, static_cast<std::size_t>(kRefWidth) - 1);
            const void *nl = std::memchr(ref.data() + at, '\n', avail);
            const std::size_t take =
                nl != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nl) - (ref.data() + at)) + 1 : avail;
            const std::string piece = ref.substr(at, take);
            if (begins_ci(piece.c_str(), "X2")) ref_x2.push_back({piece, ref_line, 0});
            if (begins_ci(piece.c_str(), "X3")) ref_x3.push_back({piece, ref_line, 0});
            at += take;
            if (piece.back() == '\n') ++ref_line;
        }
    }

    // What the model must know of the deck before it reads it as the import
    // does: the first piece of kind Q or G (marker_kind, zun) and the deck
    // lines that hold a reference card (load_reference), found in one read
    // of the deck, which then starts again.
    void first_pass() {
        const bool want_marker = in.layout == Layout::zun && in.part != Part::area;
        std::unordered_map<std::string, std::size_t> held;
        for (auto *list : {&ref_x2, &ref_x3})
            for (RefCard &r : *list) held.emplace(std::string(trimmed(card_text(r.text.c_str()))), 0);
        if (!want_marker && held.empty()) return;
        {
            LineScanner pass(rd);
            char b[kBuf];
            Piece p;
            bool marker_found = !want_marker;
            std::size_t unfound = held.size();
            while ((!marker_found || unfound > 0) && pass.next(kLineWidth, b, p) != 0) {
                if (!marker_found) {
                    const char k = upper(b[0]);
                    if (k == 'Q' || k == 'G') {
                        marker = k == 'Q' ? 'M' : 'G';
                        marker_found = true;
                    }
                }
                const LineScanner::Ended &e = pass.ended();
                if (e.any && unfound > 0 && !e.head.empty() && upper(e.head[0]) == 'X' && !e.too_long) {
                    const auto it = held.find(std::string(e.text));
                    if (it != held.end() && it->second == 0) {
                        it->second = e.line;
                        --unfound;
                    }
                }
                pass.clear_ended();
            }
        }
        rd.rewind();
        for (auto *list : {&ref_x2, &ref_x3})
            for (RefCard &r : *list) r.held = held[std::string(trimmed(card_text(r.text.c_str())))];
    }

    // imp_copy_from_kind: the area part alone.  The finding about the lines
    // left out is made where the copying starts, before the first card.
    void copy_from_kind(char k) {
        Buf line;
        bool copying = false;
        std::size_t first = 0, last = 0;
        const std::string card = std::string(1, k) + " card";
        const auto note = [&] {
            if (first == 0) return;
            Attach a;
            a.l0 = first;
            a.l1 = last;
            add(a, first, 1, kind::part,
                copying ? "--part area imports from the first " + card + " on: the import leaves out " +
                              lines_text(first, last)
                        : "--part area imports from the first " + card + " on, and the deck has none: the import "
                          "writes no card",
                std::string());
        };
        while (read(line, kLineWidth) == 0) {
            if (!copying && kind_of(line.b) == k) {
                copying = true;
                note();
            }
            if (copying) {
                put_buf(line);
            } else {
                if (first == 0) first = line.piece.line;
                last = line.piece.line;
            }
        }
        if (!copying) note();
    }

    // ---- lor and dav --------------------------------------------------------

    void dav_rewrite(Buf &l);
    std::string pending_rewrite;

    void dav_u01(Buf &l);

    // imp_put_deck_body.
    void body(bool dav);

    void run_lor();

    void note_missing_line(std::size_t c, std::size_t number, const std::string &what);

    void run_dav();

    // ---- zun ----------------------------------------------------------------

    void run_zun();

    // ---- the layout ---------------------------------------------------------

    // The layout's findings, first among the model's (seq 0 and 1).
    void check_layout() {
        Attach a;
        a.always = true;
        const std::size_t after = seq;
        seq = 0;
        if (in.named_layout && *in.named_layout != in.layout) {
            add(a, 0, 0, kind::layout,
                std::string("the file name names the ") + layout_name(*in.named_layout) + " layout, but the deck is "
                "read as " + layout_name(in.layout) + " (kal import refuses a --layout that contradicts the "
                "extension)");
        }
        const std::optional<LayoutGuess> looks = guess_layout(head);
        if (looks && looks->layout != in.layout) {
            add(a, 1, 1, kind::layout,
                std::string("the deck looks like the ") + layout_name(looks->layout) + " layout (" + looks->why +
                    "), but the import reads it as " + layout_name(in.layout));
        }
        seq = after;
    }

    void run() {
        load_reference();
        first_pass();
        switch (in.layout) {
            case Layout::dav: run_dav(); break;
            case Layout::lor: run_lor(); break;
            case Layout::zun: run_zun(); break;
        }
        if (!ended) drain();
        res.lines = lines();
        check_layout();
        align.finish(lines(), cards);
        if (imported != nullptr) {
            compare.finish(res.lines, cards, imported->count);
            for (const Entry &e : compare.found) res.stored.keep(res.stored.record(e.f, e.phase, e.seq, e.clamp));
        }
        res.stored.finish(res.lines);
        std::vector<std::size_t> by_kind(kinds().size(), 0);
        for (std::size_t i = 0; i < res.stored.size(); ++i) ++by_kind[res.stored.kind_index(i)];
        res.counts.clear();
        for (std::size_t k = 0; k < by_kind.size(); ++k)
            if (by_kind[k] != 0) res.counts[kinds()[k].kind] = by_kind[k];
    }
};

}  // namespace kal_lint::model
