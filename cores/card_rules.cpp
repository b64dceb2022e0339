// The deck rules of card_rules.h.
#include "cores/card_rules.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace kal_tool {

namespace {

// "T 1" to "T 5": the title card of place 2 to 6.
bool title_card(std::string_view card, unsigned number) {
    // The character after the digit must not be another digit, so "T 1" and "T 1 X" match for 1
    // while "T 12" does not. `number` has to be a single digit, as it is added to '0'.
    return card.size() >= 3 && card[0] == 'T' && card[1] == ' ' && card[2] == static_cast<char>('0' + number) &&
           (card.size() == 3 || card[3] < '0' || card[3] > '9');
}

bool any_title_card(std::string_view card) {
    // All nine digits count here, so a card such as "T 7" is refused as the header too.
    for (unsigned n = 1; n <= 9; ++n)
        if (title_card(card, n)) return true;
    return false;
}

}  // namespace

// Bit i of the result stands for cards[i], which is place i + 1 in the messages. A deck of "HDR",
// "T 1", "X" gives 3: bits 0 and 1 are set, and the bits of wrong or absent cards stay clear.
unsigned opening_in_place(const std::vector<std::string_view> &cards) {
    unsigned in_place = 0;
    for (unsigned i = 0; i < kOpeningPlaces && i < cards.size(); ++i) {
        const bool ok = i == 0 ? !cards[0].empty() && !any_title_card(cards[0]) : title_card(cards[i], i);
        if (ok) in_place |= 1u << i;
    }
    return in_place;
}

// This words the problem without testing for it: `place` counts from 1 and should be one whose bit
// opening_in_place left clear. With two cards, place 3 yields that card 3 is missing and is read
// as the "T 2" title card.
std::string opening_problem(const std::vector<std::string_view> &cards, unsigned place) {
    const std::string at = "card " + std::to_string(place);
    if (place == 1) {
        return at + " is no project header card" +
               (cards.empty() ? std::string(" (there is no card)") : ": the exports skip card 1 as the header card");
    }
    const std::string title = "\"T " + std::to_string(place - 1) + "\"";
    return at + (place > cards.size() ? " is missing" : " is no " + title + " title card") + ": the exports read " +
           at + " as the " + title + " title card";
}

std::string misplaced_title(const std::vector<std::string_view> &cards) {
    // The opening and the card after it: a title card pushed one place down.
    for (std::size_t i = 0; i <= kOpeningPlaces && i < cards.size(); ++i) {
        for (unsigned n = 1; n <= 5; ++n) {
            // Title n belongs at index n, after the header at index 0. With "HDR", "X", "T 1" the
            // match is at i = 2 for n = 1, reported as card 3 that is read as card 2. A second
            // copy of a title is reported even when the first is in place.
            if (!title_card(cards[i], n) || i == n) continue;
            const std::string title = "\"T " + std::to_string(n) + "\"";
            return "card " + std::to_string(i + 1) + " is the " + title + " title card, which the exports read as card " +
                   std::to_string(n + 1);
        }
    }
    return "";
}

bool conflict_marker(std::string_view line) {
    if (line.size() < 7) return false;
    const char c = line[0];
    if (c != '<' && c != '|' && c != '=' && c != '>') return false;
    for (std::size_t i = 1; i < 7; ++i)
        if (line[i] != c) return false;
    // An eighth character other than a blank rules the line out, so a row of eight "=" is no
    // marker.
    return line.size() == 7 || line[7] == ' ';
}

namespace {

// The code point of the UTF-8 sequence at `at` and its length, or 0 and 0
// for bytes that are no whole, shortest-form sequence.
std::pair<std::uint32_t, std::size_t> utf8_at(std::string_view text, std::size_t at) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned c = b(at);
    // Leads C0 and C1 are left out because they could only start overlong forms. ASCII bytes also
    // give length 0, so callers must deal with them before reading 0 as malformed.
    std::size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (n == 0 || at + n > text.size()) return {0, 0};
    std::uint32_t cp = c & (n == 2 ? 0x1f : n == 3 ? 0x0f : 0x07);
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(at + i) & 0xc0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b(at + i) & 0x3f);
    }
    // Two-byte forms need no test, since lead C2 already starts at 0x80. E0 80 80 decodes to 0 and
    // is refused here; ED A0 80 gives D800, a surrogate, and is refused below.
    const bool shortest = (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000 && cp <= 0x10ffff) || n == 2;
    if (!shortest || (cp >= 0xd800 && cp <= 0xdfff)) return {0, 0};
    return {cp, n};
}

