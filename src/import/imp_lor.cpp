// Import of card files in the lor layout: the deck card for card, every card
// written exactly as read.  Only the opening changes (the header card in
// place of line 1), the reference cards are merged, the contractor block
// follows the G cards, and the project part loses its own CD/CS cards and
// its Q cards directly followed by an SD card (with that SD card).
#include "import/import.h"

namespace kal {

int imp_lor(imp_state &imp, imp_scope scope) {
    if (scope == imp_scope::area) return imp_copy_from_kind(imp, 'U');

    char line[kLineBuf];
    if (imp_read_line(imp, line, kLineWidth) == 0) imp_put_header_card(imp);
    for (int i = 0; i < 5; ++i)
        if (imp_read_line(imp, line, kLineWidth) == 0) imp_put_line(imp, line);
    imp_put_reference_cards(imp);

    imp_put_deck_body(imp, scope, nullptr);
    return 0;
}

}  // namespace kal
