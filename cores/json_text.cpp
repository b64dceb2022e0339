// JSON string literals of arbitrary bytes (see json_text.h).
#include "cores/json_text.h"

#include <cstdio>

namespace kal_tool {

std::string json_string(const std::string &text) {
    std::string out = "\"";
    // Unsigned bytes keep the range tests below right where plain char is signed.
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    const auto escape = [&out](unsigned code) {
        // Room for the six characters of the escape and the NUL; no code passed here exceeds
        // 0xDCFF, so four hex digits suffice.
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
        out += buffer;
    };
    for (std::size_t i = 0; i < n;) {
        const unsigned c = bytes[i];
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 32 || c == 127) {
                escape(c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // The length of a valid sequence starting here, or 0 (RFC 3629: no
        // overlong forms, no surrogates, nothing above U+10FFFF).
        std::size_t length = 0;
        // The bound is tested first, so a sequence cut off by the end of the text fails without a
        // read past it.
        const auto follows = [&](std::size_t k, unsigned lo, unsigned hi) {
            return i + k < n && bytes[i + k] >= lo && bytes[i + k] <= hi;
        };
        // C0 and C1 could only start overlong forms, and a stray 80..BF starts nothing: both keep
        // length 0.
        if (c >= 0xC2 && c <= 0xDF) {
            length = follows(1, 0x80, 0xBF) ? 2 : 0;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // After E0 a second byte below A0 would be overlong; after ED one above 9F would give
            // a surrogate.
            const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
            length = follows(1, lo, hi) && follows(2, 0x80, 0xBF) ? 3 : 0;
        } else if (c >= 0xF0 && c <= 0xF4) {
            const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
            length = follows(1, lo, hi) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
        }
        if (length == 0) {
            escape(0xDC00 + c);
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out + "\"";
}

}  // namespace kal_tool
