// Export to the dav layout and its tavrel variant.  A fixed head rewrites the
// opening records (header card, "T 1" with "02" at offsets 69-70, "T 2" to
// "T 4"; "T 5" is dropped), cards beginning "X4" are left out of the dav
// layout, and U01 cards go from the scrambled file's 80 columns to the dav
// layout's 65.  tavrel marks the header card with "TAVR" and keeps X4 cards.
#include <cstring>

#include "common/cards.h"
#include "export/export.h"

namespace kal {

namespace {

// Two-character fields of a U01 card and its title, scrambled side to dav side.
constexpr field kU01Map[] = {
    {9, 9, 24},   // title
    {54, 69, 2},
    {57, 72, 2},
    {60, 75, 2},
    {63, 78, 2},
};

void exp_dav_head(exp_state &exp, dav_variant variant) {
    char buf[kCardBuf];
    exp_read_record(exp, buf);  // the header card
    if (variant == dav_variant::tavrel) {
        // A header shorter than five characters is padded so that it still
        // carries the whole marker.
        pad_line(buf, 6);
        std::memcpy(buf + 1, "TAVR", 4);
    }
    exp_put_line(exp, buf);

    exp_read_record(exp, buf);  // "T 1"
    if (std::strlen(buf) < 70) pad_line(buf, 71);
    std::memcpy(buf + 69, "02\n", 4);
    exp_put_line(exp, buf);

    for (int i = 0; i < 3; ++i) {
        exp_read_record(exp, buf);
        exp_put_line(exp, buf);
    }
    exp_read_record(exp, buf);  // "T 5", dropped
}

}  // namespace

void exp_dav_u01(char *card) {
    const std::size_t n = std::strlen(card);
    if (n < 9) return;
    char source[80];
    std::memcpy(source, card, n < sizeof source ? n : sizeof source);
    std::memset(card + 9, ' ', 56);
    field_copy(card, source, n < sizeof source ? n : sizeof source, kU01Map);
    card[65] = '\n';
    card[66] = '\0';
}

int exp_dav(exp_state &exp, exp_scope scope, dav_variant variant) {
    exp_dav_head(exp, variant);
    char buf[kCardBuf];
    while (exp_read_record(exp, buf) == 0) {
        if (scope == exp_scope::project && card_kind(buf) == 'U') return 0;
        if (begins_ci(buf, "U01")) exp_dav_u01(buf);
        if (variant == dav_variant::tavrel || !begins_ci(buf, "X4")) exp_put_line(exp, buf);
    }
    return 0;
}

}  // namespace kal
