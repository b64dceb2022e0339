// `kal pack`: card lines into a scrambled project file, one record a line,
// exactly, streamed through the library's card writer.  --like keeps another
// file's head and every record whose card is unchanged at its position,
// which makes `unpack | pack --like` give the file back byte for byte.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "kal/deck.h"
#include "kal/format.h"
#include "os/tool_os.h"
#include "run/card_lines.h"
#include "run/explain.h"
#include "run/files.h"
#include "run/scrambled_stream.h"
#include "run/targets.h"

namespace kal_tool {

namespace {

struct PackOptions {
    std::vector<std::string> files;  // CARDS OUT
    std::string like;                // --like: the file whose key material and records are kept
    bool force = false;              // --force: replace an existing OUT, write binary to a terminal
};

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
        report("Cannot open file '" + cards + "'");
        return kExitFailed;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> closer(is_dash(cards) ? nullptr : in, std::fclose);

    kal_error e{};
    Reader like;
    std::unique_ptr<Spool> like_spool;
    if (!options.like.empty()) {
        std::string path;
        if (!source_path(options.like, like_spool, path)) return kExitFailed;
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

    LineReader lines(in);
    std::string line;
    std::vector<LineProblem> problems;
    std::uint64_t number = 0;
    bool like_open = static_cast<bool>(like);  // records of the like file still to come
    while (lines.next(line)) {
        ++number;
        LineProblem problem;
        if (line_problem(line, problem)) {
            problem.line = number;
            problems.push_back(problem);
            continue;
        }
        if (!problems.empty()) continue;  // nothing is written any more: only the checks go on
        const char *card = nullptr;
        std::size_t length = 0;
        int rc;
        if (like_open) {
            const int got = kal_reader_next(like.get(), &card, &length, &e);
            if (got < 0) {
                report(e.message);
                return kExitFailed;
            }
            like_open = got == 1;
        }
        if (like_open && same_card(line, card, length)) {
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
        report_problems(problems);
        report("Nothing written: " + std::to_string(problems.size()) + (problems.size() == 1 ? " line" : " lines") +
               " cannot be stored as cards");
        return kExitFailed;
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
    command.footer("A line of more than 320 characters or with a byte below 32 (a tab, a control character) is\n"
                   "refused with its line and column, and nothing is written.  Without --like the file gets\n"
                   "fresh key material.  'kal unpack a.enc | kal pack - b.enc --like a.enc' gives b.enc\n"
                   "byte-identical to a.enc.\n"
                   "Example: kal unpack a.enc | sed 's/^T 1 /T 2 /' | kal pack - a2.enc --like a.enc");
    return [options] { return cmd_pack(*options); };
}

}  // namespace kal_tool
