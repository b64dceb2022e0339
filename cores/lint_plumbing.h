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
#include <cstring>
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

// One read of the source: bytes [begin, end) of the deck, from `column`
// (from 0) of `line`; `cut` when the line goes on after it.
struct Piece {
    std::size_t begin = 0, end = 0, line = 0, column = 0;
    bool cut = false;
};

// A line buffer of a converter and, for each of its bytes, the deck offset
// it came from (-1: made by the import).
struct Buf {
    char b[kBuf] = {};
    long long org[kBuf] = {};
    long long nul = -1;  // the first NUL byte of its piece, or -1
    Piece piece;
    bool got = false;  // the last read gave a line
};

// A card made outside a line buffer (title cards) with its origins.
struct Made {
    char b[kBuf] = {};
    long long org[kBuf] = {};
};

// The card the import writes from a NUL-terminated buffer: up to the NUL,
// inner newlines as blanks, the last newline dropped, at most 320
// characters, each byte below 32 as that byte + 96 (as the codec gives it
// back), trailing blanks off.  `length` receives the characters encoded.
inline std::string card_text(const char *b, std::size_t *length = nullptr) {
    const std::size_t n = std::strlen(b);
    std::size_t m = n < kMaxCardText ? n : kMaxCardText;
    if (m == n && m > 0 && b[m - 1] == '\n') --m;
    if (m > kCard) m = kCard;
    std::string text(b, m);
    for (char &c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            c = ' ';
        } else if (u < 32) {
            c = static_cast<char>(u + 96);
        }
    }
    if (length != nullptr) *length = m;
    const std::size_t last = text.find_last_not_of(' ');
    text.resize(last == std::string::npos ? 0 : last + 1);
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

// Where a finding belongs when the prediction is aligned with the deck: the
// card it is about, else the line; `always` for one about the whole deck.
struct Attach {
    long long c0 = -1, c1 = -1;  // the cards [c0, c1) it is about
    std::size_t l0 = 0, l1 = 0;  // the lines [l0, l1] it is about; 0 for none
    bool always = false;
    long long card() const { return c0; }
};

struct Model {
    const Input &in;
    std::string folded;       // the deck as the import reads it
    std::string_view deck;
    std::vector<std::size_t> starts;  // the offset of each line
    Result &res;
    std::vector<Attach> attach;       // one per finding
    std::unordered_set<long long> reported;  // deck offsets a character finding named

    // The source reader: in_gets over the folded deck.
    std::size_t pos = 0, line = 1, line_start = 0;

    // The reference card file's pieces that the import writes.
    struct RefCard {
        std::string text;  // as the import writes it
        std::size_t line;  // of M_X.IND
        std::size_t held;  // a deck line with this text, 0 for none
    };
    std::vector<RefCard> ref_x2, ref_x3;

    Model(const Input &input, Result &result) : in(input), res(result) {
        if (input.deck.find('\r') != std::string_view::npos) {
            folded = fold_crlf(input.deck);
            deck = folded;
        } else {
            deck = input.deck;
        }
        // The line starts and the predicted cards (about one a line) take
        // their memory at once, not by doubling.
        const auto newlines = static_cast<std::size_t>(std::count(deck.begin(), deck.end(), '\n'));
        starts.reserve(newlines + 1);
        res.cards.reserve(deck.size(), newlines + 16);
        for (std::size_t i = 0; i < deck.size();) {
            starts.push_back(i);
            const void *nl = std::memchr(deck.data() + i, '\n', deck.size() - i);
            if (nl == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const char *>(nl) - deck.data()) + 1;
        }
        res.lines = starts.size();
    }

    std::size_t lines() const { return starts.size(); }

    // Line (from 1) and column (from 1) of deck offset o.
    std::pair<std::size_t, std::size_t> where(long long o) const {
        const auto at = static_cast<std::size_t>(o);
        const auto it = std::upper_bound(starts.begin(), starts.end(), at);
        const std::size_t index = static_cast<std::size_t>(it - starts.begin()) - 1;
        return {index + 1, at - starts[index] + 1};
    }

