// The converting commands: import, export, rescramble and call.  Each builds
// the flag strings of one library call (missing ones taken from the
// library's own default arguments) and makes the call; a batch makes one
// call per source and goes on after a failure.  `kal call` of a
// get_default_args function prints the defaults as the host receives them.
//
// Before import, export and rescramble let the library write, the tool
// refuses what would destroy a file by accident: a target that is the source
// itself, an existing file without --force, a scrambled project file read
// as a card file, scrambled bytes sent to a terminal.  `kal call` is the raw
// call and checks nothing.
//
// With --verbose each conversion that succeeds says what it did: layout,
// part, the records or lines it read and wrote, and on import whether the
// reference cards were merged (the commonest surprise is a deck without
// them because no reference folder was set).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "commands/commands.h"
#include "run/key_check.h"
#include "run/explain.h"
#include "run/file_head.h"
#include "kal/kal.h"
#include "cli/suggest.h"
#include "run/targets.h"
#include "os/tool_os.h"

namespace kal_tool {

namespace {

namespace fs = std::filesystem;

// Batches larger than this show a progress line on a terminal.
constexpr std::size_t kProgressThreshold = 20;

// The default arguments of kal_imp (five strings) or kal_export (six).
struct Defaults {
    char flag1[16] = {}, flag2[16] = {}, flag3[16] = {}, source[16] = {}, target[16] = {}, extra[16] = {};
};

Defaults import_defaults() {
    Defaults d;
    kal_imp_get_default_args(d.flag1, d.flag2, d.flag3, d.source, d.target);
    return d;
}

Defaults export_defaults() {
    Defaults d;
    kal_export_get_default_args(d.flag1, d.flag2, d.flag3, d.source, d.target, d.extra);
    return d;
}

// ASCII lower case: option values are accepted in any letter case, as the
// library accepts its flags.
std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::string part_flag(const std::string &part) {
    static const std::map<std::string, std::string> flags = {
        {"project", "-std"}, {"all", "-w"}, {"area", "-p"}};
    return flags.at(lower(part));
}

// The layout name of a layout flag ("-zun" -> "zun").
std::string layout_name(const std::string &flag) { return lower(flag.substr(flag.rfind('-') + 1)); }

// One library call: the layout name, then the paths the library gets.
using Conversion = std::function<int(const std::string &layout, const std::string &source,
                                     const std::string &target)>;

// What kind of file a command writes and reads.
enum class Command { import, exp, rescramble };

// One command's settings for all its conversions.
struct Plan {
    Command command = Command::import;
    Conversion convert;
    std::string scope;      // flag1 as passed to the library ("-std", "-w", "-p")
    bool force = false;     // --force: replace an existing target, write to a terminal
    bool in_place = false;  // rescramble --in-place: the target is the source
    bool quiet = false;
    bool verbose = false;   // --verbose: say what each conversion did
    unsigned jobs = 1;      // --jobs: conversions of a batch at once
};

// One conversion: the names as the user gave them ("-" for standard input
// and output) and the layout it converts with.
struct Job {
    std::string source, target, layout;
};

enum class Result { converted, failed, refused };

// The conversion reads its source more than once or at fixed offsets, so a
// pipe named as the source must be copied first: the zun import (it reads
// its source twice), every export and rescramble.  The dav and lor imports
// read once from the start and can stream from a pipe.
bool needs_seekable_source(const Plan &plan, const Job &job) {
    return plan.command != Command::import || job.layout == "zun";
}

bool is_dash(const std::string &name) { return name == "-"; }

// A name for messages: "-" is shown as the stream it stands for.
std::string shown_source(const std::string &name) { return is_dash(name) ? "standard input" : "source '" + name + "'"; }
std::string shown_target(const std::string &name) { return is_dash(name) ? "standard output" : "target '" + name + "'"; }

// Make one conversion and turn its result into a Result.  A failure the
// library kept silent about still gets a line, so that no failure is
// reported as nothing at all.  The library's messages get the tool's
// explanation, and a damaged source that still converts a warning.
Result call_library(const Plan &plan, const Job &job, const std::string &source, const std::string &target) {
    const ExplainedCall call(source, target, is_dash(job.source) ? "standard input" : job.source);
    const std::size_t before = library_messages();
    int rc;
    {
        // The guard covers the names the library may give its temporary
        // beside a target; a spool has none.
        const SignalGuard guard(is_dash(job.target) ? std::string() : target);
        rc = plan.convert(job.layout, source, target);
    }
    if (rc == 0) {
        call.succeeded();
        return Result::converted;
    }
    if (library_messages() == before) report("Converting " + shown_source(job.source) + " failed");
    return Result::failed;
}

// The source of a job as the library gets it.
struct Source {
    std::string path;             // the name the library opens
    OsFileInfo info;              // the file (standard input for "-")
    std::unique_ptr<Spool> spool;  // its copy, for "-" and pipes that must be seekable
};

// A "-" source is copied from standard input into an unnamed spool, and so
// is a pipe named as the source when the conversion must seek in it.
bool prepare_source(const Plan &plan, const Job &job, Source &source) {
    source.path = job.source;
    source.info = is_dash(job.source) ? os_fd_info(kStdin) : os_file_info(job.source);
    const bool pipe = !is_dash(job.source) && source.info.exists && !source.info.regular &&
                      !source.info.directory && needs_seekable_source(plan, job);
    if (!is_dash(job.source) && !pipe) return true;
    source.spool = std::make_unique<Spool>();
    const bool filled = source.spool->ok() && (pipe ? source.spool->fill_from_file(job.source)
                                                    : source.spool->fill_from(kStdin, "standard input"));
    if (!filled) {
        report_spool_error(*source.spool);
        return false;
    }
    source.path = source.spool->path();
    return true;
}

// The checks between a prepared source and the target; converted when the
// conversion may go ahead.
Result check_job(const Plan &plan, const Job &job, const Source &source) {
    // An import reads a card file; a scrambled project file read as one
    // makes garbage.  (A pipe the library reads itself cannot be looked at
    // in advance.)
    if (plan.command == Command::import && (source.spool || source.info.regular)) {
        const std::string head =
            source.spool ? source.spool->head(KAL_FIRST_RECORD_AT) : read_head(job.source, KAL_FIRST_RECORD_AT);
        if (looks_scrambled(head)) {
            report(shown_source(job.source) + " is a scrambled project file, not a card file; "
                   "'kal export' converts it to cards");
            return Result::failed;
        }
    }
    if (plan.in_place) return Result::converted;

    bool same = false;
    if (is_dash(job.source) || is_dash(job.target)) {
        // A standard stream redirected from or to the other file.
        const OsFileInfo &in = source.info;
        const OsFileInfo out = is_dash(job.target) ? os_fd_info(kStdout) : os_file_info(job.target);
        same = in.regular && out.regular && in.device == out.device && in.inode == out.inode;
    } else {
        same = same_file(job.source, job.target);
    }
    if (same) {
        report(shown_source(job.source) + " and " + shown_target(job.target) +
               " are the same file; writing the target would destroy the source" +
               (plan.command == Command::rescramble ? " (--in-place rewrites it on purpose)" : ""));
        return Result::failed;
    }
    if (!is_dash(job.target) && !plan.force && is_existing_file(job.target)) {
        report("Target '" + job.target + "' already exists; --force replaces it");
        return Result::refused;
    }
    return Result::converted;
}

// Say what a rescramble kept: the layout's selection of the project part,
// counted against the source's records.
void report_kept(const Plan &plan, const Job &job, std::uint64_t source_size, std::uint64_t target_size) {
    const auto name = [](const std::string &file, const char *stream) { return is_dash(file) ? stream : file; };
    const std::string names = plan.in_place ? job.source
                                            : name(job.source, "standard input") + " -> " +
                                                  name(job.target, "standard output");
    report_verbatim(names + ": kept " + std::to_string(record_count(target_size)) + " of " +
           std::to_string(record_count(source_size)) + " records: the " + job.layout +
           " selection of the project part");
}

// "1 record", "38 records".
std::string count_of(std::uint64_t n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The words of a scope flag.
std::string part_words(const Plan &plan) {
    const std::string scope = lower(plan.scope);
    if (scope == "-w") return plan.command == Command::import ? "whole deck" : "whole file";
    if (scope == "-p") return "area part";
    return "project part";
}

// Whether an import merged the reference cards, and from where, found as
// the library finds them: KAL_INSTALL_DIR, a separator unless it ends in
// one, and M_X.IND; a path that is no regular file, or one that cannot be
// read, is as if no folder were set.  The area part takes no reference cards.
std::string reference_step(const Plan &plan) {
    const std::string none = "no reference cards merged: ";
    if (lower(plan.scope) == "-p") return none + "the area part takes none";
    const char *dir = std::getenv("KAL_INSTALL_DIR");
    if (dir == nullptr || *dir == '\0') {
        return none + "no reference folder set (--install-dir or KAL_INSTALL_DIR)";
    }
    const std::string path = os_join(dir, "M_X.IND");
    const OsFileInfo info = os_file_info(path);
    if (!info.exists) return none + "no M_X.IND in '" + dir + "'";
    if (!info.regular) return none + "'" + path + "' is not a regular file";
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return none + "'" + path + "' cannot be read (" + std::strerror(errno) + ")";
    std::fclose(file);
    return "reference cards merged from '" + path + "'";
}

// The --verbose line of a conversion that succeeded: the files, layout and
// part, then what was read and written (records of a scrambled file counted
// from its size, lines of a card file counted in it; neither for a pipe or
// a device), and for an import the reference cards.  `read` and `written`
// are the paths the library read and wrote (spools for "-").
std::string what_was_done(const Plan &plan, const Job &job, const std::string &read, std::uint64_t read_size,
                          const std::string &written) {
    const auto name = [](const std::string &file, const char *stream) { return is_dash(file) ? stream : file; };
    const std::string names = plan.in_place ? job.source + " (in place)"
                                            : name(job.source, "standard input") + " -> " +
                                                  name(job.target, "standard output");
    const bool written_countable = !os_is_descriptor_path(job.target) || is_dash(job.target);
    const OsFileInfo out = os_file_info(written);
    const auto records_out = [&]() -> std::string {
        if (!written_countable || !out.regular) return "records out not counted (not a regular file)";
        return count_of(record_count(out.size), "record") + " out";
    };
    std::string text = names + ": ";
    if (plan.command == Command::import) {
        const auto lines = count_lines(read);
        text += job.layout + " layout, " + part_words(plan) + "; ";
        text += lines ? count_of(*lines, "line") + " in" : "lines in not counted (not a regular file)";
        text += ", " + records_out() + "; " + reference_step(plan);
    } else if (plan.command == Command::exp) {
        const auto lines = written_countable ? count_lines(written) : std::nullopt;
        text += job.layout + " layout, " + part_words(plan) + "; " + count_of(record_count(read_size), "record") +
                " in, ";
        text += lines ? count_of(*lines, "line") + " out" : "lines out not counted (not a regular file)";
    } else {
        text += "the " + job.layout + " selection of the project part, fresh key material; " +
                count_of(record_count(read_size), "record") + " in, " + records_out();
    }
    return text;
}

// Convert one job, after the checks that keep a file from being destroyed by
// accident.  A "-" target is written into a spool and then copied to
// standard output.
Result run_job(const Plan &plan, const Job &job) {
    const bool scrambled_target = plan.command != Command::exp;
    if (is_dash(job.target) && scrambled_target && !plan.force && os_is_terminal(kStdout)) {
        report("Not writing a scrambled project file to a terminal; redirect standard output, or --force writes it");
        return Result::failed;
    }
    Source source;
    if (!prepare_source(plan, job, source)) return Result::failed;
    const Result checked = check_job(plan, job, source);
    if (checked != Result::converted) return checked;

    const std::uint64_t source_size = source.spool ? source.spool->size() : source.info.size;
    std::unique_ptr<Spool> target_spool;
    std::string target = job.target;
    if (is_dash(job.target)) {
        target_spool = std::make_unique<Spool>();
        if (!target_spool->ok()) {
            report_spool_error(*target_spool);
            return Result::failed;
        }
        target = target_spool->path();
    }

    const Result result = call_library(plan, job, source.path, target);
    if (result != Result::converted) return result;
    // Counted before the copy: the spool is what went to standard output.
    const std::string written = target_spool ? target_spool->path() : job.target;
    const std::string done = plan.verbose ? what_was_done(plan, job, source.path, source_size, written) : "";
    if (target_spool && !copy_to_stdout(*target_spool)) return Result::failed;
    if (plan.verbose) {
        report_verbatim(done);
    } else if (plan.command == Command::rescramble && !plan.quiet) {
        report_kept(plan, job, source_size, target_spool ? target_spool->size() : os_file_info(job.target).size);
    }
    return Result::converted;
}

// A job's result as a worker sends it: the Result, whether the tool had
// trouble, then the lines the job printed.
std::string run_captured(const Plan &plan, const Job &job) {
    capture_output(true);
    Result result = Result::failed;
    const bool trouble_before = had_trouble();
    bool trouble = false;
    try {
        result = run_job(plan, job);
    } catch (const std::bad_alloc &) {
        report("Out of memory");
        trouble = true;
    } catch (const std::exception &e) {
        report(std::string("Unexpected failure: ") + e.what());
        trouble = true;
    }
    trouble = trouble || (had_trouble() && !trouble_before);
    std::string text = take_captured_output();
    capture_output(false);
    return std::string(1, static_cast<char>(result)) + (trouble ? '1' : '0') + text;
}

// Convert each job; the rest go on after a failure.  With --jobs above 1 the
// jobs run in worker processes, and what each printed is printed in source
// order as soon as the jobs before it are done, so that the output is the
// one of a run that converts one file after another.  Jobs on standard
// input or output run that way.  A summary line ends the batch (unless -q);
// the exit status is kExitFailed if any job failed or was refused.
int run_batch(const Plan &plan, const std::vector<Job> &jobs) {
    const std::size_t total = jobs.size();
    const bool progress = !plan.quiet && total > kProgressThreshold && os_is_terminal(kStderr);
    std::size_t failed = 0, refused = 0;
    const auto count = [&](Result result) {
        if (result == Result::failed) ++failed;
        if (result == Result::refused) ++refused;
    };
    const auto show = [&](std::size_t i) {
        if (progress) show_progress(std::to_string(i + 1) + "/" + std::to_string(total) + " " + jobs[i].source);
    };
    // Two sources with one stem would make the second replace the first
    // one's result; keep the first and count the second as failed.
    std::map<std::string, std::string> written;  // target -> the source that made it
    std::vector<std::string> made_by(total);       // for such a second: the first one's source
    std::vector<std::size_t> runnable;
    bool streams = false;
    for (std::size_t i = 0; i < total; ++i) {
        const auto [it, fresh] = written.emplace(jobs[i].target, jobs[i].source);
        if (!fresh) {
            made_by[i] = it->second;
            continue;
        }
        runnable.push_back(i);
        streams = streams || is_dash(jobs[i].source) || is_dash(jobs[i].target);
    }
    const auto report_twice = [&](std::size_t i) {
        report("Source '" + jobs[i].source + "': target '" + jobs[i].target + "' was already written from '" +
               made_by[i] + "'");
        ++failed;
    };

    bool parallel = false;
    if (plan.jobs > 1 && runnable.size() > 1 && !streams) {
        // What each job printed, kept until the jobs before it are done.
        std::vector<std::string> outcome(total);
        std::vector<char> ready(total, 0);
        std::size_t printed = 0;
        const auto print_ready = [&] {
            for (; printed < total && (!made_by[printed].empty() || ready[printed]); ++printed) {
                show(printed);
                if (!made_by[printed].empty()) {
                    report_twice(printed);
                    continue;
                }
                const std::string &o = outcome[printed];
                if (o.size() < 2) {
                    report("Converting " + shown_source(jobs[printed].source) +
                           " failed: its worker process ended before it was done");
                    ++failed;
                    continue;
                }
                print_captured(o.substr(2));
                if (o[1] == '1') note_trouble();
                count(static_cast<Result>(o[0]));
            }
        };
        parallel = os_run_workers(
            runnable.size(), plan.jobs,
            [&](std::size_t k) { return run_captured(plan, jobs[runnable[k]]); },
            [&](std::size_t k, const std::string *text) {
                const std::size_t i = runnable[k];
                if (text != nullptr) outcome[i] = *text;
                ready[i] = 1;
                print_ready();
            });
        if (parallel) print_ready();
    }
    for (std::size_t i = 0; i < total && !parallel; ++i) {
        show(i);
        if (!made_by[i].empty()) {
            report_twice(i);
            continue;
        }
        count(run_job(plan, jobs[i]));
    }
    end_progress();
    if (!plan.quiet) {
        std::string summary = std::to_string(total - failed - refused) + " of " + std::to_string(total) +
                              " files converted";
        if (failed != 0) summary += ", " + std::to_string(failed) + " failed";
        if (refused != 0) summary += ", " + std::to_string(refused) + " refused (exists; --force replaces)";
        report(summary);
    }
    return failed == 0 && refused == 0 ? kExitOk : kExitFailed;
}

int run_single(const Plan &plan, const Job &job) {
    return run_job(plan, job) == Result::converted ? kExitOk : kExitFailed;
}

// The jobs of --output-dir DIR: each source into DIR/<stem><extension>.
// Standard input has no name to give a target and is refused.
bool batch_jobs(const std::string &command, const ConvertOptions &options, const std::string &extension,
                const std::function<std::string(const std::string &source)> &layout_of, std::vector<Job> &jobs,
                int &status) {
    if (options.files.empty()) {
        status = usage_error("Option --output-dir needs at least one SOURCE");
        return false;
    }
    for (const std::string &source : options.files) {
        if (is_dash(source)) {
            status = usage_error(command + ": standard input (-) has no name for a target in --output-dir; "
                                 "convert it alone with a TARGET");
            return false;
        }
        const std::string layout = layout_of(source);
        if (layout.empty()) {
            status = kExitUsage;
            return false;
        }
        jobs.push_back({source, (fs::path(options.output_dir) / fs::path(source).stem()).string() + extension,
                        layout});
    }
    std::error_code ec;
    fs::create_directories(options.output_dir, ec);
    if (!fs::is_directory(options.output_dir)) {
        report("cannot use '" + options.output_dir + "' as the output directory");
        status = kExitFailed;
        return false;
    }
    return true;
}

// The layout of a conversion: --layout, else the one a file's extension
// names, else the library's default; a --layout that contradicts the
// extension is a usage error (reported; "" returned).
std::string pick_layout(const std::string &command, const std::string &given, const std::string &from_name,
                        const std::string &name, const std::string &fallback) {
    if (!given.empty() && !from_name.empty() && lower(given) != from_name) {
        usage_error(command + ": --layout " + lower(given) + " conflicts with the extension of '" + name + "' (" +
                    from_name + " layout)");
        return "";
    }
    if (!given.empty()) return lower(given);
    return from_name.empty() ? fallback : from_name;
}

// The settings every conversion of a command shares.
Plan plan_for(Command command, const std::string &scope, const ConvertOptions &options, const CommonOptions &common) {
    Plan plan;
    plan.command = command;
    plan.scope = scope;
    plan.force = options.force;
    plan.in_place = options.in_place;
    plan.quiet = common.quiet;
    plan.verbose = options.verbose;
    plan.jobs = options.jobs != 0 ? options.jobs : os_cpu_count();
    return plan;
}

}  // namespace

int usage_error(const std::string &text) {
    report(text);
    std::fprintf(stderr, "Run with --help for more information.\n");
    return kExitUsage;
}

int cmd_import(const ConvertOptions &options, const CommonOptions &common) {
    const Defaults d = import_defaults();
    const std::string flag1 = options.part.empty() ? d.flag1 : part_flag(options.part);
    const std::string flag3 = d.flag3;
    Plan plan = plan_for(Command::import, flag1, options, common);
    plan.convert = [&](const std::string &layout, const std::string &source, const std::string &target) {
        const std::string flag2 = "-" + layout;
        return kal_imp(flag1.c_str(), flag2.c_str(), flag3.c_str(), source.c_str(), target.c_str());
    };
    const std::string fallback = layout_name(d.flag2);
    const auto layout_of = [&](const std::string &source) {
        return pick_layout("import", options.layout, import_layout_of(source), source, fallback);
    };

    if (!options.output_dir.empty()) {
        std::vector<Job> jobs;
        int status = kExitOk;
        if (!batch_jobs("import", options, ".enc", layout_of, jobs, status)) return status;
        return run_batch(plan, jobs);
    }
    if (options.files.size() > 2) return usage_error("import: several sources need --output-dir DIR");
    Job job;
    if (options.files.empty()) {
        // No names at all: the library's defaults, as documented.
        job = {d.source, d.target, options.layout.empty() ? fallback : lower(options.layout)};
    } else {
        job.source = options.files[0];
        if (options.files.size() > 1) {
            job.target = options.files[1];
        } else if (is_dash(job.source)) {
            return usage_error("import: a SOURCE of - (standard input) needs a TARGET");
        } else {
            job.target = target_beside(job.source, ".enc");
        }
        job.layout = layout_of(job.source);
        if (job.layout.empty()) return kExitUsage;
    }
    return run_single(plan, job);
}

int cmd_export(const ConvertOptions &options, const CommonOptions &common) {
    const Defaults d = export_defaults();
    const std::string flag1 = options.part.empty() ? d.flag1 : part_flag(options.part);
    const std::string flag3 = d.flag3;
    const std::string extra = d.extra;
    Plan plan = plan_for(Command::exp, flag1, options, common);
    plan.convert = [&](const std::string &layout, const std::string &source, const std::string &target) {
        const std::string flag2 = "-" + layout;
        warn_wrong_key(source);
        return kal_export(flag1.c_str(), flag2.c_str(), flag3.c_str(), source.c_str(), target.c_str(),
                          extra.c_str());
    };
    const std::string fallback = layout_name(d.flag2);
    const std::string chosen = options.layout.empty() ? fallback : lower(options.layout);

    if (!options.output_dir.empty()) {
        std::vector<Job> jobs;
        int status = kExitOk;
        const auto layout_of = [&](const std::string &) { return chosen; };
        if (!batch_jobs("export", options, card_extension(chosen), layout_of, jobs, status)) return status;
        return run_batch(plan, jobs);
    }
    if (options.files.size() > 2) return usage_error("export: several sources need --output-dir DIR");
    Job job;
    if (options.files.empty()) {
        // No names at all: the library's defaults (a.enc -> a.vek, whatever
        // the layout), as documented.
        job = {d.source, d.target, chosen};
    } else {
        job.source = options.files[0];
        if (options.files.size() > 1) {
            job.target = options.files[1];
            job.layout = pick_layout("export", options.layout, export_layout_of(job.target), job.target, fallback);
            if (job.layout.empty()) return kExitUsage;
        } else if (is_dash(job.source)) {
            return usage_error("export: a SOURCE of - (standard input) needs a TARGET");
        } else {
            job.layout = chosen;
            job.target = target_beside(job.source, card_extension(chosen));
        }
    }
    return run_single(plan, job);
}

int cmd_rescramble(const ConvertOptions &options, const CommonOptions &common) {
    const Defaults d = export_defaults();
    const std::string layout = options.layout.empty() ? layout_name(d.flag2) : lower(options.layout);
    // The library refuses any other layout without a word; say so here.
    if (layout != "zun" && layout != "vek") {
        return usage_error("rescramble: --layout must be zun or vek (the selection the new file keeps), not '" +
                           layout + "'");
    }
    const std::string flag1 = d.flag1;  // the project part: the only scope "-ee" takes
    Plan plan = plan_for(Command::rescramble, flag1, options, common);
    plan.convert = [&](const std::string &selection, const std::string &source, const std::string &target) {
        const std::string flag2 = "-" + selection;
        warn_wrong_key(source);
        return kal_exp(flag1.c_str(), flag2.c_str(), "-ee", source.c_str(), target.c_str());
    };
    const auto layout_of = [&](const std::string &) { return layout; };

    if (options.in_place) {
        if (!options.output_dir.empty()) return usage_error("rescramble: --in-place and --output-dir exclude each other");
        if (options.files.empty()) return usage_error("rescramble: SOURCE is required");
        std::vector<Job> jobs;
        for (const std::string &source : options.files) {
            if (is_dash(source)) return usage_error("rescramble: --in-place cannot rewrite standard input (-)");
            jobs.push_back({source, source, layout});
        }
        if (jobs.size() == 1) return run_single(plan, jobs[0]);
        return run_batch(plan, jobs);
    }
    if (!options.output_dir.empty()) {
        std::vector<Job> jobs;
        int status = kExitOk;
        if (!batch_jobs("rescramble", options, ".enc", layout_of, jobs, status)) return status;
        return run_batch(plan, jobs);
    }
    if (options.files.empty()) return usage_error("rescramble: SOURCE and TARGET are required");
    if (options.files.size() == 1) {
        return usage_error("rescramble: TARGET is required; --in-place rewrites SOURCE itself");
    }
    if (options.files.size() > 2) return usage_error("rescramble: several sources need --output-dir DIR");
    return run_single(plan, {options.files[0], options.files[1], layout});
}

namespace {

// A value as a shell word in single quotes, so that an empty one shows ('')
// and `eval` can take the lines back.
std::string shell_quoted(const std::string &value) {
    std::string out = "'";
    for (const char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `kal call kal_imp_get_default_args` or `kal_export_get_default_args`: the
// defaults as the host receives them, in buffers of the documented size, one
// NAME='VALUE' line each in argument order.
int print_default_args(const std::string &function) {
    char buffers[6][KAL_DEFAULT_ARG_SIZE] = {};
    static const char *const names[6] = {"flag1", "flag2", "flag3", "source_path", "target_path", "extra_flag"};
    std::size_t count = 5;
    if (function == "kal_imp_get_default_args") {
        kal_imp_get_default_args(buffers[0], buffers[1], buffers[2], buffers[3], buffers[4]);
    } else {
        kal_export_get_default_args(buffers[0], buffers[1], buffers[2], buffers[3], buffers[4], buffers[5]);
        count = 6;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::string value(buffers[i], strnlen(buffers[i], KAL_DEFAULT_ARG_SIZE));
        std::printf("%s=%s\n", names[i], shell_quoted(value).c_str());
    }
    return flush_stdout() ? kExitOk : kExitFailed;
}

}  // namespace

int cmd_call(const std::vector<std::string> &args) {
    static const std::map<std::string, std::size_t> arity = {{"kal_imp", 5},
                                                             {"kal_exp", 5},
                                                             {"kal_export", 6},
                                                             {"kal_imp_get_default_args", 0},
                                                             {"kal_export_get_default_args", 0}};
    static const std::vector<std::string> names = {"kal_imp", "kal_exp", "kal_export", "kal_imp_get_default_args",
                                                   "kal_export_get_default_args"};
    if (args.empty()) {
        return usage_error("call: name kal_imp, kal_exp or kal_export and its arguments, or "
                           "kal_imp_get_default_args or kal_export_get_default_args");
    }
    const auto it = arity.find(args[0]);
    if (it == arity.end()) return usage_error("call: no such function '" + args[0] + "'" + did_you_mean(args[0], names));
    if (args.size() - 1 != it->second) {
        if (it->second == 0) {
            return usage_error("call: " + it->first + " takes no arguments, not " + std::to_string(args.size() - 1));
        }
        return usage_error("call: " + it->first + " takes " + std::to_string(it->second) + " arguments, not " +
                           std::to_string(args.size() - 1));
    }
    if (it->second == 0) return print_default_args(it->first);
    std::vector<const char *> a;
    for (std::size_t i = 1; i < args.size(); ++i) a.push_back(args[i].c_str());
    int result;
    {
        // The call itself is exactly the host's; only a fatal signal during
        // it also clears what the library had begun beside the target.
        const SignalGuard guard(args[5]);
        if (it->first == "kal_imp") {
            result = kal_imp(a[0], a[1], a[2], a[3], a[4]);
        } else if (it->first == "kal_exp") {
            result = kal_exp(a[0], a[1], a[2], a[3], a[4]);
        } else {
            result = kal_export(a[0], a[1], a[2], a[3], a[4], a[5]);
        }
    }
    // The raw call reproduces what the host sees: the library's messages and
    // the result.  A refusal the library keeps silent gets one line here so
    // that the failure is visible.
    if (result != 0 && library_messages() == 0) report(it->first + " returned -1 without a message");
    return result == 0 ? kExitOk : kExitFailed;
}

}  // namespace kal_tool
