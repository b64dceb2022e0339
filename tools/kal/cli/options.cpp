// Options that several commands register alike (see options.h).
#include "cli/options.h"

namespace kal_tool {

void add_convert_options(CLI::App *command, ConvertOptions &options, const std::vector<std::string> &layouts,
                         const std::vector<std::string> &parts, const std::string &part_help,
                         const std::string &defaults) {
    auto *layout = command->add_option("--layout", options.layout,
                                       "card layout (default: the one the file name's extension names, "
                                       "else the library's)");
    if (!layouts.empty()) layout->check(CLI::IsMember(layouts, CLI::ignore_case));
    layout->type_name("LAYOUT");
    if (!parts.empty()) {
        command->add_option("--part", options.part, part_help)
            ->check(CLI::IsMember(parts, CLI::ignore_case))
            ->type_name("PART");
    }
    command->add_option("--output-dir", options.output_dir,
                        "convert every SOURCE into DIR, each target named after its source")
        ->type_name("DIR");
    command->add_option("-j,--jobs", options.jobs,
                        "a batch of several SOURCEs: convert up to N at once, each in a process of its own "
                        "(default: one per processor)")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    command->add_flag("-f,--force", options.force,
                      "replace a TARGET that exists; lets import and rescramble write to a terminal");
    command->add_flag("-v,--verbose", options.verbose,
                      "one line per file on standard error: layout, part, records or lines read and written" +
                          std::string(parts.size() == 3 ? ", reference cards merged" : ""));
    command->add_option("FILES", options.files, defaults)->type_name("");
}

void add_card_file_options(CLI::App *command, std::string &layout, std::string &part, const std::string &layout_help,
                           const std::string &part_help) {
    command->add_option("--layout", layout, layout_help)
        ->check(CLI::IsMember({"dav", "lor", "zun"}, CLI::ignore_case))
        ->type_name("LAYOUT");
    command->add_option("--part", part, part_help)
        ->check(CLI::IsMember({"project", "all", "area"}, CLI::ignore_case))
        ->type_name("PART");
}

}  // namespace kal_tool
