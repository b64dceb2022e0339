// The lint's model of the import (lint_plumbing.h), the dav layout: the head
// rewritten, the rewrites of its cards, the U01 columns, the lines a dav deck
// must hold; as src/import/imp_dav.cpp.
#include "cores/lint_plumbing.h"

namespace kal_lint::model {

// Edits the card in place and leaves the wording in pending_rewrite; body() makes the finding only
// if the written card really differs.
void Model::dav_rewrite(Buf &l) {
    // A short read such as "PC" and its newline (3 characters) is filled to 9, so no earlier NUL
    // cuts off the "01" put at offset 7. The newline left inside is encoded as a blank.
    if (std::strlen(l.b) < 8) pad(l.b, l.org, 10);
    std::string what;
    if (begins_ci(l.b, "PC") || begins_ci(l.b, "PD")) {
        put_at(l.b, l.org, 7, "01", 2);
        what = "columns 8-9 of a " + std::string(l.b, 2) + " card get \"01\"";
    } else if (begins_ci(l.b, "SD")) {
        put_at(l.b, l.org, 6, "01", 2);
        what = "columns 7-8 of an SD card get \"01\"";
    } else if (begins_ci(l.b, "U01")) {
        dav_u01(l);
        what = "the U01 card is rebuilt in the 81-column layout: title to columns 10-33 and 43-66, the fields "
               "of columns 55-56, 61-62 and 64-65 to 70-71, 76-77 and 79-80, \"01\" in columns 73-74";
    } else {
        return;
    }
    pending_rewrite = what;
}

void Model::dav_u01(Buf &l) {
    const std::size_t len = std::strlen(l.b);
    char source[80];
    long long source_org[80];
    // Copied before the blanking below, which overwrites columns the fields are read from. With
    // len as read, copy_fields skips a field that starts past the end and shortens one that
    // straddles it.
    std::memcpy(source, l.b, sizeof source);
    std::copy(l.org, l.org + 80, source_org);
    for (std::size_t i = len; i < 9; ++i) {
        l.b[i] = ' ';
        l.org[i] = -1;
    }
    std::memset(l.b + 9, ' ', 71);
    std::fill(l.org + 9, l.org + 80, -1LL);
    copy_fields(l.b, l.org, source, source_org, len, kU01Map, std::size(kU01Map));
    put_at(l.b, l.org, 72, "01", 2);
    l.b[80] = '\n';
    l.b[81] = '\0';
    l.org[80] = l.org[81] = -1;
    // Fields may land beyond the bytes read; without raising org_hi, the next read into this
    // buffer would leave their origins stale.
    l.org_hi = std::max<std::size_t>(l.org_hi, 82);
}

// Must follow the writing of card c before any other card or read: the text comes from last_card,
// and the aligner marks only cards of the current batch as named.
void Model::note_missing_line(std::size_t c, std::size_t number, const std::string &what) {
    Attach a;
    a.c0 = static_cast<long long>(c);
    a.c1 = a.c0 + 1;
    add(a, lines() + 1, 1, kind::inserted,
        "the deck has no line " + std::to_string(number) + ": the import writes " + what + " in its place",
        std::string(trimmed(last_card)), a.card());
}

void Model::run_dav() {
    if (in.part == Part::area) return copy_from_kind('U');
    Buf l;
    read(l, kLineWidth);
    header_card(l);

    read(l, kLineWidth);
    const std::string before = card_text(l.b);
    const std::size_t len = std::strlen(l.b);
    if (len < 70) pad(l.b, l.org, 72);
    // The five bytes include the NUL: "121" at offsets 69 to 71, the newline at 72, the end at 73.
    // A read of 73 characters therefore loses nothing, a longer one its tail.
    put_at(l.b, l.org, 69, "121\n", 5);
    std::size_t c = put_buf(l);
    if (!l.got) {
        note_missing_line(c, 2, "a card with \"121\" in columns 70-72");
    } else if (std::string_view(before) != last_card) {
        Attach a;
        a.c0 = static_cast<long long>(c);
    a.c1 = a.c0 + 1;
        add(a, l.piece.line, 70, kind::rewritten,
            std::string("the import puts \"121\" in columns 70-72 of line 2") +
                (len > 73 ? " and cuts the card after them" : ""),
            std::string(trimmed(last_card)), a.card());
    }
    for (int i = 0; i < 3; ++i) {
        read(l, kLineWidth);
        c = put_buf(l);
        if (!l.got) note_missing_line(c, static_cast<std::size_t>(3 + i), "a blank card");
    }
    c = put_constant(kDavT5Card, reader_line());
    Attach a;
    a.c0 = static_cast<long long>(c);
    a.c1 = a.c0 + 1;
    add(a, reader_line(), 1, kind::inserted, "the import adds a T 5 title card after the first five lines",
        std::string(trimmed(last_card)), a.card());
    reference_cards();
    body(true);
}

}  // namespace kal_lint::model
