// `kal import`: card files (dav, lor, zun) into new scrambled project files,
// the bytes kal_imp writes as the host calls it (between files through the
// library's streaming import with the tool's own draws, see
// import_drawn_here); the layout from the source's extension, the target
// named after the source unless given.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "cores/lint_core.h"
#include "cores/text.h"
#include "kal/deck.h"
#include "kal/kal.h"
#include "os/tool_os.h"
#include "run/conversion.h"
#include "run/explain.h"
#include "run/files.h"
#include "run/targets.h"

namespace kal_tool {

namespace {

// An import with the tool's own draws (os_key_material_source, D82): the
// library's streaming import, which writes what kal_imp writes when rand()
// gives the values of its random source, here rand()'s own sequence drawn
// without rand()'s lock.  Only between files (between_files), where a call
// that fails has written nothing and read nothing that cannot be read
// again: kal_imp then makes the call itself, so that what fails, fails as
// kal_imp fails and in its words.  True when it converted.
bool import_drawn_here(const std::string &scope, const std::string &layout, const std::string &source,
                       const std::string &target) {
    // A layout or flag the deck API has no name for is kal_imp's to refuse.
    const OsRandomSource draw = os_key_material_source();
    const std::optional<kal_layout> l = deck_layout(layout);
    const std::optional<kal_scope> sc = deck_scope(scope);
    if (draw == nullptr || !l || !sc || !between_files(source, target)) return false;
    kal_options options{};
    options.random = draw;
    kal_error error{};
    return kal_deck_import_file(source.c_str(), target.c_str(), *l, *sc, &options, &error) == KAL_OK;
}

int cmd_import(const ConvertOptions &options, const CommonOptions &common) {
    const Defaults d = import_defaults();
    const std::string flag1 = options.part.empty() ? d.flag1 : part_flag(options.part);
    const std::string flag3 = d.flag3;
    Plan plan = plan_for(Command::import, flag1, options, common);
    plan.convert = [&](const std::string &layout, const std::string &source, const std::string &target) {
        if (import_drawn_here(flag1, layout, source, target)) return 0;
        const std::string flag2 = "-" + layout;
        return kal_imp(flag1.c_str(), flag2.c_str(), flag3.c_str(), source.c_str(), target.c_str());
    };
    const std::string fallback = layout_name(d.flag2);
    const auto layout_of = [&](const std::string &source) {
        return pick_layout("import", options.layout, import_layout_of(source), source, fallback);
    };

    // A deck that looks like another layout than the one taken is not
    // imported in silence: the layout it looks like is named, and only an
    // explicit --layout with --force imports it so.
    plan.precheck = [&](const Job &job, const std::string &path) {
        // A pipe read here would be read no more by the import.
        if (!os_file_info(path).regular) return true;
        std::FILE *file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) return true;  // the conversion reports it
        std::string head(4096, '\0');
        head.resize(std::fread(head.data(), 1, head.size(), file));
        std::fclose(file);
        const std::optional<kal_lint::LayoutGuess> looks = kal_lint::guess_layout(head);
        if (!looks || kal_lint::layout_name(looks->layout) == job.layout) return true;
        const std::string taken = !options.layout.empty()             ? "--layout " + job.layout
                                  : !import_layout_of(job.source).empty() ? "its extension"
                                                                          : "the default";
        const std::string what = (is_dash(job.source) ? std::string("standard input") : "'" + job.source + "'") +
                                 " looks like the " +
                                 kal_lint::layout_name(looks->layout) + " layout (" + looks->why + "), not " +
                                 job.layout + " (" + taken + ")";
        if (!options.layout.empty() && options.force) {
            report("Warning: " + what + "; imported as " + job.layout + " as --layout and --force ask");
            return true;
        }
        const std::string looks_name = kal_lint::layout_name(looks->layout);
        const std::string read_so = taken == "its extension"
                                        ? "a name ending in ." + looks_name + " reads it so"
                                        : "--layout " + looks_name + " reads it so";
        report("Not imported: " + what + "; " + read_so + "; --layout " + job.layout + " --force imports it as " +
               job.layout);
        return false;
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
        job = {d.source, d.target, options.layout.empty() ? fallback : ascii_lower(options.layout)};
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

}  // namespace

CommandRun define_import(CLI::App &command, CommonOptions &common) {
    auto options = std::make_shared<ConvertOptions>();
    add_convert_options(&command, *options, {"dav", "lor", "zun"}, {"project", "all", "area"},
                        "which cards: project (the project part, the default), all (the whole deck) or "
                        "area (the area part)",
                        "SOURCE [TARGET] (layout from SOURCE's extension; TARGET defaults to SOURCE with .enc; "
                        "SOURCE - is standard input; none: ge2.dav a.enc), or SOURCE... with --output-dir");
    return [options, &common] {
        if (common.quiet && options->verbose) {
            return usage_error("Options -q (--quiet) and -v (--verbose) exclude each other");
        }
        call_context().function = "kal_imp";
        call_context().direction = Direction::import;
        return cmd_import(*options, common);
    };
}

}  // namespace kal_tool
