// `kal merge-file CURRENT BASE OTHER [PATH]`: git's merge driver for
// scrambled project files (merge=kal, docs/git.md), a three-way merge card
// by card (cores/card_merge.h).  CURRENT is rewritten in one pass through
// the card reader and writer keeping its key material (a card at its own
// place keeps its bytes); a conflict is left in it as a text merge leaves
// one, the merged cards with marker cards around the two sides.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cores/card_merge.h"
#include "cores/text.h"
#include "os/tool_os.h"
#include "run/card_source.h"
#include "run/side_by_side.h"

namespace kal_tool {

namespace {

// Options of merge-file.
struct MergeOptions {
    std::string current, base, other;  // git's %A, %O and %B
    std::string path;                  // git's %P: the file's name in the work tree ("" = CURRENT)
    std::vector<std::string> labels;   // -L: the names of CURRENT, BASE and OTHER in the markers
};

// A deck error in the tool's words: the library's message, with what the
// tool was doing.
std::string deck_message(const kal_error &error, const std::string &doing) {
    return doing + ": " + std::string(error.message);
}

// A conflict marker's label: printable, and short enough for a card.
std::string label_card(const char *marker, const std::string &label) {
    std::string card = marker;
    if (!label.empty()) card += " ";
    for (const char ch : label) {
        const auto c = static_cast<unsigned char>(ch);
        card += c < 32 || c == 127 ? '?' : ch;
    }
    if (card.size() > KAL_CARD_SIZE) card.resize(KAL_CARD_SIZE);
    return card;
}

// A path as one shell word, for a command printed to be run as it stands.
std::string shell_word(const std::string &value) {
    bool plain = !value.empty();
    for (const char c : value)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("-_./:@%+,").find(c) != std::string_view::npos);
    if (plain) return value;
    std::string out = "'";
    for (const char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string count_of(std::size_t n, const char *what, const char *plural) {
    return std::to_string(n) + " " + (n == 1 ? what : plural);
}

int cmd_merge_file(const MergeOptions &options) {
    if (options.labels.size() > 3) return usage_error("merge-file: -L names CURRENT, BASE and OTHER: at most three");
    for (const std::string *name : {&options.current, &options.base, &options.other}) {
        if (*name == "-") return usage_error("merge-file: the three files are named files, not standard input");
    }
    // The trimmed views of the three sides are compared; the cards written
    // are read again, all 320 characters of each, as the merge is written.
    const CardSourceOptions plain, with_deck;
    CardSource current, base, other;
    CardSourceError error_c, error_b, error_o;
    bool ok_c = false, ok_b = false, ok_o = false;
    run_side_by_side({[&] { ok_c = load_cards(options.current, with_deck, current, error_c); },
                      [&] { ok_b = load_cards(options.base, plain, base, error_b); },
                      [&] { ok_o = load_cards(options.other, with_deck, other, error_o); }});
    if (!ok_c) report_card_source_error(error_c);
    if (!ok_b) report_card_source_error(error_b);
    if (!ok_o) report_card_source_error(error_o);
    if (!ok_c || !ok_b || !ok_o) return kExitUsage;
    if (current.kind != CardSourceKind::scrambled) {
        report("Cannot merge into '" + options.current +
               "': it is not a scrambled project file (merge-file rewrites CURRENT as one)");
        return kExitUsage;
    }

    CardNumbers numbers;
    const NumberedCards nb = numbers.number(base.cards), nc = numbers.number(current.cards),
                        no = numbers.number(other.cards);
    const std::vector<MergeRegion> regions = merge_sequences(nb, nc, no);
    std::size_t conflicts = 0, taken = 0;
    for (const MergeRegion &r : regions) {
        conflicts += r.kind == MergeRegion::Kind::conflict ? 1 : 0;
        taken += r.kind == MergeRegion::Kind::other ? 1 : 0;
    }

    if (conflicts == 0 && taken == 0) return kExitOk;  // CURRENT is the merge

    // The merged deck as pieces: a card of CURRENT or OTHER, or a marker
    // card of a conflict.
    struct Piece {
        const CardSource *side;  // null for a marker
        std::size_t index;       // the card of `side`, or the marker (0 open, 1 middle, 2 close)
    };
    const auto label = [&](std::size_t k, const std::string &file, const char *side) {
        if (options.labels.size() > k) return options.labels[k];
        return options.path.empty() ? file : options.path + " (" + side + ")";
    };
    const std::string markers[3] = {label_card("<<<<<<<", label(0, options.current, "current")), "=======",
                                    label_card(">>>>>>>", label(2, options.other, "other"))};
    std::vector<Piece> merged;
    merged.reserve(current.cards.size() + 4 * conflicts);
    std::size_t at = 0;  // the next card of CURRENT
    const auto put = [&merged](const CardSource &side, std::size_t first, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) merged.push_back({&side, first + k});
    };
    for (const MergeRegion &r : regions) {
        put(current, at, r.current_first - at);
        if (r.kind == MergeRegion::Kind::other) {
            put(other, r.other_first, r.other_count);
        } else if (r.kind == MergeRegion::Kind::conflict) {
            merged.push_back({nullptr, 0});
            put(current, r.current_first, r.current_count);
            merged.push_back({nullptr, 1});
            put(other, r.other_first, r.other_count);
            merged.push_back({nullptr, 2});
        } else {
            put(current, r.current_first, r.current_count);
        }
        at = r.current_first + r.current_count;
    }
    put(current, at, current.cards.size() - at);

    // CURRENT rewritten in one pass, keeping its key material: a card of
    // CURRENT at its own position keeps its record's bytes, every other card
    // is encoded at its place with all its 320 characters.  A conflict is
    // left in the file itself, as a text merge leaves it: the marker cards
    // stand around the two sides, and verify, pack and edit refuse to pass
    // them until they are resolved.
    kal_error error{};
    struct ReaderClose {
        void operator()(kal_card_reader *r) const { kal_reader_close(r); }
    };
    struct WriterAbort {
        void operator()(kal_card_writer *w) const { kal_writer_abort(w); }
    };
    // The cards a piece takes, all 320 characters (bytes 128..255 at a
    // card's end included), by one reader per side that only moves forward:
    // the pieces of each side come in the side's order.  A card of CURRENT
    // at its own position keeps its record's bytes.
    struct Cursor {
        std::unique_ptr<kal_card_reader, ReaderClose> reader;
        std::size_t next = 0;  // the index of the card the reader gives next
        const char *card = nullptr;
        bool ended = false;
    };
    Cursor cursors[2];
    const std::string *names[2] = {&options.current, &options.other};
    const CardSource *sides[2] = {&current, &other};
    for (int k = 0; k < 2; ++k) {
        if (sides[k]->kind != CardSourceKind::scrambled) continue;
        cursors[k].reader.reset(kal_reader_open(names[k]->c_str(), nullptr, &error));
        if (!cursors[k].reader) {
            report(deck_message(error, "Cannot read '" + *names[k] + "'"));
            return kExitUsage;
        }
    }
    // Card `index` of a side under its cursor; false when it cannot be read.
    const auto seek = [&](int k, std::size_t index) {
        Cursor &c = cursors[k];
        while (c.next <= index) {
            if (kal_reader_next(c.reader.get(), &c.card, nullptr, &error) != 1) return false;
            ++c.next;
        }
        return true;
    };
    const SignalGuard guard(options.current);
    std::unique_ptr<kal_card_writer, WriterAbort> writer(
        kal_writer_create(options.current.c_str(), kal_reader_head(cursors[0].reader.get()), nullptr, &error));
    const auto failed = [&](const std::string &doing) {
        report(deck_message(error, doing + " '" + options.current + "'"));
        return kExitUsage;
    };
    if (!writer) return failed("Cannot write the merged cards to");
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const Piece &p = merged[i];
        int rc;
        if (p.side == nullptr) {
            rc = kal_writer_card(writer.get(), markers[p.index].data(), markers[p.index].size(), &error);
        } else {
            const int k = p.side == &current ? 0 : 1;
            if (cursors[k].reader) {
                if (!seek(k, p.index)) return failed("Cannot read the cards of");
                rc = k == 0 && p.index == i ? kal_writer_record(writer.get(), kal_reader_record(cursors[0].reader.get()), &error)
                                            : kal_writer_card(writer.get(), cursors[k].card, KAL_CARD_SIZE, &error);
            } else {
                const std::string_view card =
                    p.side->deck ? std::string_view(kal_deck_card(p.side->deck.get(), p.index, nullptr), KAL_CARD_SIZE)
                                 : p.side->cards[p.index];
                rc = kal_writer_card(writer.get(), card.data(), card.size(), &error);
            }
        }
        if (rc != KAL_OK) return failed("Cannot write the merged cards to");
    }
    // The cut-off record at CURRENT's end stays at the end.
    int got;
    while ((got = kal_reader_next(cursors[0].reader.get(), nullptr, nullptr, &error)) == 1) {
    }
    std::size_t tail_size = 0;
    const char *tail = got == 0 ? kal_reader_tail(cursors[0].reader.get(), &tail_size) : nullptr;
    if (got < 0 || kal_writer_tail(writer.get(), tail, tail_size, &error) != KAL_OK) return failed("Cannot read");
    if (kal_writer_commit(writer.release(), &error) != KAL_OK) return failed("Cannot write the merged cards to");
    if (conflicts == 0) return kExitOk;

