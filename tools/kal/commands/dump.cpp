// `kal dump`: the decoded cards of a scrambled project file, one a line,
// as the library's lor export of the whole file gives them (so a card looks
// here exactly as every export sees it), with a column ruler and record
// numbers if asked; a card file (or standard input) shows the cards the
// loader of card_source.h gives, which for a card file in a known layout
// are the cards an import would store.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "cores/text.h"
#include "kal/format.h"
#include "run/card_source.h"
#include "run/explain.h"
#include "run/file_report.h"
#include "run/targets.h"

namespace kal_tool {

namespace {

// Options of dump.
struct DumpOptions {
    std::string file;
    std::string records;  // --records A-B, empty for all
    bool number = false;  // --number: prefix each card with its record number
    bool ruler = false;   // --ruler: a column ruler above the cards
    std::string layout;   // --layout of a card file ("" = by extension)
    std::string part;     // --part of a card file's import ("" = import's default)
};

// The width of the --number prefix ("%6zu  ").
constexpr std::size_t kNumberWidth = 8;

// The width of the ruler above cards whose longest is `longest` characters:
// at least the 80 columns of a punched card, at most the 320 a card holds.
std::size_t ruler_width(std::size_t longest) {
    std::size_t width = longest < 80 ? 80 : longest;
    width = (width + 9) / 10 * 10;
    return width > KAL_RECORD_SIZE ? KAL_RECORD_SIZE : width;
}

// Two lines on standard output: the column numbers every 10 columns (the
// number ending at its column, counted from 1), then a tick line ("+" at
// each fifth column, "|" at each tenth), `width` columns long, rounded up
// to a multiple of 10, and shifted right as the --number prefix shifts the
// cards when `numbered`.
void print_ruler(std::size_t width, bool numbered) {
    const std::string indent(numbered ? kNumberWidth : 0, ' ');
    std::string numbers, ticks;
    for (std::size_t column = 1; column <= width; ++column) {
        ticks += column % 10 == 0 ? '|' : column % 5 == 0 ? '+' : '-';
        if (column % 10 == 0) {
            const std::string label = std::to_string(column);
            numbers.append(column - numbers.size() - label.size(), ' ');
            numbers += label;
        }
    }
    std::printf("%s%s\n%s%s\n", indent.c_str(), numbers.c_str(), indent.c_str(), ticks.c_str());
}

// True when dump reads `file` through the loader: standard input, or an
// existing file that is no scrambled project file but can be cards.
bool dump_through_loader(const DumpOptions &options) {
    if (options.file == "-") return true;
    const OsFileInfo info = os_file_info(options.file);
    // A missing file, and anything that is no regular file, keep the
    // library's own message and explanation.
    if (!info.exists || !info.regular) return false;
    const std::string head = read_head(options.file, KAL_FIRST_RECORD_AT);
    return !has_key_block(head) && looks_like_cards(head, info.size);
}

// dump of such a file: cards `first` to `last` (from 1).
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
        std::size_t longest = 0;
        for (std::size_t n = first; n <= count && n <= last; ++n) {
            longest = source.cards[n - 1].size() > longest ? source.cards[n - 1].size() : longest;
        }
        print_ruler(ruler_width(longest), options.number);
    }
    for (std::size_t n = first; n <= count && n <= last; ++n) {
        const std::string_view card = source.cards[n - 1];
        if (options.number) std::printf("%6zu  ", n);
        std::fwrite(card.data(), 1, card.size(), stdout);
        std::fputc('\n', stdout);
    }
    return flush_stdout() ? kExitOk : kExitFailed;
}

// Parse "A-B", "A-", "-B" or "N" (record numbers from 1) into [first, last].
bool parse_range(const std::string &text, std::size_t &first, std::size_t &last) {
    const auto number = [](const std::string &s, std::size_t &value) {
        if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        value = std::stoull(s);
        return value >= 1;
    };
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) return number(text, first) && ((last = first), true);
    const std::string a = text.substr(0, dash), b = text.substr(dash + 1);
    if (a.empty() && b.empty()) return false;
    first = 1;
    last = SIZE_MAX;
    if (!a.empty() && !number(a, first)) return false;
    if (!b.empty() && !number(b, last)) return false;
    return first <= last;
}

