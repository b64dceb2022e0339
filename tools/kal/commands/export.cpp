// `kal export`: scrambled project files into card files (zun, vek, lor, dav,
// tavrel), through kal_export as the host calls it; the layout from the
// target's extension, the target named after the source unless given.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "cores/text.h"
#include "kal/kal.h"
#include "run/conversion.h"
#include "run/explain.h"
#include "run/files.h"
#include "run/key_check.h"
#include "run/targets.h"

namespace kal_tool {

namespace {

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
    const std::string chosen = options.layout.empty() ? fallback : ascii_lower(options.layout);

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

}  // namespace

CommandRun define_export(CLI::App &command, CommonOptions &common) {
    auto options = std::make_shared<ConvertOptions>();
    add_convert_options(&command, *options, {"zun", "vek", "lor", "dav", "tavrel"}, {"project", "all"},
                        "which cards: project (the project part, the default) or all (the whole file, "
                        "area part included)",
                        "SOURCE [TARGET] (layout from TARGET's extension; TARGET defaults to SOURCE with the "
                        "layout's extension; - is standard input or output; none: a.enc a.vek), "
                        "or SOURCE... with --output-dir");
    return [options, &common] {
        if (common.quiet && options->verbose) {
            return usage_error("Options -q (--quiet) and -v (--verbose) exclude each other");
        }
        call_context().function = "kal_export";
        call_context().direction = Direction::to_cards;
        return cmd_export(*options, common);
    };
}

}  // namespace kal_tool