    // Under git, CURRENT is a temporary file and PATH the file in the work
    // tree, which git fills with CURRENT as the merge leaves it.
    const std::string shown = options.path.empty() ? options.current : options.path;
    const std::string word = shell_word(shown);
    report_verbatim(shown + ": " + count_of(conflicts, "conflict", "conflicts") + "; the merged cards with " +
                    "conflict markers are in '" + shown + "' itself: 'kal edit " + word + "' to resolve them" +
                    (options.path.empty() ? std::string() : ", then 'git add " + word + "'"));
    return kExitFailed;
}

}  // namespace

CommandRun define_merge_file(CLI::App &command, CommonOptions &) {
    auto options = std::make_shared<MergeOptions>();
    command.add_option("CURRENT", options->current, "the file merged into (git's %A)")->required()->type_name("");
    command.add_option("BASE", options->base, "the common ancestor (git's %O)")->required()->type_name("");
    command.add_option("OTHER", options->other, "the other side (git's %B)")->required()->type_name("");
    command.add_option("PATH", options->path,
                       "the file's name in the work tree (git's %P): names the markers and the messages")
        ->type_name("");
    command.add_option("-L,--label", options->labels,
                       "the names of CURRENT, BASE and OTHER in the conflict markers (up to three times)")
        ->type_name("NAME");
    command.footer("Clean: CURRENT is rewritten with the merged cards, keeping its key material; exit status 0.\n"
                   "Conflicts: CURRENT holds the merged cards with <<<<<<< ======= >>>>>>> marker cards, which\n"
                   "'kal edit' resolves and verify refuses; exit status 1. Trouble: 2.\n"
                   "Setup: 'kal git-setup' in the repository.\n"
                   "Example: kal merge-file mine.enc base.enc theirs.enc");
    return [options] { return cmd_merge_file(*options); };
}

}  // namespace kal_tool
