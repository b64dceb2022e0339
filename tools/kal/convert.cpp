// The converting commands: import, export, rescramble and call.  Each builds
// the flag strings of one library call (missing ones taken from the
// library's own default arguments) and makes the call; a batch makes one
// call per source and goes on after a failure.
//
// Before import, export and rescramble let the library write, the tool
// refuses what would destroy a file by accident: a target that is the source
// itself, an existing file without --force, a scrambled project file read
// as a card file, scrambled bytes sent to a terminal.  `kal call` is the raw
// call and checks nothing.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "commands.h"
#include "file_head.h"
#include "kal/kal.h"
#include "targets.h"
#include "tool_os.h"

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
    bool force = false;     // --force: replace an existing target, write to a terminal
    bool in_place = false;  // rescramble --in-place: the target is the source
    bool quiet = false;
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
std::string shown_source(const std::string &name) { return is_dash(name) ? "standard input" : "'" + name + "'"; }
std::string shown_target(const std::string &name) { return is_dash(name) ? "standard output" : "'" + name + "'"; }

// Make one conversion and turn its result into a Result.  A failure the
// library kept silent about still gets a line, so that no failure is
// reported as nothing at all.
Result call_library(const Plan &plan, const Job &job, const std::string &source, const std::string &target) {
    const std::size_t before = library_messages();
    int rc;
    {
        // The guard covers the names the library may give its temporary
        // beside a target; a spool has none.
        const SignalGuard guard(is_dash(job.target) ? std::string() : target);
        rc = plan.convert(job.layout, source, target);
    }
    if (rc == 0) return Result::converted;
    if (library_messages() == before) report(shown_source(job.source) + ": conversion failed");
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
        report(source.spool->error());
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
        report("'" + job.target + "' already exists; --force replaces it");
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
    report(names + ": kept " + std::to_string(record_count(target_size)) + " of " +
           std::to_string(record_count(source_size)) + " records: the " + job.layout +
           " selection of the project part");
}

// Convert one job, after the checks that keep a file from being destroyed by
// accident.  A "-" target is written into a spool and then copied to
// standard output.
Result run_job(const Plan &plan, const Job &job) {
    const bool scrambled_target = plan.command != Command::exp;
    if (is_dash(job.target) && scrambled_target && !plan.force && os_is_terminal(kStdout)) {
        report("not writing a scrambled project file to a terminal; redirect standard output, or --force writes it");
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
            report(target_spool->error());
            return Result::failed;
        }
        target = target_spool->path();
    }

    const Result result = call_library(plan, job, source.path, target);
    if (result != Result::converted) return result;
    if (target_spool && !copy_to_stdout(*target_spool)) return Result::failed;
    if (plan.command == Command::rescramble && !plan.quiet) {
        report_kept(plan, job, source_size, target_spool ? target_spool->size() : os_file_info(job.target).size);
    }
    return Result::converted;
}

// Convert each job; the rest go on after a failure.  A summary line ends the
// batch (unless -q); the exit status is kExitFailed if any job failed or was
// refused.
int run_batch(const Plan &plan, const std::vector<Job> &jobs) {
    const std::size_t total = jobs.size();
    const bool progress = !plan.quiet && total > kProgressThreshold && os_is_terminal(kStderr);
    std::map<std::string, std::string> written;  // target -> the source that made it
    std::size_t failed = 0, refused = 0;
    for (std::size_t i = 0; i < total; ++i) {
        const Job &job = jobs[i];
        if (progress) show_progress(std::to_string(i + 1) + "/" + std::to_string(total) + " " + job.source);
        // Two sources with one stem would make the second replace the
        // first one's result; keep the first and count the second as failed.
        const auto [it, fresh] = written.emplace(job.target, job.source);
        if (!fresh) {
            report("'" + job.source + "': target '" + job.target + "' was already written from '" + it->second + "'");
            ++failed;
            continue;
        }
        const Result result = run_job(plan, job);
        if (result == Result::failed) ++failed;
        if (result == Result::refused) ++refused;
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
        status = usage_error("--output-dir needs at least one SOURCE");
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
    Plan plan;
    plan.command = Command::import;
    plan.force = options.force;
    plan.quiet = common.quiet;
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
    Plan plan;
    plan.command = Command::exp;
    plan.force = options.force;
    plan.quiet = common.quiet;
    plan.convert = [&](const std::string &layout, const std::string &source, const std::string &target) {
        const std::string flag2 = "-" + layout;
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
    Plan plan;
    plan.command = Command::rescramble;
    plan.force = options.force;
    plan.in_place = options.in_place;
    plan.quiet = common.quiet;
    plan.convert = [&](const std::string &selection, const std::string &source, const std::string &target) {
        const std::string flag2 = "-" + selection;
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

int cmd_call(const std::vector<std::string> &args) {
    static const std::map<std::string, std::size_t> arity = {{"kal_imp", 5}, {"kal_exp", 5}, {"kal_export", 6}};
    if (args.empty()) return usage_error("call: name kal_imp, kal_exp or kal_export and its arguments");
    const auto it = arity.find(args[0]);
    if (it == arity.end()) return usage_error("call: no such function '" + args[0] + "'");
    if (args.size() - 1 != it->second) {
        return usage_error("call: " + it->first + " takes " + std::to_string(it->second) + " arguments, not " +
                           std::to_string(args.size() - 1));
    }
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
