// `kal merge-file CURRENT BASE OTHER [PATH]`: git's merge driver for
// scrambled project files (merge=kal, docs/git.md), a three-way merge card
// by card (cores/card_merge.h).  A clean merge rewrites CURRENT through the
// deck API keeping its key material (its unchanged cards keep their bytes);
// a conflict leaves CURRENT as it was and writes the merged cards with
// conflict markers to a card file beside it.
#include <cstdio>
#include <map>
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

// Fill `cards` (indices given, in order) with the whole cards of the
// scrambled `source` at those positions, in one pass of the library's
// reader; false after a report when it cannot be read.
bool read_whole_cards(const CardSource &source, std::map<std::size_t, std::string> &cards) {
    if (cards.empty()) return true;
    kal_error e{};
    const std::string &path = source.name;
    const std::unique_ptr<kal_card_reader, void (*)(kal_card_reader *)> reader(kal_reader_open(path.c_str(), nullptr, &e),
                                                                               kal_reader_close);
    auto next = cards.begin();
    for (std::size_t index = 0; reader && next != cards.end(); ++index) {
        const char *card = nullptr;
        if (kal_reader_next(reader.get(), &card, nullptr, &e) != 1) break;
        if (index == next->first) (next++)->second.assign(card, KAL_CARD_SIZE);
    }
    if (next == cards.end()) return true;
    report("Cannot read the cards of " + shown_name(source.name) + " again" +
           (e.message[0] != '\0' ? std::string(": ") + e.message : std::string()));
    if (e.code == KAL_ERR_MEMORY) note_trouble();
    return false;
}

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

// The first of NAME.conflict.txt, NAME.conflict-2.txt, ... that does not
// exist: a card file of an earlier merge is never replaced.
std::string free_conflict_name(const std::string &name) {
    std::string candidate = name + ".conflict.txt";
    for (int n = 2; os_file_info(candidate).exists || os_is_descriptor_path(candidate); ++n) {
        candidate = name + ".conflict-" + std::to_string(n) + ".txt";
    }
    return candidate;
}

// Write `cards` one a line to `path`, through a deck and the library's lor
// export of the whole deck (which writes each card as it is): the file is
// put in place only when it is whole.
bool write_card_file(const std::vector<std::string_view> &cards, const std::string &path, std::string &why) {
    kal_error error{};
    const DeckPtr deck(kal_deck_new(nullptr, &error));
    if (!deck) {
        why = error.message;
        return false;
    }
    for (const std::string_view card : cards) {
        if (kal_deck_insert(deck.get(), kal_deck_count(deck.get()), card.data(), card.size(), &error) != KAL_OK) {
            why = error.message;
            return false;
        }
    }
    const SignalGuard guard(path);
    if (kal_deck_export(deck.get(), path.c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &error) != KAL_OK) {
        why = error.message;
        return false;
    }
    return true;
}

