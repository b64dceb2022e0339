// Card helpers shared by both directions (see cards.h).
#include "common/cards.h"

#include <cstring>

namespace kal {

bool equals_ci(const char *a, const char *b) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (upper_ascii(*a) != upper_ascii(*b)) return false;
    // At least one string has ended here, so this holds only if both have: "-de" against "-dev"
    // compares NUL with 'v'.
    return *a == *b;
}

std::size_t blank_inner_newlines(char *card) {
    const std::size_t n = std::strlen(card);
    // A newline in the last position leaves a count of 0, which ends the search.
    for (char *nl = static_cast<char *>(std::memchr(card, '\n', n)); nl != nullptr;
         nl = static_cast<char *>(std::memchr(nl + 1, '\n', static_cast<std::size_t>(card + n - nl - 1))))
        if (nl[1] != '\0') *nl = ' ';
    return n;
}

void pad_line(char *str, std::size_t width) {
    std::size_t n = std::strlen(str);
    // Width 0 goes first, since the unsigned width - 1 would wrap.
    if (width == 0 || n >= width - 1) return;
    std::memset(str + n, ' ', width - 1 - n);
    str[width - 1] = '\0';
}

void field_copy(char *dst, const char *src, std::size_t src_len, const field *map, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const field &f = map[i];
        // Keeps the unsigned subtraction below from wrapping; src_len 12, source 10, width 5
        // copies 2 characters.
        if (src_len <= f.source) continue;
        std::size_t n = src_len - f.source;
        if (n > f.width) n = f.width;
        std::memcpy(dst + f.target, src + f.source, n);
    }
}

// No NUL is written, so the card continues after the text.
void put_text(char *dst, std::size_t at, const char *text) {
    std::memcpy(dst + at, text, std::strlen(text));
}

}  // namespace kal
