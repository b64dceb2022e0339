// kal: the command-line tool over the library.  Every conversion goes
// through the exported functions the host application calls, so the tool and
// the host cannot disagree.  This file holds the table of commands, builds
// the command line from it (CLI11; the tool's wording of it is cli/), and
// runs the one command given.  Each command's options and code are its own
// file under commands/; the run-time support they share is run/, the
// platform seam os/.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/help.h"
#include "cli/parse.h"
#include "kal/kal.h"
#include "os/tool_os.h"
#include "run/explain.h"
#include "run/session.h"

namespace {

using namespace kal_tool;

// Every command, in the order of the help.
const CommandSpec kCommands[] = {
    {"import", "card file (dav, lor, zun) -> new scrambled project file", Settings::all, define_import},
    {"export", "scrambled project file -> card file (zun, vek, lor, dav, tavrel)", Settings::all, define_export},
    {"rescramble", "scrambled project file -> new one with fresh key material (zun or vek selection)", Settings::all,
     define_rescramble},
    {"call", "make the host's call with its raw arguments", Settings::all, define_call},
    {"dump", "print the decoded cards of a scrambled project file, one a line", Settings::all, define_dump},
    {"diff", "compare the cards of two files (scrambled or card files)", Settings::key_only, define_diff},
    {"textconv", "the cards of a scrambled project file for git's diff driver", Settings::all, define_textconv, false,
     true},
    {"merge-file", "three-way merge of scrambled project files, card by card (git's merge driver)", Settings::all,
     define_merge_file},
    {"git-setup", "set up git's diff and merge drivers for project files in this repository", Settings::none,
     define_git_setup},
    {"info", "describe scrambled project files", Settings::all, define_info},
    {"verify", "check the structure of scrambled project files", Settings::all, define_verify},
    {"unpack", "scrambled project file -> its cards, one a line, exactly", Settings::all, define_unpack},
    {"pack", "card lines -> scrambled project file, one record a line, exactly", Settings::all, define_pack},
    {"edit", "change the cards of a scrambled project file in your editor", Settings::all, define_edit},
    {"rekey", "scrambled project file -> the same cards under another key text", Settings::all, define_rekey},
    {"keygen", "a new key text for a site, from the system's entropy", Settings::all, define_keygen},
    {"lint", "what 'kal import' would silently change in card files", Settings::all, define_lint},
    {"lsp", "a language server for card decks, for editors (over standard input and output)", Settings::all,
     define_lsp},
    {"help", "print the help of kal, or of one command", Settings::none, define_help},
    {"completion", "print the completion script of a shell (bash, zsh, fish, powershell)", Settings::none,
     define_completion, true},
};

// The settings of the tool and of a command, bound to the one set of them.
void add_settings(CLI::App &command, Settings settings, CommonOptions &common) {
    if (settings == Settings::none) return;
    command.add_option("--key-file", common.key_file, "key text file for this run (sets KAL_KEY_FILE)")
        ->type_name("PATH");
    command.add_option("--install-dir", common.install_dir,
                       "directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)")
        ->type_name("DIR");
    if (settings == Settings::all) {
        command.add_flag("-q,--quiet", common.quiet, "no progress or summary lines (errors still show)");
    }
}

// The run, from the command line to the exit status.
int run_kal(int argc, char **argv) {
    os_start_run();
    CLI::App app{"kal: convert scrambled project files to and from plain-text card files", "kal"};
    app.set_version_flag("--version", std::string("kal ") + KAL_VERSION_STRING, "print the version and exit");
    // No command at all gets the short usage below rather than CLI11's error.
    // The same options on every system: CLI11 would read "/name" as an
    // option on Windows, where it is also a path (from the drive's root).
    // Commands added later inherit the setting.
    app.allow_windows_style_options(false);
    app.require_subcommand(0, 1);
    app.footer("Exit status: 0 success, 1 a conversion or check failed, 2 a usage error, 3 the tool itself\n"
               "could not work (its temporary folder unusable, out of memory): no file was judged.\n"
               "Run 'kal help COMMAND' or 'kal COMMAND --help' for the options of a command.\n"
               "The web page (conversions in a browser, no command line) is share/kal/web/index.html of the\n"
               "installation: /usr/share/kal/web/index.html from the Debian package,\n"
               "C:\\Program Files\\kal\\share\\kal\\web\\index.html from the Windows installer.");

    CommonOptions common;
    add_settings(app, Settings::all, common);
    std::vector<std::pair<CLI::App *, CommandRun>> commands;
    for (const CommandSpec &spec : kCommands) {
        CLI::App *command = app.add_subcommand(spec.name, spec.summary);
        if (spec.hidden) command->group("");
        CommandRun run = spec.define(*command, common);
        add_settings(*command, spec.settings, common);
        commands.emplace_back(command, std::move(run));
    }

    if (argc < 2) return short_usage(app);
    const std::string wrong = check_command_word(app, argc, argv);
    if (!wrong.empty()) return usage_error(wrong);
    std::vector<char *> words(argv, argv + argc);
    for (const CommandSpec &spec : kCommands) {
        if (spec.file_last) end_options_before_file(app, spec.name, words);
    }

    try {
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::CallForHelp &) {
        return print_out(app.help());  // the help of the command given, if any
    } catch (const CLI::CallForAllHelp &) {
        return print_out(app.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion &e) {
        return print_out(std::string(e.what()) + "\n");
    } catch (const CLI::ParseError &e) {
        const std::string unplaced = unplaced_word(app);
        return usage_error(unplaced.empty() ? parse_error_text(e) : unplaced);
    }
    const std::string unplaced = unplaced_word(app);
    if (!unplaced.empty()) return usage_error(unplaced);
    if (app.get_subcommands().empty()) return short_usage(app);

    int status = kExitUsage;
    try {
        start_session(common);
        // dump, info, verify and the rest decode through the lor export; a
        // converting command names its own call.
        call_context().function = "kal_exp";
        call_context().direction = Direction::to_cards;
        for (const auto &[command, run] : commands) {
            if (*command) status = run();
        }
    } catch (const std::bad_alloc &) {
        report("Out of memory");
        return kExitTrouble;
    } catch (const std::exception &e) {
        report(std::string("Unexpected failure: ") + e.what());
        return kExitTrouble;
    }
    // Whatever a command printed must have arrived.
    if (status == kExitOk && !flush_stdout()) status = kExitFailed;
    // Trouble of the tool's own leaves the files unjudged, whatever else
    // the run found.
    if (had_trouble()) status = kExitTrouble;
    return status;
}

}  // namespace

// Any memory limit: the run works or ends with "Out of memory" and the
// tool's own trouble (exit 3), wherever the memory ran out, the building of
// the command line included; nothing is written before the message but the
// fixed text itself.
int main(int argc, char **argv) {
    try {
        return run_kal(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("kal: Out of memory\n", stderr);
    } catch (const std::exception &e) {
        std::fputs("kal: Unexpected failure: ", stderr);
        std::fputs(e.what(), stderr);
        std::fputs("\n", stderr);
    } catch (...) {
        std::fputs("kal: Unexpected failure\n", stderr);
    }
    return kal_tool::kExitTrouble;
}