int cmd_dump(const DumpOptions &options) {
    std::size_t first = 1, last = SIZE_MAX;
    if (!options.records.empty() && !parse_range(options.records, first, last)) {
        return usage_error("Option --records takes A-B, A-, -B or N with record numbers from 1, not '" +
                           options.records + "'");
    }
    // An empty file holds no card of either kind: saying nothing and
    // succeeding would pass it off as a file without cards.
    if (options.file != "-") {
        const OsFileInfo info = os_file_info(options.file);
        if (info.exists && info.regular && info.size == 0) {
            report("Cannot decode the cards of '" + options.file + "': not a scrambled project file (0 bytes; one has at least " +
                   with_commas(KAL_FIRST_RECORD_AT) + ")");
            return kExitFailed;
        }
        // Nor does a file of bytes that are no text: no key block, and a NUL
        // in its first bytes (random bytes, a program), which no card file
        // holds.
        if (info.exists && info.regular) {
            const std::string head = read_head(options.file, KAL_FIRST_RECORD_AT);
            const std::size_t nul = head.find('\0');
            if (!has_key_block(head) && nul != std::string::npos) {
                report("Cannot read '" + options.file + "': it is neither a scrambled project file (no valid key block) "
                       "nor a card file (a NUL byte at offset " + with_commas(nul) + ")");
                return kExitFailed;
            }
        }
    }
    if (dump_through_loader(options)) return dump_loaded(options, first, last);
    // The head is read first: the warnings name what `kal verify` would.
    std::string error;
    ReadAgain source;
    if (!read_again(options.file, source, error)) {
        report(error);
        return kExitFailed;
    }
    const auto head = read_file_head(source.path, error);
    // The library would name a pipe's copy; the reason is told here.
    if (source.spool && head && !undecodable(*head).empty()) {
        report("Cannot decode the cards of '" + options.file + "': " + undecodable(*head));
        return kExitFailed;
    }
    const auto print_card = [&options](std::size_t n, std::string_view card) {
        if (options.number) std::printf("%6zu  ", n);
        std::fwrite(card.data(), 1, card.size(), stdout);
        std::fputc('\n', stdout);
    };
    // The cards come one at a time from the library's reader; the findings
    // are tallied as they pass.  The ruler's width is the longest card it
    // stands over, so with a ruler the cards are read twice, or from a file
    // that cannot be read again (a pipe, a device) those shown are held.
    DecodeFailure failure;
    DecodedTally tally;
    std::size_t count = 0;
    const bool twice = options.ruler && os_file_info(source.path).regular;
    std::size_t longest = 0;
    std::vector<std::string> held;
    const bool read = for_each_card_of(source.path, failure, [&](std::string_view card) {
        tally.add(card);
        ++count;
        if (count < first || count > last) return;
        if (!options.ruler) {
            print_card(count, card);
        } else {
            longest = card.size() > longest ? card.size() : longest;
            if (!twice) held.emplace_back(card);
        }
    });
    if (!read) return kExitFailed;
    // Records asked for that the file does not have are no empty answer.
    if (!options.records.empty() && first > count) {
        report("No record " + options.records + ": '" + options.file + "' has " + std::to_string(count) +
               (count == 1 ? " record" : " records"));
        return kExitFailed;
    }
    if (options.ruler) {
        print_ruler(ruler_width(longest), options.number);
        if (twice) {
            std::size_t n = 0;
            const bool again = for_each_card_of(source.path, failure, [&](std::string_view card) {
                ++n;
                if (n >= first && n <= last) print_card(n, card);
            });
            if (!again) return kExitFailed;
        } else {
            for (std::size_t i = 0; i < held.size(); ++i) print_card(first + i, held[i]);
        }
    }
    if (!flush_stdout()) return kExitFailed;
    if (head) {
        std::vector<std::string> findings;
        for (const Fault &fault : head->faults) findings.push_back(fault.what);
        for (std::string &finding : tally.findings(*head)) findings.push_back(std::move(finding));
        warn_damage(options.file, findings);
    }
    return kExitOk;
}

}  // namespace

CommandRun define_dump(CLI::App &command, CommonOptions &) {
    auto options = std::make_shared<DumpOptions>();
    command.add_option("FILE", options->file, "scrambled project file")->required()->type_name("");
    command.add_option("--records", options->records, "only records A to B (from 1; A-, -B or N also)")
        ->type_name("A-B");
    command.add_flag("--number", options->number, "prefix each card with its record number");
    command.add_flag("--ruler", options->ruler, "a column ruler above the cards (numbered every 10 columns)");
    add_card_file_options(&command, options->layout, options->part,
                          "layout of a card file whose extension names none (dav, lor or zun)",
                          "which cards of a card file the import keeps: project (default), all or area");
    command.footer("A card file (.dav, .lor, .zun, or --layout) is shown as 'kal import' would store it;\n"
                   "any other text file one card a line.\n"
                   "Example: kal dump --ruler --number --records 1-5 project.enc");
    return [options] { return cmd_dump(*options); };
}

}  // namespace kal_tool
