// unpack, pack and rekey: the exact round trip between a scrambled project
// file and its cards as lines, without any layout rule, and the same cards
// under another key text.  All three stream through the library's card
// reader and writer (kal/deck.h), so a file of any size takes the same
// memory.  pack --like keeps another file's head and every record whose card
// is unchanged at its position, which makes `unpack | pack --like` give the
// file back byte for byte.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cores/card_rules.h"
#include "run/key_check.h"
#include "run/card_lines.h"
#include "commands/commands.h"
#include "run/explain.h"
#include "kal/deck.h"
#include "kal/format.h"
#include "run/targets.h"
#include "os/tool_os.h"

namespace kal_tool {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCardLength = KAL_RECORD_SIZE;
// The problems of a refused pack listed one by one: a screenful with the
// two lines after them; the rest are counted.
constexpr std::size_t kScreenfulOfProblems = 20;

struct ReaderClose {
    void operator()(kal_card_reader *r) const { kal_reader_close(r); }
};
using Reader = std::unique_ptr<kal_card_reader, ReaderClose>;
struct WriterAbort {
    void operator()(kal_card_writer *w) const { kal_writer_abort(w); }
};
using Writer = std::unique_ptr<kal_card_writer, WriterAbort>;

bool is_dash(const std::string &name) { return name == "-"; }

std::string shown(const std::string &name, const char *stream) { return is_dash(name) ? stream : "'" + name + "'"; }

// The path the library reads for a source name.  Standard input is read
// through the path the system gives it, or where it has none (Windows)
// through a copy in a spool; false after a report when that failed.
bool source_path(const std::string &name, std::unique_ptr<Spool> &spool, std::string &path) {
    path = is_dash(name) ? os_stdin_path() : name;
    if (!path.empty()) return true;
    spool = std::make_unique<Spool>();
    if (!spool->ok() || !spool->fill_from(kStdin, "standard input")) {
        report_spool_error(*spool);
        return false;
    }
    path = spool->path();
    return true;
}

// The file a name stands for ("-": the standard stream).
OsFileInfo info_of(const std::string &name, int fd) { return is_dash(name) ? os_fd_info(fd) : os_file_info(name); }

bool same(const OsFileInfo &a, const OsFileInfo &b) {
    return a.exists && b.exists && a.regular && b.regular && a.device == b.device && a.inode == b.inode;
}

enum class Result { done, failed, refused };

// The checks before a target is written: not the source itself, no
// existing file without --force.
Result check_target(const std::string &source, const std::string &target, bool force) {
    const bool either_dash = is_dash(source) || is_dash(target);
    if (either_dash ? same(info_of(source, kStdin), info_of(target, kStdout)) : same_file(source, target)) {
        report("Source " + shown(source, "standard input") + " and target " + shown(target, "standard output") +
               " are the same file; writing the target would destroy the source");
        return Result::failed;
    }
    if (!is_dash(target) && !force && is_existing_file(target)) {
        report("Target '" + target + "' already exists; --force replaces it");
        return Result::refused;
    }
    return Result::done;
}

// Where a scrambled target goes: the file itself, or for "-" a spool that
// is copied to standard output after the commit.
struct ScrambledTarget {
    std::string path;
    std::unique_ptr<Spool> spool;
};

bool open_scrambled_target(const std::string &target, bool force, ScrambledTarget &out) {
    out.path = target;
    if (!is_dash(target)) return true;
    if (!force && os_is_terminal(kStdout)) {
        report("Not writing a scrambled project file to a terminal; redirect standard output, or --force writes it");
        return false;
    }
    out.spool = std::make_unique<Spool>();
    if (!out.spool->ok()) {
        report_spool_error(*out.spool);
        return false;
    }
    out.path = out.spool->path();
    return true;
}

// Commit the writer and, for "-", copy the result to standard output.
bool finish_scrambled(Writer &writer, const ScrambledTarget &target) {
    kal_error e{};
    const int rc = kal_writer_commit(writer.release(), &e);
    if (rc != KAL_OK) {
        report(e.message);
        return false;
    }
    return !target.spool || copy_to_stdout(*target.spool);
}

kal_options key_file_options(const std::string &key_file) {
    kal_options o{};
    if (!key_file.empty()) o.key_file = key_file.c_str();
    return o;
}

// ---- unpack ------------------------------------------------------------------------

// The cards of `source` as lines into `target` ("-": standard output).
Result unpack_one(const std::string &source, const std::string &target, bool force) {
    const Result checked = check_target(source, target, force);
    if (checked != Result::done) return checked;
    kal_error e{};
    std::unique_ptr<Spool> spool;
    std::string path;
    if (!source_path(source, spool, path)) return Result::failed;
    warn_wrong_key(path, is_dash(source) ? "standard input" : source);
    const Reader reader(kal_reader_open(path.c_str(), nullptr, &e));
    if (!reader) {
        if (is_dash(source)) {
            report("Cannot read standard input as a scrambled project file");
        } else {
            report_scrambled_read_failure(e.message, path, e.code == KAL_ERR_OPEN);
        }
        return Result::failed;
    }
    std::unique_ptr<TargetFile> file;
    if (!is_dash(target)) {
        file = std::make_unique<TargetFile>(target);
        if (!file->ok()) {
            report(file->error());
            return Result::failed;
        }
    }
    const SignalGuard guard(is_dash(target) ? std::string() : target);
    const char *card = nullptr;
    std::size_t length = 0;
    int got;
    bool written = true;
    while ((got = kal_reader_next(reader.get(), &card, &length, &e)) == 1) {
        if (file) {
            written = file->write(card, length) && file->write("\n", 1);
            if (!written) break;
        } else {
            std::fwrite(card, 1, length, stdout);
            std::fputc('\n', stdout);
        }
    }
    if (got < 0) {
        report(e.message);
        return Result::failed;
    }
    if (file ? !written || !file->commit() : !flush_stdout()) {
        if (file) report(file->error());
        return Result::failed;
    }
    return Result::done;
}

// ---- pack --------------------------------------------------------------------------

// Open the card lines `cards` ("-": standard input).
std::FILE *open_cards(const std::string &cards) {
    if (is_dash(cards)) return stdin;
    return std::fopen(cards.c_str(), "rb");
}

}  // namespace

