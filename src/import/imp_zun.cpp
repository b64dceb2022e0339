// Import of card files in the zun layout.  Its first two lines carry the
// project data from which the title cards "T 1", "T 2" and "T 5" are built;
// its project data end with a block of G cards (or, where no G card comes
// before the first Q card, of M cards) after which the contractor block goes;
// its area part begins at the first Q card, ahead of which ten generated
// unit-area cards go under "-w".
#include <cstring>

#include "common/cards.h"
#include "import/import.h"

namespace kal {

namespace {

// Title cards: 80 columns and a newline, blank where no field fills them.
constexpr std::size_t kTitleLen = 80;

// T 1 from line 1: the project title.
constexpr field kT1Map[] = {KAL_IMPORT_ZUN_T1_MAP};
// T 2 from line 1 (and "I-P" when line 1 ends before column 72).
constexpr field kT2FromLine1[] = {KAL_IMPORT_ZUN_T2_FROM_LINE1};
// T 2 from line 2.
constexpr field kT2FromLine2[] = {KAL_IMPORT_ZUN_T2_FROM_LINE2};
// T 5 from line 2.
constexpr field kT5Map[] = {KAL_IMPORT_ZUN_T5_MAP};

constexpr const char *kUnitAreaCards[] = {KAL_IMPORT_ZUN_UNIT_AREA_CARDS};

void blank_title(char *card, const char *kind) {
    std::memset(card, ' ', kTitleLen);
    card[kTitleLen] = '\n';
    card[kTitleLen + 1] = '\0';
    put_text(card, 0, kind);
}

void imp_put_unit_area_cards(imp_state &imp) {
    for (const char *card : kUnitAreaCards) imp_put_constant(imp, card);
}

// The kind whose block the contractor block closes: G when the first line of
// kind Q or G (from the file's first line on) is a G card, else M.
char marker_kind(imp_state &imp) {
    char line[kLineBuf];
    while (imp_read_line(imp, line, kLineWidth) == 0) {
        const char k = card_kind(line);
        if (k == 'Q') return 'M';
        if (k == 'G') return 'G';
    }
    return 'M';
}

void imp_zun_head(imp_state &imp) {
    char line1[kLineBuf], line2[kLineBuf], card[kLineBuf];
    imp_put_header_card(imp);
    // The results of these reads are not examined: past the end of the source
    // a line is 319 blanks and is used like any other.
    imp_read_line(imp, line1, kLineWidth);
    build_t1(card, line1);
    imp_put_line(imp, card);
    imp_read_line(imp, line2, kLineWidth);
    build_t2(card, line1, line2);
    imp_put_line(imp, card);
    imp_put_constant(imp, "T 3\n");
    imp_put_constant(imp, "T 4\n");
    build_t5(card, line2);
    imp_put_line(imp, card);
    for (int i = 0; i < 4; ++i) imp_read_line(imp, line1, kLineWidth);
}

}  // namespace

void build_t1(char *card, const char *line1) {
    blank_title(card, "T 1");
    field_copy(card, line1, std::strlen(line1), kT1Map);
    put_text(card, 69, "121");
}

void build_t2(char *card, const char *line1, const char *line2) {
    blank_title(card, "T 2");
    const std::size_t len1 = std::strlen(line1);
    field_copy(card, line1, len1, kT2FromLine1);
    if (len1 <= 71) put_text(card, 74, "I-P");
    field_copy(card, line2, std::strlen(line2), kT2FromLine2);
}

void build_t5(char *card, const char *line2) {
    blank_title(card, "T 5");
    field_copy(card, line2, std::strlen(line2), kT5Map);
}

int imp_zun(imp_state &imp, imp_scope scope) {
    if (scope == imp_scope::area) return imp_copy_from_kind(imp, 'Q');

    const char marker = marker_kind(imp);
    imp_rewind(imp);
    imp_zun_head(imp);
    imp_put_reference_cards(imp);

    imp_line line;
    bool marker_block = false, contractors_written = false, unit_area_written = false;
    while (imp_read_card(imp, line, kLineWidth) == 0) {
        const char k = card_kind(line.text);
        if (!marker_block && k == marker) marker_block = true;
        if (!contractors_written && marker_block && k != marker) {
            imp_put_contractor_block(imp);
            contractors_written = true;
        }
        if (!unit_area_written && k == 'Q') {
            if (scope == imp_scope::project) break;
            imp_put_unit_area_cards(imp);
            unit_area_written = true;
        }
        imp_put_card(imp, line);
    }
    return 0;
}

}  // namespace kal
