// The column ruler of dump and dump of a card file (see dump_cards.h).
#include "commands/dump_cards.h"

#include <cstdio>

#include "run/card_source.h"
#include "kal/format.h"
#include "run/targets.h"

namespace kal_tool {

namespace {

// The width of the --number prefix ("%6zu  ").
constexpr std::size_t kNumberWidth = 8;

}  // namespace

// Adding 9 before the integer division rounds up to the next ten: 80 stays 80, 81 gives 90, 133
// gives 140. The cap comes last, so rounding cannot pass the record size.
std::size_t ruler_width(std::size_t longest) {
    std::size_t width = longest < 80 ? 80 : longest;
    width = (width + 9) / 10 * 10;
    return width > KAL_RECORD_SIZE ? KAL_RECORD_SIZE : width;
}

void print_ruler(std::size_t width, bool numbered) {
    const std::string indent(numbered ? kNumberWidth : 0, ' ');
    std::string numbers, ticks;
    for (std::size_t column = 1; column <= width; ++column) {
        // The tenth is tested first, because every tenth column is also a fifth.
        ticks += column % 10 == 0 ? '|' : column % 5 == 0 ? '+' : '-';
        if (column % 10 == 0) {
            const std::string label = std::to_string(column);
            // Pads so that the label's last digit lands on its column: at 100, with 90 characters
            // so far and a label of 3, 7 blanks go in.
            numbers.append(column - numbers.size() - label.size(), ' ');
            numbers += label;
        }
    }
    std::printf("%s%s\n%s%s\n", indent.c_str(), numbers.c_str(), indent.c_str(), ticks.c_str());
}

bool dump_through_loader(const DumpOptions &options) {
    if (options.file == "-") return true;
    const OsFileInfo info = os_file_info(options.file);
    // A missing file, and anything that is no regular file, keep the
    // library's own message and explanation.
    if (!info.exists || !info.regular) return false;
    const std::string head = read_head(options.file, KAL_FIRST_RECORD_AT);
    return !has_key_block(head) && looks_like_cards(head, info.size);
}

// `first` must be at least 1, as card n sits at index n - 1; `last` may lie past the end.
int dump_loaded(const DumpOptions &options, std::size_t first, std::size_t last) {
    CardSourceOptions load;
    load.layout = options.layout;
    load.part = options.part;
    CardSource source;
    CardSourceError error;
    if (!load_cards(options.file, load, source, error)) {
        if (error.trouble) {
            report_trouble(error.message);
        } else {
            report(error.message);
        }
        return kExitFailed;
    }
    const std::size_t count = source.cards.size();
    if (options.ruler) {
        // The ruler comes before the cards, so the selected range is measured beforehand; an empty
        // range leaves 0 and gives an 80-column ruler.
        std::size_t longest = 0;
        for (std::size_t n = first; n <= count && n <= last; ++n) {
            longest = source.cards[n - 1].size() > longest ? source.cards[n - 1].size() : longest;
        }
        print_ruler(ruler_width(longest), options.number);
    }
    for (std::size_t n = first; n <= count && n <= last; ++n) {
        const std::string_view card = source.cards[n - 1];
        if (options.number) std::printf("%6zu  ", n);
        // Written by length, so a zero byte within a card does not cut it short.
        std::fwrite(card.data(), 1, card.size(), stdout);
        std::fputc('\n', stdout);
    }
    // A failed flush turns the whole dump into a failure.
    return flush_stdout() ? kExitOk : kExitFailed;
}

}  // namespace kal_tool
