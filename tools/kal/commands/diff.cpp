// kal diff: the cards of two files compared by content, whatever each file is
// (a scrambled project file, a card file as an import stores it, cards one a
// line; card_source.h), printed in unified diff form with card numbers, as
// counts (--stat) or as a verdict alone (--brief).  Key material plays no
// part: two scrambled files with the same cards are equal.  Exit status as
// diff's: 0 equal, 1 different, 2 trouble.
//
// The cards are held as their hashes (8 bytes a card) and compared by them;
// the files are then read again side by side along the changes found, the
// texts of each pair of cards left equal compared and the hunks' cards
// printed.  Two different cards that share a hash are found there, and the
// comparison is then made again on the cards held in memory.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "cli/command.h"
#include "cli/help.h"
#include "cli/options.h"
#include "cores/card_diff.h"
#include "cores/text.h"
#include "run/card_source.h"
#include "run/card_stream.h"
#include "run/key_check.h"
#include "run/side_by_side.h"

namespace kal_tool {

namespace {

// Options of diff.
struct DiffOptions {
    std::string a, b;
    std::size_t context = 3;       // -U N: cards of context around each change
    std::string color = "auto";    // --color: auto (the default), always or never
    bool stat = false;             // --stat: the counts only
    bool brief = false;            // -q/--brief: only whether they differ
    std::string layout;            // --layout of card files without a layout's extension
    std::string part;              // --part of card files' imports
};

// The escape sequences of coloured output.
struct Colors {
    const char *header = "", *hunk = "", *removed = "", *added = "", *reset = "";
};

Colors colors_for(const std::string &when) {
    bool on = when == "always";
    if (when == "auto") on = os_is_terminal(kStdout) && os_get_env("NO_COLOR").empty();
    if (!on) return {};
    return {"\x1b[1m", "\x1b[36m", "\x1b[31m", "\x1b[32m", "\x1b[m"};
}

// A range of a hunk header: "l,n" with l the first card (from 1), "l" for one
// card, and for none the card before the place ("l,0").
std::string range(std::size_t first, std::size_t count) {
    if (count == 1) return std::to_string(first + 1);
    return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

void print_line(const Colors &colors, const char *color, char mark, std::string_view card) {
    std::fputs(color, stdout);
    std::fputc(mark, stdout);
    std::fwrite(card.data(), 1, card.size(), stdout);
    std::fputs(*color != '\0' ? colors.reset : "", stdout);
    std::fputc('\n', stdout);
}

// The hunks of the changes, each with `context` equal cards around its
// changes; changes closer than twice that share a hunk.
void print_unified(const CardSource &a, const CardSource &b, const std::vector<Change> &changes,
                   std::size_t context, const Colors &colors) {
    std::printf("%s--- %s%s\n", colors.header, a.name.c_str(), colors.reset);
    std::printf("%s+++ %s%s\n", colors.header, b.name.c_str(), colors.reset);
    for (const Hunk &h : unified_hunks(changes, a.cards.size(), context)) {
        std::printf("%s@@ -%s +%s @@%s\n", colors.hunk, range(h.a_from, h.a_to - h.a_from).c_str(),
                    range(h.b_from, h.b_to - h.b_from).c_str(), colors.reset);
        std::size_t i = h.a_from;
        for (std::size_t k = h.first; k <= h.last; ++k) {
            const Change &c = changes[k];
            for (; i < c.a_first; ++i) print_line(colors, "", ' ', a.cards[i]);
            for (std::size_t x = 0; x < c.a_count; ++x) print_line(colors, colors.removed, '-', a.cards[c.a_first + x]);
            for (std::size_t y = 0; y < c.b_count; ++y) print_line(colors, colors.added, '+', b.cards[c.b_first + y]);
            i = c.a_first + c.a_count;
        }
        for (; i < h.a_to; ++i) print_line(colors, "", ' ', a.cards[i]);
    }
}

// The counts of --stat.
void print_stat(const std::string &a, const std::string &b, std::size_t n, std::size_t m,
                const std::vector<Change> &changes) {
    std::size_t changed = 0, inserted = 0, deleted = 0;
    for (const Change &c : changes) {
        const std::size_t paired = c.a_count < c.b_count ? c.a_count : c.b_count;
        changed += paired;
        inserted += c.b_count - paired;
        deleted += c.a_count - paired;
    }
    std::printf("%s -> %s: %s, %s, %s (%s -> %s)\n", a.c_str(), b.c_str(),
                count_of(changed, "card changed", "cards changed").c_str(),
                count_of(inserted, "inserted", "inserted").c_str(), count_of(deleted, "deleted", "deleted").c_str(),
                count_of(n, "card", "cards").c_str(), count_of(m, "card", "cards").c_str());
}

// The verdict or the counts, once the changes are known; nothing when there
// are none.
void print_summary(const DiffOptions &options, const std::string &a, const std::string &b, std::size_t n,
                   std::size_t m, const std::vector<Change> &changes) {
    if (changes.empty()) return;
    if (options.brief) {
        std::printf("Cards of %s and %s differ\n", a.c_str(), b.c_str());
    } else if (options.stat) {
        print_stat(a, b, n, m, changes);
    }
}

// Both sides loaded at once (decoding is most of the work); false after
// reporting why either could not be.
bool load_both(const DiffOptions &options, const CardSourceOptions &load, CardSource &a, CardSource &b) {
    CardSourceError error_a, error_b;
    bool ok_a = false, ok_b = false;
    run_side_by_side({[&] { ok_a = load_cards(options.a, load, a, error_a); },
                      [&] { ok_b = load_cards(options.b, load, b, error_b); }});
    for (const CardSourceError *e : {ok_a ? nullptr : &error_a, ok_b ? nullptr : &error_b}) {
        if (e != nullptr) report_card_source_error(*e);
    }
    return ok_a && ok_b;
}

// The comparison of two sides held in memory with their texts: the way of
// a pair of files in which two different cards share a hash.
int diff_in_memory(const DiffOptions &options, const CardSourceOptions &load, const Colors &colors) {
    CardSource a, b;
    if (!load_both(options, load, a, b)) return kExitUsage;
    CardNumbers numbers;
    const NumberedCards na = numbers.number(a.cards), nb = numbers.number(b.cards);
    const std::vector<Change> changes = diff_sequences(na, nb);
    if (changes.empty()) return kExitOk;
    if (options.brief || options.stat) {
        print_summary(options, a.name, b.name, a.cards.size(), b.cards.size(), changes);
    } else {
        print_unified(a, b, changes, options.context, colors);
    }
    return flush_stdout() ? kExitFailed : kExitUsage;
}

// Where the unified output goes while the files are read again: kept in
// `text` while it stays within kHeld (standard output takes it once every
// pair of cards has been compared), or with `direct` written to standard
// output a piece at a time.
struct Printer {
    static constexpr std::size_t kHeld = std::size_t{8} << 20, kPiece = std::size_t{64} << 10;
    explicit Printer(const Colors &c, bool to_stdout = false) : colors(&c), direct(to_stdout) {}
    const Colors *colors;
    bool direct = false;
    bool overflow = false;  // more than kHeld: printed again afterwards
    std::string text;

    void put(const char *color, char mark, std::string_view card) {
        text += color;
        text += mark;
        text += card;
        if (*color != '\0') text += colors->reset;
        text += '\n';
        settle();
    }
    void settle() {
        if (direct && text.size() >= kPiece) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            text.clear();
        } else if (!direct && text.size() > kHeld) {
            overflow = true;
            std::string().swap(text);
        }
    }
    bool on() const { return !overflow; }
};

enum class Walk { equal, unequal, failed };

// A part of the walk: from card i of A and j of B, changes [k, k_end), up to
// the end of both (`last`) or to cards i_end and j_end, which lie in an
// equal stretch outside every hunk; `hunk` the first hunk it prints.
struct Part {
    std::size_t i = 0, j = 0, k = 0, k_end = 0, i_end = 0, j_end = 0, hunk = 0;
    bool first = true, last = true;
};

// Read A and B again side by side along `changes`, comparing the texts of
// every pair of cards the changes leave equal (unequal: two different cards
// share a hash, or a file changed since it was read), and with `printer`
// printing the unified hunks as print_unified does.
Walk walk_cards(const CardSource &a, const CardSource &b, const std::vector<Change> &changes,
                const std::vector<Hunk> &hunks, const Part &part, Printer *printer) {
    CardStream sa(a, true, part.i), sb(b, true, part.j);
    std::size_t i = part.i, h = part.hunk;
    bool open = false;  // the header of hunks[h] is printed
    std::string_view ta, tb;
    const auto lost = [&] { return sa.failed() || sb.failed() ? Walk::failed : Walk::unequal; };
    const auto header = [&] {
        if (open || h >= hunks.size() || i != hunks[h].a_from) return;
        open = true;
        const Hunk &k = hunks[h];
        printer->text += printer->colors->hunk;
        printer->text += "@@ -" + range(k.a_from, k.a_to - k.a_from) + " +" + range(k.b_from, k.b_to - k.b_from) + " @@";
        printer->text += printer->colors->reset;
        printer->text += '\n';
    };
    const auto printing = [&] { return printer != nullptr && printer->on(); };
    if (printing() && part.first) {
        printer->text += std::string(printer->colors->header) + "--- " + a.name + printer->colors->reset + "\n";
        printer->text += std::string(printer->colors->header) + "+++ " + b.name + printer->colors->reset + "\n";
    }
    for (std::size_t k = part.k; k <= part.k_end; ++k) {
        const Change c = k < part.k_end ? changes[k] : Change{part.i_end, 0, part.j_end, 0};
        for (; i < c.a_first; ++i) {
            if (!sa.next(ta) || !sb.next(tb)) return lost();
            if (ta != tb) return Walk::unequal;
            if (!printing()) continue;
            header();
            if (!open) continue;
            printer->put("", ' ', ta);
            if (k > hunks[h].last && i + 1 == hunks[h].a_to) open = false, ++h;
        }
        if (k == part.k_end) break;
        if (printing()) header();
        for (std::size_t x = 0; x < c.a_count; ++x) {
            if (!sa.next(ta)) return lost();
            if (printing()) printer->put(printer->colors->removed, '-', ta);
        }
        for (std::size_t y = 0; y < c.b_count; ++y) {
            if (!sb.next(tb)) return lost();
            if (printing()) printer->put(printer->colors->added, '+', tb);
        }
        i += c.a_count;
        if (printing() && open && k == hunks[h].last && i == hunks[h].a_to) open = false, ++h;
    }
    if (part.last && (sa.next(ta) || sb.next(tb))) return Walk::unequal;  // a file grew since it was read
    return sa.failed() || sb.failed() ? Walk::failed : Walk::equal;
}

// Whether a side can be read again from any card.
bool seekable(const CardSource &side) { return !side.hashes_only || side.from_any_card; }

// The walk in one part, or in two read at once when the files are large and
// can be read from any card: cut in the equal stretch outside every hunk
// nearest the middle of A.
std::vector<Part> parts_of(const CardSource &a, const CardSource &b, const std::vector<Change> &changes,
                           const std::vector<Hunk> &hunks, bool printing) {
    const std::size_t n = a.count(), m = b.count();
    Part whole;
    whole.k_end = changes.size();
    whole.i_end = n;
    whole.j_end = m;
    constexpr std::size_t kTwoPartsFrom = std::size_t{1} << 15;
    if (n + m < 2 * kTwoPartsFrom || !seekable(a) || !seekable(b) || !threads_allowed()) return {whole};
    const Cut cut = equal_cut(changes, n, m, printing ? &hunks : nullptr, n / 2);
    if (!cut.found) return {whole};
    const std::size_t best_i = cut.i, best_j = cut.j, best_k = cut.k;
    Part one = whole, two = whole;
    one.k_end = best_k;
    one.i_end = best_i;
    one.j_end = best_j;
    one.last = false;
    two.first = false;
    two.i = best_i;
    two.j = best_j;
    two.k = best_k;
    std::size_t first_hunk = 0;
    while (first_hunk < hunks.size() && hunks[first_hunk].last < best_k) ++first_hunk;
    two.hunk = first_hunk;
    return {one, two};
}

// The walk in its parts, each printing into a printer of its own.
Walk walk_parts(const CardSource &a, const CardSource &b, const std::vector<Change> &changes, std::size_t context,
                std::vector<Printer> *printers) {
    const std::vector<Hunk> hunks = printers != nullptr ? unified_hunks(changes, a.count(), context) : std::vector<Hunk>();
    std::vector<Part> parts = parts_of(a, b, changes, hunks, printers != nullptr);
    if (printers != nullptr && printers->front().direct) {  // standard output takes the parts in turn
        Part whole;
        whole.k_end = changes.size();
        whole.i_end = a.count();
        whole.j_end = b.count();
        parts = {whole};
    }
    Walk walked[2] = {Walk::equal, Walk::equal};
    if (printers != nullptr) printers->resize(parts.size(), Printer(*printers->front().colors, printers->front().direct));
    std::vector<std::function<void()>> tasks;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        tasks.push_back([&, p] {
            walked[p] = walk_cards(a, b, changes, hunks, parts[p], printers != nullptr ? &(*printers)[p] : nullptr);
        });
    }
    run_side_by_side(tasks);
    for (const Walk w : walked)
        if (w == Walk::failed) return w;
    for (const Walk w : walked)
        if (w == Walk::unequal) return w;
    return Walk::equal;
}

// The library's reason a file could not be read again.
void report_walk_failure(const CardSource &a, const CardSource &b) {
    for (const CardSource *side : {&a, &b}) {
        CardStream probe(*side, false);
        std::string_view card;
        while (probe.next(card)) {
        }
        if (probe.failed() && side->kind == CardSourceKind::lines) {
            report(probe.error().message);  // the system's reason, in the tool's words
            return;
        }
        if (probe.failed()) {
            report_library_message(probe.error());
            report("Cannot decode the cards of " + shown_name(side->name));
            return;
        }
    }
    report("Cannot read " + shown_name(a.name) + " or " + shown_name(b.name) + " again");
}

int cmd_diff(const DiffOptions &options) {
    if (options.a == "-" && options.b == "-") return usage_error("diff: only one side can be standard input (-)");
    CardSourceOptions load;
    load.layout = options.layout;
    load.part = options.part;
    load.hashes_only = true;
    const Colors colors = colors_for(options.color);

    CardSource a, b;
    if (!load_both(options, load, a, b)) return kExitUsage;

    for (const CardSource *side : {&a, &b})
        if (side->kind == CardSourceKind::scrambled) warn_wrong_key(side->name);
    // The hashes go before the search (the cards are counted from here on).
    const std::vector<Change> changes = diff_hashes(std::move(a.hashes), std::move(b.hashes));

    const bool unified = !options.brief && !options.stat && !changes.empty();
    const auto on_error = [&](Walk walked) {
        if (walked == Walk::failed) {
            report_walk_failure(a, b);
            return kExitUsage;
        }
        CardSourceOptions texts = load;  // two cards share a hash: compared again by their texts
        texts.hashes_only = false;
        return diff_in_memory(options, texts, colors);
    };
    std::vector<Printer> printers{Printer(colors)};
    const Walk walked = walk_parts(a, b, changes, options.context, unified ? &printers : nullptr);
    if (walked != Walk::equal) return on_error(walked);
    if (changes.empty()) return kExitOk;
    bool overflow = false;
    for (const Printer &p : printers) overflow = overflow || p.overflow;
    if (!unified) {
        print_summary(options, a.name, b.name, a.count(), b.count(), changes);
    } else if (!overflow) {
        for (const Printer &p : printers) std::fwrite(p.text.data(), 1, p.text.size(), stdout);
    } else {
        // Too long to hold: every pair is known equal, the output is printed
        // as the files are read once more, in one part.
        std::vector<Printer> direct{Printer(colors, true)};
        const Walk again = walk_parts(a, b, changes, options.context, &direct);
        std::fwrite(direct.front().text.data(), 1, direct.front().text.size(), stdout);
        if (again == Walk::failed) return on_error(again);
        if (again != Walk::equal) {
            report("Cannot compare " + shown_name(a.name) + " and " + shown_name(b.name) +
                   ": a file changed while it was read");
            return kExitUsage;
        }
    }
    return flush_stdout() ? kExitFailed : kExitUsage;
}

}  // namespace