int cmd_merge_file(const MergeOptions &options) {
    if (options.labels.size() > 3) return usage_error("merge-file: -L names CURRENT, BASE and OTHER: at most three");
    for (const std::string *name : {&options.current, &options.base, &options.other}) {
        if (*name == "-") return usage_error("merge-file: the three files are named files, not standard input");
    }
    // CURRENT as a deck, which takes OTHER's changes and is written back.
    // OTHER as its trimmed views only: the cards taken from it are read
    // again, whole (all 320 characters, bytes 128..255 at the end
    // included), in one pass of the library's reader, so that a merge holds
    // one deck in memory, not two.
    CardSourceOptions with_deck;
    with_deck.need_deck = true;
    const CardSourceOptions plain;
    // A regular OTHER can be read a second time; a pipe cannot, and comes
    // whole as a deck.
    const CardSourceOptions &other_options = os_file_info(options.other).regular ? plain : with_deck;
    CardSource current, base, other;
    CardSourceError error_c, error_b, error_o;
    bool ok_c = false, ok_b = false, ok_o = false;
    run_side_by_side({[&] { ok_c = load_cards(options.current, with_deck, current, error_c); },
                      [&] { ok_b = load_cards(options.base, plain, base, error_b); },
                      [&] { ok_o = load_cards(options.other, other_options, other, error_o); }});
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

    if (conflicts == 0) {
        // OTHER's changes into CURRENT's deck, from the last so that the
        // positions of the earlier ones stay as computed.
        kal_deck *deck = current.deck.get();
        kal_error error{};
        std::map<std::size_t, std::string> taken_cards;  // OTHER's whole cards that go into CURRENT
        if (other.kind == CardSourceKind::scrambled && !other.deck) {
            for (const MergeRegion &r : regions)
                if (r.kind == MergeRegion::Kind::other)
                    for (std::size_t k = 0; k < r.other_count; ++k) taken_cards[r.other_first + k];
            if (!read_whole_cards(other, taken_cards)) return kExitUsage;
        }
        const auto whole = [&other, &taken_cards](std::size_t index) {
            if (const auto it = taken_cards.find(index); it != taken_cards.end()) return std::string_view(it->second);
            if (!other.deck) return other.cards[index];
            return std::string_view(kal_deck_card(other.deck.get(), index, nullptr), KAL_CARD_SIZE);
        };
        for (auto r = regions.rbegin(); r != regions.rend(); ++r) {
            if (r->kind != MergeRegion::Kind::other) continue;
            const std::size_t common = r->current_count < r->other_count ? r->current_count : r->other_count;
            int rc = KAL_OK;
            for (std::size_t k = 0; k < common && rc == KAL_OK; ++k) {
                const std::string_view card = whole(r->other_first + k);
                rc = kal_deck_set(deck, r->current_first + k, card.data(), card.size(), &error);
            }
            for (std::size_t k = common; k < r->other_count && rc == KAL_OK; ++k) {
                const std::string_view card = whole(r->other_first + k);
                rc = kal_deck_insert(deck, r->current_first + k, card.data(), card.size(), &error);
            }
            for (std::size_t k = common; k < r->current_count && rc == KAL_OK; ++k) {
                rc = kal_deck_erase(deck, r->current_first + common, &error);
            }
            if (rc != KAL_OK) {
                report(deck_message(error, "Cannot merge a card of '" + options.other + "' into '" +
                                               options.current + "'"));
                return kExitUsage;
            }
        }
        if (taken != 0) {
            const SignalGuard guard(options.current);
            if (kal_deck_write(deck, options.current.c_str(), 0, &error) != KAL_OK) {
                report(deck_message(error, "Cannot write the merged cards to '" + options.current + "'"));
                return kExitUsage;
            }
        }
        return kExitOk;
    }

    // Conflicts: the merged cards with markers, CURRENT left as it was.
    // Under git the two names are temporary files: PATH says more.
    const auto label = [&](std::size_t k, const std::string &file, const char *side) {
        if (options.labels.size() > k) return options.labels[k];
        return options.path.empty() ? file : options.path + " (" + side + ")";
    };
    const std::string current_label = label(0, options.current, "current"), other_label = label(2, options.other, "other");
    const std::string open = label_card("<<<<<<<", current_label), close = label_card(">>>>>>>", other_label);
    std::vector<std::string_view> merged;
    merged.reserve(current.cards.size() + 4 * conflicts);
    std::size_t at = 0;  // the next card of CURRENT
    for (const MergeRegion &r : regions) {
        for (; at < r.current_first; ++at) merged.push_back(current.cards[at]);
        const auto put = [&merged](const CardSource &side, std::size_t first, std::size_t count) {
            for (std::size_t k = 0; k < count; ++k) merged.push_back(side.cards[first + k]);
        };
        if (r.kind == MergeRegion::Kind::other) {
            put(other, r.other_first, r.other_count);
        } else if (r.kind == MergeRegion::Kind::conflict) {
            merged.push_back(open);
            put(current, r.current_first, r.current_count);
            merged.push_back("=======");
            put(other, r.other_first, r.other_count);
            merged.push_back(close);
        } else {
            put(current, r.current_first, r.current_count);
        }
        at = r.current_first + r.current_count;
    }
    for (; at < current.cards.size(); ++at) merged.push_back(current.cards[at]);

    // Under git, CURRENT is a temporary file and PATH the file in the work
    // tree, which holds CURRENT's cards once git reports the conflict.
    const std::string shown = options.path.empty() ? options.current : options.path;
    const std::string target = free_conflict_name(shown);
    std::string why;
    if (!write_card_file(merged, target, why)) {
        report("Cannot write the conflicts to '" + target + "': " + why);
        return kExitUsage;
    }
    report_verbatim(shown + ": " + count_of(conflicts, "conflict", "conflicts") + "; '" + shown +
                    "' is left as it was, the merged cards with conflict markers are in '" + target +
                    "' (resolve them there, then 'kal pack " + target + " " + shown + " --like " + shown + "')");
    return kExitFailed;
}

}  // namespace

CommandRun define_merge_file(CLI::App &command, CommonOptions &) {
    auto options = std::make_shared<MergeOptions>();
    command.add_option("CURRENT", options->current, "the file merged into (git's %A)")->required()->type_name("");
    command.add_option("BASE", options->base, "the common ancestor (git's %O)")->required()->type_name("");
    command.add_option("OTHER", options->other, "the other side (git's %B)")->required()->type_name("");
    command.add_option("PATH", options->path,
                       "the file's name in the work tree (git's %P): names the conflict file and the messages")
        ->type_name("");
    command.add_option("-L,--label", options->labels,
                       "the names of CURRENT, BASE and OTHER in the conflict markers (up to three times)")
        ->type_name("NAME");
    command.footer("Clean: CURRENT is rewritten with the merged cards, keeping its key material; exit status 0.\n"
                   "Conflicts: CURRENT is left as it was, the merged cards with <<<<<<< ======= >>>>>>> markers\n"
                   "go to PATH.conflict.txt (or CURRENT.conflict.txt) beside it; exit status 1. Trouble: 2.\n"
                   "Setup: '*.enc merge=kal' in .gitattributes and\n"
                   "  git config merge.kal.driver \"kal merge-file %A %O %B %P\"\n"
                   "Example: kal merge-file mine.enc base.enc theirs.enc");
    return [options] { return cmd_merge_file(*options); };
}

}  // namespace kal_tool