int cmd_unpack(const PackOptions &options, const CommonOptions &common) {
    const std::vector<std::string> &files = options.files;
    if (files.empty()) return usage_error("unpack: FILE is required");
    const bool batch = !options.output_dir.empty() || files.size() > 2;
    if (!batch) {
        const std::string target = files.size() == 2 ? files[1] : "-";
        if (files.size() == 2 && os_file_info(target).regular && looks_scrambled(read_head(target, KAL_FIRST_RECORD_AT))) {
            return usage_error("unpack: '" + target + "' is a scrambled project file; cards would replace it. "
                               "Several files are unpacked with --output-dir DIR");
        }
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
        return unpack_one(files[0], target, options.force) == Result::done ? kExitOk : kExitFailed;
    }
    std::vector<std::pair<std::string, std::string>> jobs;
    for (const std::string &source : files) {
        if (is_dash(source)) {
            return usage_error("unpack: standard input (-) has no name for a target in a batch; unpack it alone");
        }
        const std::string target = options.output_dir.empty()
                                       ? target_beside(source, ".cards")
                                       : (fs::path(options.output_dir) / fs::path(source).stem()).string() + ".cards";
        jobs.emplace_back(source, target);
    }
    if (!options.output_dir.empty()) {
        std::error_code ec;
        fs::create_directories(options.output_dir, ec);
        if (!fs::is_directory(options.output_dir)) {
            report("Cannot use '" + options.output_dir + "' as the output directory");
            return kExitFailed;
        }
    }
    std::map<std::string, std::string> written;
    std::size_t failed = 0, refused = 0;
    for (const auto &[source, target] : jobs) {
        const auto [it, fresh] = written.emplace(target, source);
        if (!fresh) {
            report("Source '" + source + "': target '" + target + "' was already written from '" + it->second + "'");
            ++failed;
            continue;
        }
        const Result result = unpack_one(source, target, options.force);
        if (result == Result::failed) ++failed;
        if (result == Result::refused) ++refused;
    }
    if (!common.quiet) {
        std::string summary = std::to_string(jobs.size() - failed - refused) + " of " + std::to_string(jobs.size()) +
                              " files converted";
        if (failed != 0) summary += ", " + std::to_string(failed) + " failed";
        if (refused != 0) summary += ", " + std::to_string(refused) + " refused (exists; --force replaces)";
        report(summary);
    }
    return failed == 0 && refused == 0 ? kExitOk : kExitFailed;
}