std::string hex_byte(unsigned char c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return std::string{digits[c >> 4], digits[c & 15]};
}

// U+XXXX.
std::string code_point(std::uint32_t cp) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
    return buffer;
}

}  // namespace

bool character_problem(std::string_view card, bool first_line, CharacterProblem &problem) {
    // This comes before the loop, which would otherwise report the same three bytes as an ordinary
    // UTF-8 character, as it does on later lines.
    if (first_line && card.substr(0, 3) == "\xef\xbb\xbf") {
        problem = {1, "a byte-order mark (bytes EF BB BF): the cards hold none; save the text without it"};
        return true;
    }
    for (std::size_t i = 0; i < card.size(); ++i) {
        const auto c = static_cast<unsigned char>(card[i]);
        if (c >= 0xc2) {
            // A high byte that starts no whole sequence is taken as Latin-1 and passes: E9 before
            // a blank is fine, but C3 followed by A9 is reported as UTF-8 for E9.
            const auto [cp, n] = utf8_at(card, i);
            if (n != 0) {
                std::string bytes;
                for (std::size_t k = 0; k < n; ++k) bytes += (k == 0 ? "" : " ") + hex_byte(static_cast<unsigned char>(card[i + k]));
                problem = {i + 1, std::string(card.substr(i, n)) + " in UTF-8 (bytes " + bytes + "): the cards are Latin-1, " +
                                      (cp <= 0xff ? "where it is the one byte " + hex_byte(static_cast<unsigned char>(cp))
                                                  : "which has no " + code_point(cp)) +
                                      "; convert the text to Latin-1 (iconv -f UTF-8 -t LATIN1)"};
                return true;
            }
        }
        // Continuation bytes of a valid sequence share the range 80..9F, but the lead byte has
        // already returned by then, so what arrives here stands alone.
        if (c == 127 || (c >= 0x80 && c <= 0x9f)) {
            problem = {i + 1, std::string(c == 127 ? "DEL (byte 127)" : "a control character (byte " + std::to_string(c) + ")") +
                                  ": a card holds text, and no reader shows it as a character"};
            return true;
        }
    }
    // What every view of the card drops: its end after the last character
    // of 33..126 (blanks there are padding, anything else is lost).
    std::size_t end = card.size();
    while (end > 0 && (static_cast<unsigned char>(card[end - 1]) <= 32 || static_cast<unsigned char>(card[end - 1]) >= 127))
        --end;
    // For "ABC", two blanks and E9, `end` is 3, the blanks are skipped and column 6 is reported.
    // The same E9 before the "A" passes, and a card of blanks alone has no problem.
    for (std::size_t i = end; i < card.size(); ++i) {
        if (card[i] == ' ') continue;
        problem = {i + 1, "byte " + std::to_string(static_cast<unsigned char>(card[i])) +
                              " after the card's last character of 33..126: every view of a card ends there, so it "
                              "would be lost; put a character of 33..126 after it"};
        return true;
    }
    return false;
}

std::string latin1_to_utf8(std::string_view cards) {
    std::string out;
    out.reserve(cards.size() + cards.size() / 8);
    for (const char ch : cards) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // The top two bits of c are 10 or 11 here, so the lead is C2 or C3: E9 becomes C3 A9.
            out.push_back(static_cast<char>(0xc0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    return out;
}

bool utf8_to_latin1(std::string_view text, std::string &cards, CharacterProblem &problem) {
    // `text` must not view the storage of `cards`, which is emptied before reading starts. After a
    // failure `cards` keeps what was converted up to the bad character.
    cards.clear();
    cards.reserve(text.size());
    std::size_t column = 0;  // characters of the current line
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The column advances once per character, not per byte, unlike in character_problem; a
        // line feed sets it to 0 so that the next character is column 1.
        ++column;
        if (c == '\n') column = 0;
        if (c < 0x80) {
            cards.push_back(text[i++]);
            continue;
        }
        const auto [cp, n] = utf8_at(text, i);
        if (n == 0) {
            problem = {column, "byte " + hex_byte(c) + " is no UTF-8, the text's encoding"};
            return false;
        }
        // Code points 80 to FF equal their Latin-1 bytes, so the cast below loses nothing once
        // larger ones are refused. Control characters 80..9F convert without complaint;
        // character_problem is what reports them.
        if (cp > 0xff) {
            problem = {column, std::string(text.substr(i, n)) + " (" + code_point(cp) +
                                   ") is no character of Latin-1, the cards' code page"};
            return false;
        }
        cards.push_back(static_cast<char>(cp));
        i += n;
    }
    return true;
}

}  // namespace kal_tool
