// The lint's model of the import (lint_plumbing.h), the lor layout, whose body
// the dav layout runs too; as src/import/imp_lor.cpp.
#include "cores/lint_plumbing.h"

namespace kal_lint::model {

// imp_put_deck_body.
void Model::body(bool dav) {
    // Two buffers, because a Q card must stay intact while the card after it is read.
    Buf l, look;
    bool g_block = false, contractors = false, in_area = false;
    while (read(l, kLineWidth) == 0) {
        const char k = kind_of(l.b);
        if (!g_block && k == 'G') g_block = true;
        // The block goes before the first card that is not G, once only. This test precedes the U
        // test, so a project import of G, G, U still gets the block before it stops at the U card.
        if (!contractors && g_block && k != 'G') {
            contractor_block(line_of(l));
            contractors = true;
        }
        if (!in_area && k == 'U') {
            if (in.part == Part::project) {
                // note_part() also reads the rest of the deck, so that its lines are counted.
                note_part(l, "the project part ends at the first U card");
                return;
            }
            in_area = true;
        }
        if (!in_area) {
            if (begins_ci(l.b, "CD") || begins_ci(l.b, "CS")) {
                note_dropped(l, "the import drops the deck's own " + std::string(l.b, 2) +
                                    " cards from the project part; it writes its standard contractor block "
                                    "instead");
                continue;
            }
            if (k == 'Q') {
                // A Q card is held until its successor is known; at the end of the deck it is
                // written alone.
                if (read(look, kLineWidth) != 0) {
                    put_buf(l);
                    return;
                }
                if (begins_ci(look.b, "SD")) {
                    note_dropped(l, "a Q card directly followed by an SD card: the import drops both (the SD "
                                    "card is on line " + std::to_string(look.piece.line) + ")");
                    note_dropped(look, "an SD card directly after a Q card: the import drops both (the Q card "
                                       "is on line " + std::to_string(l.piece.line) + ")");
                    continue;
                }
                // The card after a Q is written here and never reaches the test at the top of the
                // loop, so a G card in that place must open the G block now.
                if (kind_of(look.b) == 'G') g_block = true;
                put_buf(l);
                put_buf(look);
                continue;
            }
        }
        if (dav) {
            const std::string before = card_text(l.b);
            pending_rewrite.clear();
            dav_rewrite(l);
            const std::size_t c = put_buf(l);
            // A PC card that already has "01" in columns 8-9 comes out the same and gets no
            // finding.
            if (!pending_rewrite.empty() && std::string_view(before) != last_card) {
                Attach a;
                a.c0 = static_cast<long long>(c);
    a.c1 = a.c0 + 1;
                add(a, l.piece.line, l.piece.column + 1, kind::rewritten, "the import rewrites the card: " + pending_rewrite,
                    std::string(trimmed(last_card)), a.card());
            }
        } else {
            put_buf(l);
        }
    }
}

void Model::run_lor() {
    if (in.part == Part::area) return copy_from_kind('U');
    Buf l;
    if (read(l, kLineWidth) == 0) header_card(l);
    for (int i = 0; i < 5; ++i)
        if (read(l, kLineWidth) == 0) put_buf(l);
    reference_cards();
    body(false);
}

}  // namespace kal_lint::model
