// `kal merge-file CURRENT BASE OTHER [PATH]`: git's merge driver for
// scrambled project files (merge=kal, docs/git.md), a three-way merge card
// by card (cores/card_merge.h).  CURRENT is rewritten in one pass through
// the card reader and writer keeping its key material (a card at its own
// place keeps its bytes); a conflict is left in it as a text merge leaves
// one, the merged cards with marker cards around the two sides.
//
// The three files' cards are held as their hashes (8 bytes a card) and
// merged by them.  While CURRENT is written, the files are read again on
// threads of their own and the texts of every pair of cards the merge took
// as equal compared; the merge is committed only when they are.  Two
// different cards that share a hash stop that write, and the merge is made
// again from the cards held in memory.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cores/card_merge.h"
#include "cores/text.h"
#include "os/tool_os.h"
#include "run/card_source.h"
#include "run/card_stream.h"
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

struct ReaderClose {
    void operator()(kal_card_reader *r) const { kal_reader_close(r); }
};
struct WriterAbort {
    void operator()(kal_card_writer *w) const { kal_writer_abort(w); }
};
using WriterPtr = std::unique_ptr<kal_card_writer, WriterAbort>;

// A stretch of two sequences that a merge takes as equal, card for card.
struct Stretch {
    std::size_t x_first, y_first, count;
};

// The equal stretches around `changes` of sequences of n and m cards.
std::vector<Stretch> equal_stretches(const std::vector<Change> &changes, std::size_t n, std::size_t m) {
    std::vector<Stretch> out;
    std::size_t i = 0, j = 0;
    for (std::size_t k = 0; k <= changes.size(); ++k) {
        const Change c = k < changes.size() ? changes[k] : Change{n, 0, m, 0};
        if (c.a_first > i) out.push_back({i, j, c.a_first - i});
        i = c.a_first + c.a_count;
        j = c.b_first + c.b_count;
    }
    return out;
}

// Whether the cards of every stretch are equal in X and Y, their files read
// again (the stretches in the order of both); -1 when a file can no longer
// be read.
int same_texts(const CardSource &x, const CardSource &y, const std::vector<Stretch> &stretches) {
    if (stretches.empty()) return 1;
    CardStream sx(x, true), sy(y, false);
    std::size_t i = 0, j = 0;
    std::string_view tx, ty;
    for (const Stretch &s : stretches) {
        for (; i < s.x_first; ++i)
            if (!sx.next(tx)) return sx.failed() ? -1 : 0;
        for (; j < s.y_first; ++j)
            if (!sy.next(ty)) return sy.failed() ? -1 : 0;
        for (std::size_t k = 0; k < s.count; ++k, ++i, ++j) {
            if (!sx.next(tx) || !sy.next(ty)) return sx.failed() || sy.failed() ? -1 : 0;
            if (tx != ty) return 0;
        }
    }
    return 1;
}

