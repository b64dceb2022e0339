// `kal rescramble`: a scrambled project file into a new one with fresh key
// material, the bytes of kal_exp's "-ee" (the zun or vek selection of the
// project part; between files with the tool's own draws, D82); --in-place
// rewrites each source itself.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "cores/text.h"
#include "kal/deck.h"
#include "kal/kal.h"
#include "os/tool_os.h"
#include "run/conversion.h"
#include "run/explain.h"
#include "run/files.h"
#include "run/key_check.h"
#include "run/targets.h"

namespace kal_tool {

namespace {

// A rescramble with the tool's own draws, as an import's (D82,
// import_drawn_here): kal_deck_rescramble writes what kal_exp's "-ee"
// writes when rand() gives the values of its random source.  True when it
// converted; where it fails (or cannot be made again), kal_exp makes the call.
bool rescramble_drawn_here(const std::string &selection, const std::string &source, const std::string &target) {
    const OsRandomSource draw = os_key_material_source();
    if (draw == nullptr || (selection != "zun" && selection != "vek") || !between_files(source, target)) return false;
    kal_options options{};
    options.random = draw;
    kal_error error{};
    return kal_deck_rescramble(source.c_str(), target.c_str(), selection == "zun" ? KAL_LAYOUT_ZUN : KAL_LAYOUT_VEK,
                               &options, &error) == KAL_OK;
}

int cmd_rescramble(const ConvertOptions &options, const CommonOptions &common) {
    const Defaults d = export_defaults();
    const std::string layout = options.layout.empty() ? layout_name(d.flag2) : ascii_lower(options.layout);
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
        if (rescramble_drawn_here(selection, source, target)) return 0;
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

}  // namespace

CommandRun define_rescramble(CLI::App &command, CommonOptions &common) {
    auto options = std::make_shared<ConvertOptions>();
    add_convert_options(&command, *options, {}, {}, "",
                        "SOURCE TARGET (- is standard input or output), SOURCE... with --in-place, "
                        "or SOURCE... with --output-dir");
    command.get_option("--layout")->type_name("LAYOUT:{zun,vek}");
    command.add_flag("--in-place", options->in_place,
                     "rewrite each SOURCE itself (keeps only the layout's selection of the project part)");
    return [options, &common] {
        if (common.quiet && options->verbose) {
            return usage_error("Options -q (--quiet) and -v (--verbose) exclude each other");
        }
        call_context().function = "kal_exp";
        call_context().direction = Direction::rescramble;
        return cmd_rescramble(*options, common);
    };
}

}  // namespace kal_tool
