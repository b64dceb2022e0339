// kal: the command-line tool over the library.  Every conversion goes
// through the exported functions the host application calls, so the tool and
// the host cannot disagree.  This file builds the command line (CLI11),
// maps its errors to the tool's exit statuses and runs one command.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "kal/kal.h"
#include "tool_os.h"

namespace {

using namespace kal_tool;

// The options every command takes, bound to the one set of settings.
void add_common_options(CLI::App *command, CommonOptions &common) {
    command->add_option("--key-file", common.key_file, "key text file for this run (sets KAL_KEY_FILE)")
        ->type_name("PATH");
    command->add_option("--install-dir", common.install_dir,
                        "directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)")
        ->type_name("DIR");
    command->add_flag("-q,--quiet", common.quiet, "no progress or summary lines (errors still show)");
}

// The options of the converting commands; `layouts` and `parts` list the
// accepted values, empty `parts` for a command without --part.
void add_convert_options(CLI::App *command, ConvertOptions &options, const std::vector<std::string> &layouts,
                         const std::vector<std::string> &parts, const std::string &defaults) {
    auto *layout = command->add_option("--layout", options.layout,
                                       "card layout (default: the one the file name's extension names, "
                                       "else the library's)");
    if (!layouts.empty()) layout->check(CLI::IsMember(layouts, CLI::ignore_case));
    layout->type_name("LAYOUT");
    if (!parts.empty()) {
        command->add_option("--part", options.part, "which cards: project part, whole deck, area part")
            ->check(CLI::IsMember(parts, CLI::ignore_case))
            ->type_name("PART");
    }
    command->add_option("--output-dir", options.output_dir,
                        "convert every SOURCE into DIR, each target named after its source")
        ->type_name("DIR");
    command->add_flag("-f,--force", options.force,
                      "replace a TARGET that exists; lets import and rescramble write to a terminal");
    command->add_option("FILES", options.files, defaults)->type_name("");
}

}  // namespace

int main(int argc, char **argv) {
    kal_tool::os_start_run();
    CLI::App app{"kal: convert scrambled project files to and from plain-text card files", "kal"};
    app.set_version_flag("--version", std::string("kal ") + KAL_VERSION_STRING, "print the version and exit");
    app.require_subcommand(1, 1);
    app.footer("Exit status: 0 success, 1 a conversion or check failed, 2 a usage error.\n"
               "Run 'kal COMMAND --help' for the options of a command.");

    CommonOptions common;
    add_common_options(&app, common);

    ConvertOptions import_options, export_options, rescramble_options;
    auto *import_cmd = app.add_subcommand("import", "card file (dav, lor, zun) -> new scrambled project file");
    add_convert_options(import_cmd, import_options, {"dav", "lor", "zun"}, {"project", "all", "area"},
                        "SOURCE [TARGET] (layout from SOURCE's extension; TARGET defaults to SOURCE with .enc; "
                        "SOURCE - is standard input; none: ge2.dav a.enc), or SOURCE... with --output-dir");
    auto *export_cmd = app.add_subcommand("export", "scrambled project file -> card file (zun, vek, lor, dav, tavrel)");
    add_convert_options(export_cmd, export_options, {"zun", "vek", "lor", "dav", "tavrel"}, {"project", "all"},
                        "SOURCE [TARGET] (layout from TARGET's extension; TARGET defaults to SOURCE with the "
                        "layout's extension; - is standard input or output; none: a.enc a.vek), "
                        "or SOURCE... with --output-dir");
    auto *rescramble_cmd =
        app.add_subcommand("rescramble", "scrambled project file -> new one with fresh key material (zun or vek selection)");
    add_convert_options(rescramble_cmd, rescramble_options, {}, {},
                        "SOURCE TARGET (- is standard input or output), SOURCE... with --in-place, "
                        "or SOURCE... with --output-dir");
    rescramble_cmd->get_option("--layout")->type_name("LAYOUT:{zun,vek}");
    rescramble_cmd->add_flag("--in-place", rescramble_options.in_place,
                             "rewrite each SOURCE itself (keeps only the layout's selection of the project part)");

    auto *call_cmd = app.add_subcommand("call", "make the host's call with its raw arguments");
    call_cmd->prefix_command();
    call_cmd->footer("Usage: kal call kal_imp|kal_exp|kal_export ARGS...\n"
                     "  kal_imp and kal_exp take flag1 flag2 flag3 source target; kal_export adds extra_flag.");

    DumpOptions dump_options;
    auto *dump_cmd = app.add_subcommand("dump", "print the decoded cards of a scrambled project file, one a line");
    dump_cmd->add_option("FILE", dump_options.file, "scrambled project file")->required()->type_name("");
    dump_cmd->add_option("--records", dump_options.records, "only records A to B (from 1; A-, -B or N also)")
        ->type_name("A-B");
    dump_cmd->add_flag("--number", dump_options.number, "prefix each card with its record number");

    std::vector<std::string> info_files, verify_files;
    bool json = false;
    auto *info_cmd = app.add_subcommand("info", "describe scrambled project files");
    info_cmd->add_option("FILES", info_files, "scrambled project files")->required()->type_name("");
    info_cmd->add_flag("--json", json, "print the same as a JSON array");
    auto *verify_cmd = app.add_subcommand("verify", "check the structure of scrambled project files");
    verify_cmd->add_option("FILES", verify_files, "scrambled project files")->required()->type_name("");

    for (auto *command : {import_cmd, export_cmd, rescramble_cmd, call_cmd, dump_cmd, info_cmd, verify_cmd}) {
        add_common_options(command, common);
    }

    // CLI11 would call an unknown command a missing one; name it instead.
    if (argc >= 2 && argv[1][0] != '-') {
        bool known = false;
        for (const auto *command : app.get_subcommands({})) known = known || command->get_name() == argv[1];
        if (!known) return usage_error(std::string("unknown command '") + argv[1] + "'");
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::fprintf(stderr, "kal: %s\nRun with --help for more information.\n", e.what());
        return kExitUsage;
    }

    try {
        start_session(common);
        if (*import_cmd) return cmd_import(import_options, common);
        if (*export_cmd) return cmd_export(export_options, common);
        if (*rescramble_cmd) return cmd_rescramble(rescramble_options, common);
        if (*call_cmd) return cmd_call(call_cmd->remaining());
        if (*dump_cmd) return cmd_dump(dump_options);
        if (*info_cmd) return cmd_info(info_files, json);
        if (*verify_cmd) return cmd_verify(verify_files, common);
    } catch (const std::exception &e) {
        report(e.what());
        return kExitFailed;
    }
    return kExitUsage;
}
