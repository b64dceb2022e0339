// The conversions of import, export and rescramble: each builds the flag
// strings of one library call (missing ones taken from the library's own
// default arguments) and makes the call; a batch makes one call per source
// and goes on after a failure, in worker processes with --jobs.  Before the
// library may write, the checks that keep a file from being destroyed by
// accident: a target that is the source itself, an existing file without
// --force, a scrambled project file read as a card file, scrambled bytes
// sent to a terminal.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "run/session.h"

namespace kal_tool {

// Options of import, export and rescramble.  An empty layout or part means
// "not given": the library's default argument is used.
struct ConvertOptions {
    std::string layout;             // --layout, without the leading "-"
    std::string part;               // --part: project, all or area
    std::string output_dir;         // --output-dir: convert a batch into it
    bool force = false;             // --force: replace existing targets, write binary to a terminal
    bool in_place = false;          // rescramble --in-place: rewrite each SOURCE itself
    bool verbose = false;           // -v: one line per file saying what was done
    unsigned jobs = 0;              // --jobs: conversions of a batch at once (0: one per core)
    std::vector<std::string> files;  // SOURCE [TARGET], or the batch's sources
};

// The default arguments of kal_imp (five strings) or kal_export (six).
struct Defaults {
    char flag1[16] = {}, flag2[16] = {}, flag3[16] = {}, source[16] = {}, target[16] = {}, extra[16] = {};
};
Defaults import_defaults();
Defaults export_defaults();

// The scope flag of a --part ("project" -> "-std", "all" -> "-w", "area" -> "-p").
std::string part_flag(const std::string &part);

// The layout name of a layout flag ("-zun" -> "zun").
std::string layout_name(const std::string &flag);

// One library call: the layout name, then the paths the library gets.
using Conversion = std::function<int(const std::string &layout, const std::string &source,
                                     const std::string &target)>;

// What kind of file a command writes and reads.
enum class Command { import, exp, rescramble };

// One conversion: the names as the user gave them ("-" for standard input
// and output) and the layout it converts with.
struct Job {
    std::string source, target, layout;
};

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
    // A check of the source (its path as the library reads it) before the
    // conversion; false, after a report, refuses the job.
    std::function<bool(const Job &job, const std::string &path)> precheck;
};

// The settings every conversion of a command shares.
Plan plan_for(Command command, const std::string &scope, const ConvertOptions &options, const CommonOptions &common);

// Convert each job; the rest go on after a failure.  With --jobs above 1 the
// jobs run in worker processes, and what each printed is printed in source
// order as soon as the jobs before it are done, so that the output is the
// one of a run that converts one file after another.  Jobs on standard
// input or output run that way.  A summary line ends the batch (unless -q);
// the exit status is kExitFailed if any job failed or was refused.
int run_batch(const Plan &plan, const std::vector<Job> &jobs);

// Convert one job: its exit status.
int run_single(const Plan &plan, const Job &job);

// The jobs of --output-dir DIR: each source into DIR/<stem><extension>.
// Standard input has no name to give a target and is refused.  False with
// `status` set when the batch cannot run (reported).
bool batch_jobs(const std::string &command, const ConvertOptions &options, const std::string &extension,
                const std::function<std::string(const std::string &source)> &layout_of, std::vector<Job> &jobs,
                int &status);

// Whether a conversion from `source` into `target` is between files that a
// call which failed can be made again on, as it was: a regular source and
// key file (KAL_KEY_FILE), read again from the start, and a regular or
// absent target, which a failed call leaves as it was (no descriptor, pipe
// or device it would have written into).  The conversions with the tool's
// own draws (D82) go through the library's deck calls only then, and make
// the host's call where those fail.
bool between_files(const std::string &source, const std::string &target);

// The layout of a conversion: --layout, else the one a file's extension
// names, else the library's default; a --layout that contradicts the
// extension is a usage error (reported; "" returned).
std::string pick_layout(const std::string &command, const std::string &given, const std::string &from_name,
                        const std::string &name, const std::string &fallback);

}  // namespace kal_tool