int cmd_pack(const PackOptions &options, const CommonOptions &) {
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

int cmd_rekey(const PackOptions &options, const CommonOptions &common) {
    if (options.from_key.empty() || options.to_key.empty()) {
        return usage_error("rekey: --from-key OLD and --to-key NEW are required");
    }
    if (options.files.size() != 2) return usage_error("rekey: SOURCE and TARGET are required (- is standard input or output)");
    const std::string &source = options.files[0];
    const std::string &target = options.files[1];
    if (check_target(source, target, options.force) != Result::done) return kExitFailed;
    const kal_options from = key_file_options(options.from_key);
    const kal_options to = key_file_options(options.to_key);
    kal_error e{};
    std::unique_ptr<Spool> spool;
    std::string path;
    if (!source_path(source, spool, path)) return kExitFailed;
    const Reader reader(kal_reader_open(path.c_str(), &from, &e));
    if (!reader) {
        report_scrambled_read_failure(e.message, path, e.code == KAL_ERR_OPEN);
        return kExitFailed;
    }
    // Rekeyed under the wrong old key text, the new file would hold the
    // garbage that key text decodes, scrambled anew: nothing is written.
    const KeyCheck check = check_key(path, &from);
    if (check.wrong_key) {
        const std::string why = wrong_key_text(is_dash(source) ? "standard input" : source, check, options.from_key);
        if (!options.force) {
            report("Nothing written: " + why + "; give --from-key the key file it was written with (--force rekeys "
                   "the records as they decode)");
            return kExitFailed;
        }
        report("Warning: " + why);
    }
    ScrambledTarget out;
    if (!open_scrambled_target(target, options.force, out)) return kExitFailed;
    const SignalGuard guard(is_dash(target) ? std::string() : target);
    Writer writer(kal_writer_create(out.path.c_str(), nullptr, &to, &e));
    if (!writer) {
        report(e.message);
        return kExitFailed;
    }
    const char *card = nullptr;
    std::size_t length = 0;
    int got;
    while ((got = kal_reader_next(reader.get(), &card, &length, &e)) == 1) {
        // All 320 characters: bytes 127..255 at a card's end go along too.
        if (kal_writer_card(writer.get(), card, KAL_CARD_SIZE, &e) != KAL_OK) {
            report(e.message);
            return kExitFailed;
        }
    }
    if (got < 0) {
        report(e.message);
        return kExitFailed;
    }
    std::size_t tail = 0;
    kal_reader_tail(reader.get(), &tail);
    if (!finish_scrambled(writer, out)) return kExitFailed;
    // Bytes after the last whole record are no card: under new key material
    // they would mean nothing.
    if (tail != 0 && !common.quiet) {
        report("The " + std::to_string(tail) + " bytes of a cut-off record at the end of " +
               shown(source, "standard input") + " were left out");
    }
    return kExitOk;
}

// A key text as the library reads one: the characters 32..127, as many as
// the default key text holds (the library uses the first 24 rows of 320),
// each drawn evenly from the system's entropy, and no line end.
int cmd_keygen(const PackOptions &options, const CommonOptions &common) {
    if (options.files.size() != 1 || is_dash(options.files[0])) {
        return usage_error("keygen: one FILE is required (the key text is never written to standard output)");
    }
    constexpr std::size_t kKeyText = 7975;
    std::string key;
    unsigned char pool[256];
    while (key.size() < kKeyText) {
        if (!os_entropy(pool, sizeof pool)) {
            report_trouble("Cannot make a key: the system gives no entropy");
            return kExitTrouble;
        }
        // 0..127 evenly, then 32..127 by leaving out the rest.
        for (const unsigned char b : pool)
            if ((b & 0x7f) >= 32 && key.size() < kKeyText) key.push_back(static_cast<char>(b & 0x7f));
    }
    std::string error;
    if (!os_write_secret(options.files[0], key, options.force, error)) {
        report(error);
        return kExitFailed;
    }
    if (!common.quiet) {
        report("Wrote a new key text to '" + options.files[0] + "' (" + std::to_string(kKeyText) +
               " characters, readable by you alone); keep a copy: a file written under it can be read only with it");
    }
    return kExitOk;
}

}  // namespace kal_tool
