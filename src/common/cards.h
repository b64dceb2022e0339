// Small helpers on fixed-column cards shared by the import and the export
// converters: kind tests that ignore letter case, inner newlines, pad_line,
// and the one field-copy routine that every fixed-column map goes through.
//
// Cards are NUL-terminated strings in caller-owned buffers; columns count
// from 0 and lengths count characters (a line read from a card file keeps its
// newline, so its length counts it).
#pragma once

#include <cstddef>

namespace kal {

// ASCII upper case, as the C locale's toupper.
constexpr char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// A card's kind: its first character, upper-cased.
constexpr char card_kind(const char *card) { return upper_ascii(card[0]); }

// True when `card` begins with `prefix`, ignoring the case of letters.
constexpr bool begins_ci(const char *card, const char *prefix) {
    for (; *prefix != '\0'; ++card, ++prefix)
        if (upper_ascii(*card) != upper_ascii(*prefix)) return false;
    return true;
}

// Whole-string comparison ignoring the case of ASCII letters; null counts as
// the empty string.
bool equals_ci(const char *a, const char *b);

// Turn every newline of `card` that is not its last character into a blank,
// as a card reaches a record or a line of a card file; returns the card's
// length.
std::size_t blank_inner_newlines(char *card);

// If `str` is shorter than width - 1 characters, append blanks up to width - 1
// characters and end it there; otherwise leave it unchanged.  The buffer must
// hold width characters.
void pad_line(char *str, std::size_t width);

// One field of a fixed-column map: `width` characters from source offset
// `source` go to target offset `target`.
struct field {
    unsigned char target;
    unsigned char source;
    unsigned char width;
};

// Copy the fields of `map` from `src` (of length `src_len`) into `dst`.  A
// field is copied only when src_len > source, and then only
// min(src_len - source, width) characters; target positions the copy does not
// reach are left as they are (the callers blank the card first).
void field_copy(char *dst, const char *src, std::size_t src_len, const field *map, std::size_t count);

template <std::size_t N>
inline void field_copy(char *dst, const char *src, std::size_t src_len, const field (&map)[N]) {
    field_copy(dst, src, src_len, map, N);
}

// Put the text `text` (without its NUL) at column `at` of `dst`.
void put_text(char *dst, std::size_t at, const char *text);

}  // namespace kal
