// The lint's model of the import (lint_plumbing.h), the zun layout: its title
// cards, the contractor block before its marker kind, the unit-area cards; as
// src/import/imp_zun.cpp.
#include "cores/lint_plumbing.h"

namespace kal_lint::model {

// Replays the import's steps in the order it writes cards, so card numbers come out in sequence.
// Each finding carries an Attach that ties it to cards c0 up to but not including c1, and to deck
// lines l0 to l1, with 0 for no line. The area part skips the whole head.
void Model::run_zun() {
    if (in.part == Part::area) return copy_from_kind('Q');

    std::size_t c = put_constant(kHeaderCard, 1);
    Attach a;
    a.c0 = static_cast<long long>(c);
    a.c1 = a.c0 + 1;
    add(a, 1, 1, kind::inserted, "the import writes the project header card first",
        std::string(last_card), a.card());

    Buf l1, l2;
    Made t;
    read(l1, kLineWidth);
    blank_title(t, "T 1");
    copy_fields(t, l1, kT1Map);
    put_at(t.b, t.org, 69, "121", 3);
    c = put_made(t, 1);
    a.c0 = static_cast<long long>(c);
    a.c1 = a.c0 + 1;
    a.l0 = a.l1 = l1.got ? l1.piece.line : 0;
    add(a, 1, 1, l1.got ? kind::rewritten : kind::inserted,
        l1.got ? "the import keeps no card of line 1: it builds the T 1 title card from columns 9-68 and \"121\""
               : "the deck is empty: the import writes a T 1 title card",
        std::string(trimmed(last_card)), a.card());

    read(l2, kLineWidth);
    blank_title(t, "T 2");
    const std::size_t len1 = std::strlen(l1.b);
    copy_fields(t, l1, kT2FromLine1);
    if (len1 <= 71) put_at(t.b, t.org, 74, "I-P", 3);
    copy_fields(t, l2, kT2FromLine2);
    c = put_made(t, l2.got ? l2.piece.line : lines() + 1);
    a.c0 = static_cast<long long>(c);
    a.c1 = a.c0 + 1;
    a.l0 = a.l1 = l2.got ? l2.piece.line : 0;
    add(a, l2.got ? l2.piece.line : lines() + 1, 1, l2.got ? kind::rewritten : kind::inserted,
        std::string(l2.got ? "the import keeps no card of line 2: " : "the deck has no line 2: ") +
            "the T 2 title card takes columns 69-70 and 72-77 of line 1" +
            (len1 <= 71 ? " (\"I-P\" in columns 75-77, as line 1 ends before column 72)" : "") +
            " and columns 5-15 and 16-23 of line 2",
        std::string(trimmed(last_card)), a.card());

    c = put_constant("T 3\n", reader_line());
    put_constant("T 4\n", reader_line());
    a.c0 = static_cast<long long>(c);
    // The two constants are written back to back, so the range starts at T 3's index and spans two
    // cards.
    a.c1 = a.c0 + 2;
    a.l0 = a.l1 = 0;
    add(a, reader_line(), 1, kind::inserted, "the import adds the title cards \"T 3\" and \"T 4\"", std::nullopt,
        a.card());

    blank_title(t, "T 5");
    copy_fields(t, l2, kT5Map);
    c = put_made(t, reader_line());
    a.c0 = static_cast<long long>(c);
    a.c1 = a.c0 + 1;
    a.l0 = a.l1 = l2.got ? l2.piece.line : 0;
    add(a, l2.got ? l2.piece.line : lines() + 1, 1, kind::inserted,
        "the import adds a T 5 title card from columns 25-32, 58-61, 34-39 and 41-56 of line 2",
        std::string(trimmed(last_card)), a.card());

    for (int i = 0; i < 4; ++i) {
        if (read(l1, kLineWidth) != 0) continue;
        note_dropped(l1, "lines 3 to 6 of a zun deck belong to its head: the import writes no card for them");
    }
    reference_cards();

    Buf l;
    bool marker_block = false, contractors = false, unit_area = false;
    while (read(l, kLineWidth) == 0) {
        const char k = kind_of(l.b);
        if (!marker_block && k == marker) marker_block = true;
        // The block goes in once, before the first card of another kind after a marker card. For
        // marker, marker, X it lands before X; without a marker card it is not written.
        if (!contractors && marker_block && k != marker) {
            contractor_block(line_of(l));
            contractors = true;
        }
        if (!unit_area && k == 'Q') {
            // Leaving here, before put_buf, keeps the Q card itself out of the project part.
            if (in.part == Part::project) {
                note_part(l, "the project part of a zun deck ends at its first Q card");
                break;
            }
            const std::size_t first = cards;
            for (const char *card : kUnitAreaCards) put_constant(card, line_of(l));
            a.c0 = static_cast<long long>(first);
            // The 10 must match the number of entries in kUnitAreaCards, whose cards start at
            // index first.
            a.c1 = a.c0 + 10;
            a.l0 = a.l1 = 0;
            add(a, l.piece.line, 1, kind::inserted,
                "the import inserts its ten unit-area cards (U01 to U10) before the first Q card", std::nullopt,
                a.card());
            unit_area = true;
        }
        put_buf(l);
    }
}

}  // namespace kal_lint::model
