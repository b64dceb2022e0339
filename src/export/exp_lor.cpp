// Export to the lor layout: the deck itself, one line per record in file
// order, each card exactly as decoded.  Nothing is added, moved or dropped,
// not even the X1 and X4 cards; the project scope ends before the first U
// card.
#include <cstring>

#include "common/cards.h"
#include "platform/platform.h"
#include "export/export.h"

namespace kal {

int exp_lor(exp_state &exp, exp_scope scope) {
    // Each card is decoded where the write buffer takes its line: a decoded
    // card holds no newline, so the line is the trimmed card and the line end.
    constexpr std::size_t newline_len = sizeof plat_text_newline - 1;
    constexpr std::size_t room = kRecord + newline_len;
    for (;;) {
        char *line = out_claim(exp.text_out, room);
        if (line == nullptr) break;  // a write has failed: the rest as below
        const long n = enc_read_card(exp.source, line);
        // A card of no graphic character (n = 0) begins with none, so no U.
        if (n < 0 || (scope == exp_scope::project && card_kind(line) == 'U')) {
            out_unclaim(exp.text_out, room);
            return 0;
        }
        std::memcpy(line + n, plat_text_newline, newline_len);
        out_unclaim(exp.text_out, room - static_cast<std::size_t>(n) - newline_len);
    }
    char buf[kCardBuf];
    while (exp_read_record(exp, buf) == 0) {
        if (scope == exp_scope::project && card_kind(buf) == 'U') return 0;
        exp_put_line(exp, buf);
    }
    return 0;
}

}  // namespace kal
