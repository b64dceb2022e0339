// Import of card files in the dav layout.  The head replaces line 1 by the
// project header card, gives line 2 "121" in columns 69-71 and adds a
// generated "T 5" card; the body copies the deck up to its area part with the
// contractor block after the G cards, drops the deck's own CD/CS cards and
// Q+SD pairs, gives PC, PD and SD cards "01" in fixed columns and rebuilds
// U01 cards in the 81-column layout of the scrambled file.
//
// The rewrites work in the line buffer itself, whose columns past the end of
// a short line hold blanks: where "01" lands on a line's newline or end, the
// card runs on through those blanks and encodes to the same record as the
// card cut after "01".
#include <cstring>

#include "common/cards.h"
#include "import/import.h"

namespace kal {

namespace {

// The generated title card: "T 5" 0-2, "VOR Sysytem" 6-16, "U.S." 36-39.
constexpr char kT5Card[] = KAL_IMPORT_DAV_T5_CARD;

// Spans of a U01 card carried from the dav columns into the scrambled file's.
constexpr field kU01Map[] = {KAL_IMPORT_DAV_U01_MAP};

void imp_dav_head(imp_state &imp) {
    char line[kLineBuf];
    imp_read_line(imp, line, kLineWidth);  // line 1: replaced by the header card
    imp_put_header_card(imp);

    imp_read_line(imp, line, kLineWidth);
    if (std::strlen(line) < 70) pad_line(line, 72);
    std::memcpy(line + 69, "121\n", 5);
    imp_put_line(imp, line);

    for (int i = 0; i < 3; ++i) {
        imp_read_line(imp, line, kLineWidth);
        imp_put_line(imp, line);
    }
    imp_put_constant(imp, kT5Card);
}

// The rewrites of the body, applied to each card of its main buffer; true
// when the card changed.  They see the line as imp_read_line leaves it: the
// blanks behind its end are put there first wherever a rewrite reaches past
// the end (a short card padded to 9, "01" over the line's end, where the
// card then runs on through those blanks, and the U01 rebuild).
bool imp_dav_rewrite(imp_line &line, int width) {
    char *text = line.text;
    bool padded = false;
    if (line.len < 8) {
        imp_pad_line(line, width);
        padded = true;
        pad_line(text, 10);
    }
    if (begins_ci(text, "PC") || begins_ci(text, "PD")) {
        if (!padded && line.len == 8) imp_pad_line(line, width);
        std::memcpy(text + 7, "01", 2);
    } else if (begins_ci(text, "SD")) {
        std::memcpy(text + 6, "01", 2);  // the line is at least 8 long here
    } else if (begins_ci(text, "U01")) {
        if (!padded) imp_pad_line(line, width);
        imp_dav_u01(text);
    } else {
        return padded;
    }
    return true;
}

}  // namespace

void imp_dav_u01(char *card) {
    const std::size_t len = std::strlen(card);
    char source[80];
    std::memcpy(source, card, sizeof source);
    for (std::size_t i = len; i < 9; ++i) card[i] = ' ';
    std::memset(card + 9, ' ', 71);
    field_copy(card, source, len, kU01Map);
    std::memcpy(card + 72, "01", 2);
    card[80] = '\n';
    card[81] = '\0';
}

int imp_dav(imp_state &imp, imp_scope scope) {
    if (scope == imp_scope::area) return imp_copy_from_kind(imp, 'U');
    imp_dav_head(imp);
    imp_put_reference_cards(imp);
    imp_put_deck_body(imp, scope, imp_dav_rewrite);
    return 0;
}

}  // namespace kal
