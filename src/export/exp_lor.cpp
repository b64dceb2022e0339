// Export to the lor layout: the deck itself, one line per record in file
// order, each card exactly as decoded.  Nothing is added, moved or dropped,
// not even the X1 and X4 cards; scope 0 ends before the first U card.
#include "common/cards.h"
#include "export/export.h"

namespace kal {

int exp_lor(int scope) {
    char buf[kCardBuf];
    while (exp_read_record(buf, 319) == 0) {
        if (scope == 0 && card_kind(buf) == 'U') return 0;
        exp_put_line(buf);
    }
    return 0;
}

}  // namespace kal
