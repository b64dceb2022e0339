// Export to the zun and vek layouts.  Both open with six generated header
// cards: "ZP1" and "ZP2" carry project data taken in fixed columns from the
// title cards (records 2, 3 and 6), "ZP3" to "ZP6" are bare.  From record 7
// on the cards are selected by kind: in the project part only a few kinds
// (more in vek, two of them with columns blanked), in the area part every
// card but U, X1 and X4 cards.  The builders and the selection are shared
// with the re-scrambling export.
#include <cstring>
#include <initializer_list>

#include "common/cards.h"
#include "export/export.h"

namespace kal {

namespace {

constexpr std::size_t kZp1Len = 78;
constexpr std::size_t kZp2Len = 61;

// ZP1 from "T 1" (the project title) and "T 2".
constexpr field kZp1FromT1[] = {{8, 6, 60}};
constexpr field kZp1FromT2[] = {{68, 6, 2}, {71, 74, 6}};
// ZP2 from "T 2" and "T 5", in this order.
constexpr field kZp2FromT2[] = {{4, 31, 11}, {15, 66, 8}};
constexpr field kZp2FromT5[] = {{24, 6, 8}, {33, 26, 6}, {40, 36, 16}, {57, 16, 4}};

// Blank `count` characters from `from`, only those the card has.
void blank_within(char *card, std::size_t from, std::size_t count) {
    const std::size_t n = std::strlen(card);
    for (std::size_t i = from; i < from + count && i < n; ++i) card[i] = ' ';
}

void exp_zun_head(exp_state &exp) {
    char t1[kCardBuf], t2[kCardBuf], t5[kCardBuf];
    exp_read_record(exp, t1);  // header card, dropped
    exp_read_record(exp, t1);  // "T 1"
    exp_read_record(exp, t2);  // "T 2"
    for (int i = 0; i < 3; ++i) exp_read_record(exp, t5);  // "T 3", "T 4" dropped; "T 5"
    char head[kZpCards][kCardBuf];
    build_zp_head(head, t1, t2, t5);
    for (char *card : head) exp_put_line(exp, card);
}

}  // namespace

void build_zp_head(char (&head)[kZpCards][kCardBuf], const char *t1, const char *t2, const char *t5) {
    build_zp1(head[0], t1, t2);
    build_zp2(head[1], t2, t5);
    std::size_t i = 2;
    for (const char *zp : {"ZP3\n", "ZP4\n", "ZP5\n", "ZP6\n"}) std::strcpy(head[i++], zp);
}

void build_zp1(char *card, const char *t1, const char *t2) {
    std::memset(card, ' ', kZp1Len);
    put_text(card, 0, "ZP1");
    field_copy(card, t1, std::strlen(t1), kZp1FromT1);
    const std::size_t len2 = std::strlen(t2);
    field_copy(card, t2, len2, kZp1FromT2);
    if (len2 <= 74) put_text(card, 71, "I-P");
    card[kZp1Len] = '\n';
    card[kZp1Len + 1] = '\0';
}

void build_zp2(char *card, const char *t2, const char *t5) {
    std::memset(card, ' ', kZp2Len);
    put_text(card, 0, "ZP2");
    field_copy(card, t2, std::strlen(t2), kZp2FromT2);
    field_copy(card, t5, std::strlen(t5), kZp2FromT5);
    card[kZp2Len] = '\n';
    card[kZp2Len + 1] = '\0';
}

bool zun_vek_select(char *card, zun_vek layout, bool &in_area) {
    if (begins_ci(card, "X4") || begins_ci(card, "X1")) return false;
    const char k = card_kind(card);
    if (k == 'U') {
        in_area = true;
        return false;
    }
    if (in_area) return true;
    if (layout == zun_vek::zun) return k == 'A' || k == 'G' || k == 'M' || k == 'X';
    if (!(k == 'A' || k == 'G' || k == 'I' || k == 'M' || k == 'W' || k == 'X')) return false;
    if (begins_ci(card, "W3")) return false;
    if (begins_ci(card, "I 2")) {
        blank_within(card, 77, 3);
    } else if (begins_ci(card, "W1")) {
        blank_within(card, 9, 14);
    }
    return true;
}

int exp_zun_vek(exp_state &exp, exp_scope scope, zun_vek layout) {
    exp_zun_head(exp);
    bool in_area = false;
    char buf[kCardBuf];
    while (exp_read_record(exp, buf) == 0) {
        if (scope == exp_scope::project && card_kind(buf) == 'U') return 0;
        if (zun_vek_select(buf, layout, in_area)) exp_put_line(exp, buf);
    }
    return 0;
}

}  // namespace kal
