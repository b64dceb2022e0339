// Export to the lor layout: the deck itself, one line per record in file
// order, each card exactly as decoded.  Nothing is added, moved or dropped,
// not even the X1 and X4 cards; the project scope ends before the first U
// card.
#include "common/cards.h"
#include "export/export.h"

namespace kal {

int exp_lor(exp_state &exp, exp_scope scope) {
    char buf[kCardBuf];
    while (exp_read_record(exp, buf) == 0) {
        if (scope == exp_scope::project && card_kind(buf) == 'U') return 0;
        exp_put_line(exp, buf);
    }
    return 0;
}

}  // namespace kal