    // Line L as written: without its newline and trailing blanks.
    std::string_view written(std::size_t l) const {
        const std::size_t begin = starts[l - 1];
        std::size_t end = l < starts.size() ? starts[l] : deck.size();
        if (end > begin && deck[end - 1] == '\n') --end;
        while (end > begin && deck[end - 1] == ' ') --end;
        return deck.substr(begin, end - begin);
    }

    void add(const Attach &a, std::size_t l, std::size_t column, const char *kind, std::string message,
             std::optional<std::string> becomes = std::nullopt, long long card = -1) {
        Finding f;
        f.line = l;
        f.column = column;
        f.kind = kind;
        f.message = std::move(message);
        f.becomes = std::move(becomes);
        f.card = card >= 0 ? static_cast<std::size_t>(card) + 1 : 0;
        res.findings.push_back(std::move(f));
        attach.push_back(a);
    }

    // ---- reading ----------------------------------------------------------

    // imp_read_line: the next line over a prefill of `width` blanks.
    int read(Buf &buf, int width) {
        std::memset(buf.b, ' ', static_cast<std::size_t>(width));
        buf.b[width] = '\0';
        std::fill(buf.org, buf.org + kBuf, -1LL);
        buf.nul = -1;
        const std::size_t avail = std::min(deck.size() - pos, static_cast<std::size_t>(width) - 1);
        const char *from = deck.data() + pos;
        const void *nl = std::memchr(from, '\n', avail);
        const std::size_t take = nl != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nl) - from) + 1 : avail;
        Piece p;
        p.begin = pos;
        p.end = pos + take;
        p.line = line;
        p.column = pos - line_start;
        pos += take;
        if (take > 0 && from[take - 1] == '\n') {
            ++line;
            line_start = pos;
        }
        p.cut = take > 0 && from[take - 1] != '\n' && pos < deck.size();
        buf.piece = p;
        if (take == 0) {
            buf.b[0] = ' ';
            buf.got = false;
            return -1;
        }
        std::memcpy(buf.b, from, take);
        buf.b[take] = '\0';
        for (std::size_t i = 0; i < take; ++i) buf.org[i] = static_cast<long long>(p.begin + i);
        const void *z = std::memchr(from, '\0', take);
        if (z != nullptr) buf.nul = static_cast<long long>(static_cast<const char *>(z) - deck.data());
        buf.got = true;
        if (p.cut) note_split(p, width);
        return 0;
    }

    void note_split(const Piece &p, int width) {
        const auto [l, column] = where(static_cast<long long>(p.end));
        std::string message;
        if (deck[p.end] == '\n') {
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
    std::size_t reader_line() const { return pos >= deck.size() ? lines() + 1 : line; }

    // ---- writing ----------------------------------------------------------

    // imp_put_line of a buffer: record the card and the findings about the
    // characters it carries from the deck.
    std::size_t put(const char *b, const long long *org, std::size_t at_line, std::size_t whole, const Buf *from) {
        std::size_t m = 0;
        std::string text = card_text(b, &m);
        const std::size_t index = res.cards.size();
        res.cards.add(text, at_line, whole, from != nullptr && from->got ? from->piece.line : 0);
        if (org == nullptr) return index;
        Attach a;
        a.c0 = static_cast<long long>(index);
        a.c1 = a.c0 + 1;
        const std::size_t end = trimmed(text).size();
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
            if (rest > 0 && deck[from->piece.end - 1] == '\n') --rest;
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
            buf.got && p.column == 0 && (p.end == deck.size() || deck[p.end - 1] == '\n');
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
        const std::size_t first = res.cards.size();
        for (const char *card : kContractorBlock) put_constant(card, at_line);
        Attach a;
        a.c0 = static_cast<long long>(first);
        a.c1 = static_cast<long long>(res.cards.size());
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
        const std::string card = std::string(res.cards.text(c));
        if (line1.got) {
            a.l0 = a.l1 = 1;
            add(a, 1, 1, kind::rewritten, "the import replaces line 1 by the project header card", card, a.card());
        } else {
            add(a, 1, 1, kind::inserted, "the deck is empty: the import writes the project header card", card, a.card());
        }
    }

    void note_part(const Buf &buf, const char *why) {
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
            std::string card(trimmed(res.cards.text(c)));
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
        std::unordered_map<std::string, std::size_t> held;
        for (auto *list : {&ref_x2, &ref_x3})
            for (RefCard &r : *list) held.emplace(std::string(trimmed(card_text(r.text.c_str()))), 0);
        for (std::size_t l = 1; l <= lines() && !held.empty(); ++l) {
            const char k = upper(deck[starts[l - 1]]);
            if (k != 'X') continue;
            const auto it = held.find(std::string(written(l)));
            if (it != held.end() && it->second == 0) it->second = l;
        }
        for (auto *list : {&ref_x2, &ref_x3})
            for (RefCard &r : *list) r.held = held[std::string(trimmed(card_text(r.text.c_str())))];
    }

    // imp_copy_from_kind: the area part alone.
    void copy_from_kind(char k) {
        Buf line;
        bool copying = false;
        std::size_t first = 0, last = 0;
        while (read(line, kLineWidth) == 0) {
            if (!copying && kind_of(line.b) == k) copying = true;
            if (copying) {
                put_buf(line);
            } else {
                if (first == 0) first = line.piece.line;
                last = line.piece.line;
            }
        }
        if (first == 0) return;
        Attach a;
        a.l0 = first;
        a.l1 = last;
        const std::string card = std::string(1, k) + " card";
        add(a, first, 1, kind::part,
            copying ? "--part area imports from the first " + card + " on: the import leaves out " +
                          lines_text(first, last)
                    : "--part area imports from the first " + card + " on, and the deck has none: the import "
                      "writes no card",
            std::string());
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

    // The kind whose block the contractor block closes: G when the first
    // piece of kind Q or G is a G card, else M.
    char marker_kind() const;

    void run_zun();

    // ---- the layout ---------------------------------------------------------

    bool line_begins(std::size_t l, const char *prefix) const {
        if (l > lines()) return false;
        const std::string_view w = deck.substr(starts[l - 1]);
        const std::size_t n = std::strlen(prefix);
        if (w.size() < n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (upper(w[i]) != upper(prefix[i])) return false;
        return true;
    }

    void check_layout() {
        Attach a;
        a.always = true;
        if (in.named_layout && *in.named_layout != in.layout) {
            add(a, 0, 0, kind::layout,
                std::string("the file name names the ") + layout_name(*in.named_layout) + " layout, but the deck is "
                "read as " + layout_name(in.layout) + " (kal import refuses a --layout that contradicts the "
                "extension)");
        }
        const std::optional<LayoutGuess> looks = guess_layout(deck);
        if (looks && looks->layout != in.layout) {
            add(a, 1, 1, kind::layout,
                std::string("the deck looks like the ") + layout_name(looks->layout) + " layout (" + looks->why +
                    "), but the import reads it as " + layout_name(in.layout));
        }
    }

    void run() {
        check_layout();
        load_reference();
        switch (in.layout) {
            case Layout::dav: run_dav(); break;
            case Layout::lor: run_lor(); break;
            case Layout::zun: run_zun(); break;
        }
        align();
    }

    // ---- aligning the prediction with the deck ------------------------------

    bool same(std::size_t l, std::size_t card) const { return written(l) == trimmed(res.cards.text(card)); }

    void align() {
        // Anchors: cards that are a whole line of the deck, unchanged.
        std::vector<std::size_t> anchor_lines, anchor_cards;
        for (std::size_t i = 0; i < res.cards.size(); ++i) {
            const std::size_t l = res.cards.whole_line(i);
            if (l != 0 && same(l, i)) {
                anchor_lines.push_back(l);
                anchor_cards.push_back(i);
            }
        }
        // Stretch k lies between anchor k - 1 and anchor k: lines [l0, l1)
        // and cards [c0, c1).
        struct Stretch {
            std::size_t l0, l1, c0, c1;
            bool as_written;
        };
        std::vector<Stretch> stretches(anchor_lines.size() + 1);
        for (std::size_t k = 0; k < stretches.size(); ++k) {
            Stretch &s = stretches[k];
            s.l0 = k == 0 ? 1 : anchor_lines[k - 1] + 1;
            s.l1 = k < anchor_lines.size() ? anchor_lines[k] : lines() + 1;
            s.c0 = k == 0 ? 0 : anchor_cards[k - 1] + 1;
            s.c1 = k < anchor_cards.size() ? anchor_cards[k] : res.cards.size();
            s.as_written = s.l1 - s.l0 == s.c1 - s.c0;
            for (std::size_t i = 0; s.as_written && i < s.l1 - s.l0; ++i) s.as_written = same(s.l0 + i, s.c0 + i);
        }
        const auto stretch_of_card = [&](std::size_t c, bool &on_anchor) {
            const auto it = std::lower_bound(anchor_cards.begin(), anchor_cards.end(), c);
            on_anchor = it != anchor_cards.end() && *it == c;
            return static_cast<std::size_t>(it - anchor_cards.begin());
        };
        const auto stretch_of_line = [&](std::size_t l, bool &on_anchor) {
            const auto it = std::lower_bound(anchor_lines.begin(), anchor_lines.end(), l);
            on_anchor = it != anchor_lines.end() && *it == l;
            return static_cast<std::size_t>(it - anchor_lines.begin());
        };

        // Keep the findings of the stretches that changed, and note the lines
        // and cards they explain.
        std::vector<char> line_named(lines() + 2, 0), card_named(res.cards.size(), 0);
        std::vector<Finding> kept;
        for (std::size_t f = 0; f < res.findings.size(); ++f) {
            const Attach &a = attach[f];
            bool keep = a.always;
            if (!keep) {
                bool on_anchor = false;
                const std::size_t k = a.c1 > a.c0 ? stretch_of_card(static_cast<std::size_t>(a.c0), on_anchor)
                                                  : stretch_of_line(a.l0, on_anchor);
                keep = !on_anchor && !stretches[k].as_written;
            }
            if (!keep) continue;
            for (long long c = a.c0; c >= 0 && c < a.c1; ++c) card_named[static_cast<std::size_t>(c)] = 1;
            for (std::size_t l = a.l0; l != 0 && l <= a.l1 && l <= lines(); ++l) line_named[l] = 1;
            kept.push_back(std::move(res.findings[f]));
        }
        res.findings = std::move(kept);
        attach.clear();

        // In a stretch that changed, every line and card must be named by a
        // finding, directly or through the card read from the line: what is
        // left is reported as unexplained rather than passed in silence.
        for (const Stretch &s : stretches) {
            if (s.as_written) continue;
            std::vector<char> line_explained(s.l1 - s.l0, 0);
            for (std::size_t l = s.l0; l < s.l1; ++l) line_explained[l - s.l0] = line_named[l];
            bool cards_explained = true;
            std::size_t first_card = 0;
            for (std::size_t c = s.c0; c < s.c1; ++c) {
                const std::size_t from = res.cards.source_line(c);
                const bool from_here = from >= s.l0 && from < s.l1;
                if (card_named[c] && from_here) line_explained[from - s.l0] = 1;
                if (card_named[c] || (from_here && line_named[from])) continue;
                if (cards_explained) first_card = c;
                cards_explained = false;
            }
            std::size_t first_line = 0;
            for (std::size_t l = s.l0; l < s.l1 && first_line == 0; ++l)
                if (!line_explained[l - s.l0]) first_line = l;
            if (cards_explained && first_line == 0) continue;
            Finding f;
            f.kind = kind::unexplained;
            f.column = 1;
            if (!cards_explained) {
                f.line = std::min(res.cards.line(first_card), std::max<std::size_t>(lines(), 1));
                f.message = "the import writes card " + std::to_string(first_card + 1) +
                            " in a way the lint cannot name";
                f.becomes = std::string(trimmed(res.cards.text(first_card)));
                f.card = first_card + 1;
            } else {
                f.line = first_line;
                f.message = "the import changes line " + std::to_string(first_line) + " in a way the lint cannot name";
            }
            res.findings.push_back(std::move(f));
        }
    }
};

}  // namespace kal_lint::model