// What a merge writes: CURRENT rewritten in one pass, keeping its key
// material: a card of CURRENT at its own position keeps its record's bytes,
// every other card is encoded at its place with all its 320 characters.  A
// conflict is left in the file itself, as a text merge leaves it: the marker
// cards stand around the two sides, and verify, pack and edit refuse to pass
// them until they are resolved.  The cards a piece takes, all 320 characters
// (bytes 128..255 at a card's end included), come from one reader per side
// that only moves forward: the pieces of each side come in the side's order.
// The writer is left to commit; a failure is reported, the status returned.
int write_merge(const MergeOptions &options, const CardSource &current, const CardSource &other,
                const std::vector<MergeRegion> &regions, WriterPtr &writer) {
    const auto label = [&](std::size_t k, const std::string &file, const char *side) {
        if (options.labels.size() > k) return options.labels[k];
        return options.path.empty() ? file : options.path + " (" + side + ")";
    };
    const std::string markers[3] = {label_card("<<<<<<<", label(0, options.current, "current")), "=======",
                                    label_card(">>>>>>>", label(2, options.other, "other"))};
    kal_error error{};
    struct Cursor {
        std::unique_ptr<kal_card_reader, ReaderClose> reader;
        std::size_t next = 0;  // the index of the card the reader gives next
        const char *card = nullptr;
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
    writer.reset(kal_writer_create(options.current.c_str(), kal_reader_head(cursors[0].reader.get()), nullptr, &error));
    const auto failed = [&](const std::string &doing) {
        report(deck_message(error, doing + " '" + options.current + "'"));
        return kExitUsage;
    };
    if (!writer) return failed("Cannot write the merged cards to");
    std::unique_ptr<CardStream> lines;  // OTHER's cards when it is a file of lines not held
    if (other.hashes_only && other.kind == CardSourceKind::lines) lines = std::make_unique<CardStream>(other, false);
    std::size_t line_at = 0;  // the next card `lines` gives
    std::size_t out = 0;  // the place of the next card written
    const auto put_current = [&](std::size_t first, std::size_t count) {
        for (std::size_t index = first; index < first + count; ++index, ++out) {
            if (!seek(0, index)) return failed("Cannot read the cards of");
            const int rc = out == index ? kal_writer_record(writer.get(), kal_reader_record(cursors[0].reader.get()), &error)
                                        : kal_writer_card(writer.get(), cursors[0].card, KAL_CARD_SIZE, &error);
            if (rc != KAL_OK) return failed("Cannot write the merged cards to");
        }
        return kExitOk;
    };
    const auto put_other = [&](std::size_t first, std::size_t count) {
        for (std::size_t index = first; index < first + count; ++index, ++out) {
            int rc;
            if (cursors[1].reader) {
                if (!seek(1, index)) return failed("Cannot read the cards of");
                rc = kal_writer_card(writer.get(), cursors[1].card, KAL_CARD_SIZE, &error);
            } else if (lines) {  // a file of lines read again, forwards
                std::string_view card;
                for (; line_at <= index; ++line_at) {
                    if (!lines->next(card)) {
                        report("Cannot read the cards of '" + options.other + "' again");
                        return kExitUsage;
                    }
                }
                rc = kal_writer_card(writer.get(), card.data(), card.size(), &error);
            } else {
                const std::string_view card =
                    other.deck ? std::string_view(kal_deck_card(other.deck.get(), index, nullptr), KAL_CARD_SIZE)
                               : other.cards[index];
                rc = kal_writer_card(writer.get(), card.data(), card.size(), &error);
            }
            if (rc != KAL_OK) return failed("Cannot write the merged cards to");
        }
        return kExitOk;
    };
    const auto put_marker = [&](int k) {
        ++out;
        return kal_writer_card(writer.get(), markers[k].data(), markers[k].size(), &error) == KAL_OK
                   ? kExitOk
                   : failed("Cannot write the merged cards to");
    };
    std::size_t at = 0;  // the next card of CURRENT
    int rc = kExitOk;
    for (const MergeRegion &r : regions) {
        if ((rc = put_current(at, r.current_first - at)) != kExitOk) return rc;
        if (r.kind == MergeRegion::Kind::other) {
            rc = put_other(r.other_first, r.other_count);
        } else if (r.kind == MergeRegion::Kind::conflict) {
            if ((rc = put_marker(0)) == kExitOk && (rc = put_current(r.current_first, r.current_count)) == kExitOk &&
                (rc = put_marker(1)) == kExitOk && (rc = put_other(r.other_first, r.other_count)) == kExitOk) {
                rc = put_marker(2);
            }
        } else {
            rc = put_current(r.current_first, r.current_count);
        }
        if (rc != kExitOk) return rc;
        at = r.current_first + r.current_count;
    }
    if ((rc = put_current(at, current.count() - at)) != kExitOk) return rc;
    // The cut-off record at CURRENT's end stays at the end.
    int got;
    while ((got = kal_reader_next(cursors[0].reader.get(), nullptr, nullptr, &error)) == 1) {
    }
    std::size_t tail_size = 0;
    const char *tail = got == 0 ? kal_reader_tail(cursors[0].reader.get(), &tail_size) : nullptr;
    if (got < 0 || kal_writer_tail(writer.get(), tail, tail_size, &error) != KAL_OK) return failed("Cannot read");
    return kExitOk;
}

// The three files loaded, each as `load` says; false after reporting why one
// cannot be.
bool load_three(const MergeOptions &options, const CardSourceOptions &load, CardSource &current, CardSource &base,
                CardSource &other) {
    CardSourceError error_c, error_b, error_o;
    bool ok_c = false, ok_b = false, ok_o = false;
    run_side_by_side({[&] { ok_c = load_cards(options.current, load, current, error_c); },
                      [&] { ok_b = load_cards(options.base, load, base, error_b); },
                      [&] { ok_o = load_cards(options.other, load, other, error_o); }});
    if (!ok_c) report_card_source_error(error_c);
    if (!ok_b) report_card_source_error(error_b);
    if (!ok_o) report_card_source_error(error_o);
    return ok_c && ok_b && ok_o;
}

// The end of a merge written: committed, and the conflicts told.
int finish_merge(const MergeOptions &options, WriterPtr &writer, std::size_t conflicts) {
    kal_error error{};
    if (kal_writer_commit(writer.release(), &error) != KAL_OK) {
        report(deck_message(error, "Cannot write the merged cards to '" + options.current + "'"));
        return kExitUsage;
    }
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

void count_regions(const std::vector<MergeRegion> &regions, std::size_t &conflicts, std::size_t &taken) {
    conflicts = taken = 0;
    for (const MergeRegion &r : regions) {
        conflicts += r.kind == MergeRegion::Kind::conflict ? 1 : 0;
        taken += r.kind == MergeRegion::Kind::other ? 1 : 0;
    }
}

// The merge made from the cards held in memory with their texts: the way of
// three files in which two different cards share a hash.
int merge_in_memory(const MergeOptions &options) {
    CardSource current, base, other;
    if (!load_three(options, CardSourceOptions(), current, base, other)) return kExitUsage;
    CardNumbers numbers;
    const NumberedCards nb = numbers.number(base.cards), nc = numbers.number(current.cards),
                        no = numbers.number(other.cards);
    const std::vector<MergeRegion> regions = merge_sequences(nb, nc, no);
    std::size_t conflicts = 0, taken = 0;
    count_regions(regions, conflicts, taken);
    if (conflicts == 0 && taken == 0) return kExitOk;  // CURRENT is the merge
    const SignalGuard guard(options.current);
    WriterPtr writer;
    const int rc = write_merge(options, current, other, regions, writer);
    return rc != kExitOk ? rc : finish_merge(options, writer, conflicts);
}

int cmd_merge_file(const MergeOptions &options) {
    if (options.labels.size() > 3) return usage_error("merge-file: -L names CURRENT, BASE and OTHER: at most three");
    for (const std::string *name : {&options.current, &options.base, &options.other}) {
        if (*name == "-") return usage_error("merge-file: the three files are named files, not standard input");
    }
    CardSourceOptions hashed;
    hashed.hashes_only = true;
    CardSource current, base, other;
    if (!load_three(options, hashed, current, base, other)) return kExitUsage;
    if (current.kind != CardSourceKind::scrambled) {
        report("Cannot merge into '" + options.current +
               "': it is not a scrambled project file (merge-file rewrites CURRENT as one)");
        return kExitUsage;
    }

    std::vector<Change> changes_c = diff_hashes(base.hashes, current.hashes),
                        changes_o = diff_hashes(base.hashes, other.hashes);
    // The pairs of cards to compare by their texts: those each side left as
    // BASE has them, and those of stretches both sides changed alike.
    std::vector<Stretch> base_current = equal_stretches(changes_c, base.count(), current.count()),
                         base_other = equal_stretches(changes_o, base.count(), other.count()), current_other;
    const std::vector<MergeRegion> regions =
        merge_changes(std::move(changes_c), std::move(changes_o), [&](std::size_t c, std::size_t o, std::size_t count) {
            if (!std::equal(current.hashes.begin() + static_cast<std::ptrdiff_t>(c),
                            current.hashes.begin() + static_cast<std::ptrdiff_t>(c + count),
                            other.hashes.begin() + static_cast<std::ptrdiff_t>(o))) {
                return false;
            }
            if (count > 0) current_other.push_back({c, o, count});
            return true;
        });
    for (CardSource *side : {&current, &base, &other}) std::vector<std::uint64_t>().swap(side->hashes);
    std::size_t conflicts = 0, taken = 0;
    count_regions(regions, conflicts, taken);

    // CURRENT written while the texts are compared, each pair of files on a
    // thread of its own.
    const bool write = conflicts != 0 || taken != 0;  // else CURRENT is the merge
    std::optional<SignalGuard> guard;
    if (write) guard.emplace(options.current);
    WriterPtr writer;
    int written = kExitOk, same[3] = {1, 1, 1};
    run_side_by_side({[&] {
                          if (write) written = write_merge(options, current, other, regions, writer);
                      },
                      [&] { same[0] = same_texts(base, current, base_current); },
                      [&] { same[1] = same_texts(base, other, base_other); },
                      [&] { same[2] = same_texts(current, other, current_other); }});
    if (written != kExitOk) return written;
    for (const int s : same) {
        if (s < 0) {
            report("Cannot read the cards of '" + options.current + "', '" + options.base + "' or '" +
                   options.other + "' again");
            return kExitUsage;
        }
    }
    if (same[0] == 0 || same[1] == 0 || same[2] == 0) {
        writer.reset();  // nothing written
        guard.reset();
        return merge_in_memory(options);
    }
    if (!write) return kExitOk;
    return finish_merge(options, writer, conflicts);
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
        ->type_name("NAME")
        ->allow_extra_args(false);  // one name each time, not the files after it
    command.footer("Clean: CURRENT is rewritten with the merged cards, keeping its key material; exit status 0.\n"
                   "Conflicts: CURRENT holds the merged cards with <<<<<<< ======= >>>>>>> marker cards, which\n"
                   "'kal edit' resolves and verify refuses; exit status 1. Trouble: 2.\n"
                   "Setup: 'kal git-setup' in the repository.\n"
                   "Example: kal merge-file mine.enc base.enc theirs.enc");
    return [options] { return cmd_merge_file(*options); };
}

}  // namespace kal_tool
