// `kal pack`: card lines into a scrambled project file, one record a line,
// exactly, streamed through the library's card writer.  --like keeps another
// file's head and every record whose card is unchanged at its position,
// which makes `unpack | pack --like` give the file back byte for byte.
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cores/card_rules.h"
#include "kal/deck.h"
#include "kal/format.h"
#include "os/tool_os.h"
#include "cores/card_lines.h"
#include "run/explain.h"
#include "run/files.h"
#include "run/key_check.h"
#include "run/scrambled_stream.h"
#include "run/targets.h"

namespace kal_tool {

namespace {

struct PackOptions {
    std::vector<std::string> files;  // CARDS OUT
    std::string like;                // --like: the file whose key material and records are kept
    bool force = false;              // --force: replace an existing OUT, write binary to a terminal
    std::string encoding;            // --encoding: "utf-8" for UTF-8 lines, else the cards' own bytes
};

constexpr std::size_t kCardLength = KAL_RECORD_SIZE;
// The problems of a refused pack listed one by one: a screenful with the
// two lines after them; the rest are counted.
constexpr std::size_t kScreenfulOfProblems = 20;

// Open the card lines `cards` ("-": standard input).
std::FILE *open_cards(const std::string &cards) {
    if (is_dash(cards)) return stdin;
    return std::fopen(cards.c_str(), "rb");
}

int cmd_pack(const PackOptions &options) {
    if (options.files.size() != 2) return usage_error("pack: CARDS and OUT are required (- is standard input or output)");
    const std::string &cards = options.files[0];
    const std::string &target = options.files[1];
    if (is_dash(cards) && is_dash(options.like)) {
        return usage_error("pack: CARDS and --like cannot both be standard input (-)");
    }
    if (check_target(cards, target, options.force) != Result::done) return kExitFailed;
    if (!is_dash(cards) && os_file_info(cards).regular && looks_scrambled(read_head(cards, KAL_FIRST_RECORD_AT))) {
        report("'" + cards + "' is a scrambled project file, not card lines; 'kal unpack' gives its cards");
        return kExitFailed;
    }
    std::FILE *in = open_cards(cards);
    if (in == nullptr) {
        const int why = errno;
        report("Cannot open file '" + cards + "'" + (why != 0 ? std::string(": ") + std::strerror(why) : std::string()));
        return kExitFailed;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> closer(is_dash(cards) ? nullptr : in, std::fclose);

    kal_error e{};
    Reader like;
    std::unique_ptr<Spool> like_spool;
    if (!options.like.empty()) {
        std::string path;
        if (!source_path(options.like, like_spool, path)) return kExitFailed;
        warn_wrong_key(path, options.like);
        like.reset(kal_reader_open(path.c_str(), nullptr, &e));
        if (!like) {
            report_scrambled_read_failure(e.message, path, e.code == KAL_ERR_OPEN);
            return kExitFailed;
        }
    }
    ScrambledTarget out;
    if (!open_scrambled_target(target, options.force, out)) return kExitFailed;
    const SignalGuard guard(is_dash(target) ? std::string() : target);
    Writer writer(kal_writer_create(out.path.c_str(), like ? kal_reader_head(like.get()) : nullptr, nullptr, &e));
    if (!writer) {
        report(e.message);
        return kExitFailed;
    }

    // A line is read no further than a card's length: a longer one is
    // refused there, and nothing after it is read (a source that never
    // ends a line is not read forever).  The problems past a screenful are
    // counted, not kept.
    LineReader lines(in, kCardLength);
    std::string line;
    std::vector<LineProblem> problems;
    std::uint64_t more_problems = 0;
    std::uint64_t number = 0;
    bool like_open = static_cast<bool>(like);  // records of the like file still to come
    // The opening the exports read by position, of the text and of the like file.
    std::vector<std::string> opening, like_opening;
    const bool utf8 = options.encoding == "utf-8";
    std::string converted;
    while (lines.next(line)) {
        ++number;
        LineProblem problem;
        CharacterProblem bad;
        if (number == 1 && utf8 && line.compare(0, 3, "\xef\xbb\xbf") == 0) line.erase(0, 3);  // a UTF-8 text's mark
        if (utf8) {
            if (!utf8_to_latin1(line, converted, bad)) {
                problems.push_back({number, bad.column, bad.why});
                continue;
            }
            line.swap(converted);
        }
        if (line_problem(line, problem)) {
            problem.line = number;
            if (lines.cut() && problem.column == kCardLength + 1)
                problem.why = "over " + std::to_string(kCardLength) + " characters: a card holds at most " +
                              std::to_string(kCardLength) + "; nothing after it is read";
            if (problems.size() < kScreenfulOfProblems) {
                problems.push_back(problem);
            } else {
                ++more_problems;
            }
            continue;
        }
        const char *card = nullptr;
        std::size_t length = 0;
        if (like_open) {
            const int got = kal_reader_next(like.get(), &card, &length, &e);
            if (got < 0) {
                report(e.message);
                return kExitFailed;
            }
            like_open = got == 1;
        }
        const bool kept = like_open && same_card(line, card, length);
        // A merge's conflict markers are no cards (a card the like file
        // holds at that place is kept as it is).
        if (!kept && conflict_marker(line)) {
            problems.push_back({number, 1, "a conflict marker: keep the cards of one side, or both, and remove the "
                                           "marker lines"});
            continue;
        }
        // A character no reader would see as written (DEL, a control
        // character, one the card's end drops, UTF-8, a byte-order mark).
        if (!kept && character_problem(line, number == 1, bad)) {
            problems.push_back({number, bad.column, bad.why});
            continue;
        }
        if (number <= kOpeningPlaces) {
            opening.push_back(line);
            if (like_open) like_opening.emplace_back(card, length);
        }
        if (!problems.empty()) continue;  // nothing is written any more: only the checks go on
        int rc;
        if (kept) {
            rc = kal_writer_record(writer.get(), kal_reader_record(like.get()), &e);
        } else {
            rc = kal_writer_card(writer.get(), line.data(), line.size(), &e);
        }
        if (rc != KAL_OK) {
            report(e.message);
            return kExitFailed;
        }
    }
    if (lines.failed()) {
        report("Cannot read " + shown(cards, "standard input"));
        return kExitFailed;
    }
    if (!problems.empty()) {
        report_problems(problems, kScreenfulOfProblems, more_problems);
        const std::uint64_t all = problems.size() + more_problems;
        report("Nothing written: " + std::to_string(all) + (all == 1 ? " line" : " lines") +
               " cannot be stored as cards");
        return kExitFailed;
    }
    // A card of the opening moved out of its place is refused where the like
    // file had it in place; a new file is only warned about.
    {
        const auto views = [](const std::vector<std::string> &texts) {
            std::vector<std::string_view> out;
            for (const std::string &t : texts) out.push_back(t);
            return out;
        };
        const std::vector<std::string_view> now = views(opening), was = views(like_opening);
        const unsigned in_place = opening_in_place(now), had = like ? opening_in_place(was) : 0;
        const std::string misplaced = like ? std::string() : misplaced_title(now);
        if (!misplaced.empty()) report("Warning: " + misplaced);
        for (unsigned place = 1; like && place <= kOpeningPlaces && place <= number; ++place) {
            const unsigned bit = 1u << (place - 1);
            if ((in_place & bit) != 0) continue;
            if ((had & bit) == 0) continue;  // out of place before: the deck's own order
            if (!options.force) {
                report("Nothing written: " + opening_problem(now, place) + ", as it is in '" + options.like +
                       "' (--force writes it so)");
                return kExitFailed;
            }
            report("Warning: " + opening_problem(now, place));
            break;
        }
    }
    if (like) {
        // The cut-off record at the like file's end stays at the end.
        int got;
        while ((got = kal_reader_next(like.get(), nullptr, nullptr, &e)) == 1) {
        }
        std::size_t size = 0;
        const char *tail = got == 0 ? kal_reader_tail(like.get(), &size) : nullptr;
        if (got < 0 || kal_writer_tail(writer.get(), tail, size, &e) != KAL_OK) {
            report(e.message);
            return kExitFailed;
        }
    }
    return finish_scrambled(writer, out) ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun define_pack(CLI::App &command, CommonOptions &) {
    auto options = std::make_shared<PackOptions>();
    command.add_option("FILES", options->files, "CARDS OUT (- is standard input or output)")
        ->required()
        ->type_name("");
    command.add_option("--like", options->like,
                       "keep FILE's key material, and the record bytes of every card unchanged at its position")
        ->type_name("FILE");
    command.add_flag("-f,--force", options->force, "replace an OUT that exists; lets pack write to a terminal");
    command.add_option("--encoding", options->encoding,
                       "the lines' encoding: latin-1 (the cards' own bytes, the default) or utf-8")
        ->check(CLI::IsMember({"latin-1", "utf-8"}, CLI::ignore_case))
        ->transform(CLI::IsMember({"latin-1", "utf-8"}, CLI::ignore_case))
        ->type_name("ENCODING");
    command.footer("A line of more than 320 characters or with a byte below 32 (a tab, a control character) is\n"
                   "refused with its line and column, and nothing is written.  Without --like the file gets\n"
                   "fresh key material.  'kal unpack a.enc | kal pack - b.enc --like a.enc' gives b.enc\n"
                   "byte-identical to a.enc.\n"
                   "Example: kal unpack a.enc | sed 's/^T 1 /T 2 /' | kal pack - a2.enc --like a.enc");
    return [options] { return cmd_pack(*options); };
}

}  // namespace kal_tool