CommandRun define_diff(CLI::App &command, CommonOptions &) {
    auto options = std::make_shared<DiffOptions>();
    command.add_option("A", options->a, "the old file (- is standard input)")->required()->type_name("");
    command.add_option("B", options->b, "the new file (- is standard input)")->required()->type_name("");
    command.add_option("-U,--unified", options->context, "cards of context around each change (default 3)")
        ->type_name("N");
    command.add_flag("--color{always}", options->color,
                     "colour the output: auto (on a terminal, unless NO_COLOR is set), always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->type_name("[=WHEN]");
    command.formatter(flag_value_formatter());
    command.add_flag("--stat", options->stat, "only count the cards changed, inserted and deleted");
    command.add_flag("-q,--brief", options->brief, "only say whether the cards differ");
    add_card_file_options(&command, options->layout, options->part,
                          "layout of card files whose extension names none (dav, lor or zun)",
                          "which cards of a card file the import keeps: project (default), all or area");
    command.footer("Each side is a scrambled project file (its cards), a card file (.dav, .lor, .zun, or --layout:\n"
                   "the cards 'kal import' would store) or any other text file (one card a line).\n"
                   "Key material plays no part.  Exit status: 0 the cards are equal, 1 they differ, 2 trouble.\n"
                   "Example: kal diff --color=always old.enc new.enc | less -R");
    return [options] { return cmd_diff(*options); };
}

}  // namespace kal_tool
