// The conversions of import, export and rescramble (see conversion.h).
//
// With --verbose each conversion that succeeds says what it did: layout,
// part, the records or lines it read and wrote, and on import whether the
// reference cards were merged (the commonest surprise is a deck without
// them because no reference folder was set).
#include "run/conversion.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "cores/text.h"
#include "kal/kal.h"
#include "os/tool_os.h"
#include "run/explain.h"
#include "cores/file_head.h"
#include "run/files.h"
#include "run/targets.h"

namespace kal_tool {

namespace fs = std::filesystem;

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

std::string part_flag(const std::string &part) {
    static const std::map<std::string, std::string> flags = {
        {"project", "-std"}, {"all", "-w"}, {"area", "-p"}};
    return flags.at(ascii_lower(part));
}

std::string layout_name(const std::string &flag) { return ascii_lower(flag.substr(flag.rfind('-') + 1)); }

namespace {

// Batches larger than this show a progress line on a terminal.
constexpr std::size_t kProgressThreshold = 20;

enum class Result { converted, failed, refused };

// The conversion reads its source more than once or at fixed offsets, so a
// pipe named as the source must be copied first: the zun import (it reads
// its source twice), every export and rescramble.  The dav and lor imports
// read once from the start and can stream from a pipe.
bool needs_seekable_source(const Plan &plan, const Job &job) {
    return plan.command != Command::import || job.layout == "zun";
}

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

// The checks between a prepared source and the target, the library's plan
// of the conversion (kal/plan.h); converted when the conversion may go
// ahead.
Result check_job(const Plan &plan, const Job &job, const Source &source) {
    const kal_direction direction = plan.command == Command::import ? KAL_DIRECTION_IMPORT
                                    : plan.command == Command::exp  ? KAL_DIRECTION_EXPORT
                                                                    : KAL_DIRECTION_RESCRAMBLE;
    // The names as given; a "-" source, or a pipe copied into a spool, is
    // looked at in its spool for what it holds.  (A pipe the library reads
    // itself cannot be looked at in advance.)
    kal_plan checked{};
    if (!plan_of(is_dash(job.source) ? std::string() : job.source, is_dash(job.target) ? std::string() : job.target,
                 direction, plan.force ? KAL_PLAN_REPLACE : 0, checked)) {
        return Result::failed;
    }
    kal_plan spooled{};
    if (source.spool && !plan_of(source.path, std::string(), direction, 0, spooled)) return Result::failed;
    checked.found |= spooled.found;
    // An import reads a card file; a scrambled project file read as one
    // makes garbage.  (A card file given as a scrambled one is refused by
    // the library, which says why.)
    if (checked.found & (1u << KAL_PLAN_SOURCE_SCRAMBLED)) {
        report(shown_source(job.source) + " is a scrambled project file, not a card file; "
               "'kal export' converts it to cards");
        return Result::failed;
    }
    if (plan.in_place) return Result::converted;

    bool same = false;
    if (is_dash(job.source) || is_dash(job.target)) {
        // A standard stream redirected from or to the other file.
        const OsFileInfo &in = source.info;
        const OsFileInfo out = is_dash(job.target) ? os_fd_info(kStdout) : os_file_info(job.target);
        same = in.regular && out.regular && in.device == out.device && in.inode == out.inode;
    } else {
        same = (checked.found & (1u << KAL_PLAN_SAME_FILE)) != 0;
    }
    if (same) {
        report(shown_source(job.source) + " and " + shown_target(job.target) +
               " are the same file; writing the target would destroy the source" +
               (plan.command == Command::rescramble ? " (--in-place rewrites it on purpose)" : ""));
        return Result::failed;
    }
    if (checked.found & (1u << KAL_PLAN_TARGET_EXISTS)) {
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

// The words of a scope flag.
std::string part_words(const Plan &plan) {
    const std::string scope = ascii_lower(plan.scope);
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
    if (ascii_lower(plan.scope) == "-p") return none + "the area part takes none";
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

    if (plan.precheck && !plan.precheck(job, source.path)) return Result::failed;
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

}  // namespace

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

bool between_files(const std::string &source, const std::string &target) {
    if (!os_file_info(source).regular || os_is_descriptor_path(target)) return false;
    const OsFileInfo out = os_file_info(target);
    if (out.exists && !out.regular) return false;
    // A key file that is a pipe could not be read a second time.
    const std::string key_file = os_get_env("KAL_KEY_FILE");
    return key_file.empty() || os_file_info(key_file).regular;
}

std::string pick_layout(const std::string &command, const std::string &given, const std::string &from_name,
                        const std::string &name, const std::string &fallback) {
    if (!given.empty() && !from_name.empty() && ascii_lower(given) != from_name) {
        usage_error(command + ": --layout " + ascii_lower(given) + " conflicts with the extension of '" + name + "' (" +
                    from_name + " layout)");
        return "";
    }
    if (!given.empty()) return ascii_lower(given);
    return from_name.empty() ? fallback : from_name;
}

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

}  // namespace kal_tool
