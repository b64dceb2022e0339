// kal: the command-line tool over the library.  Every conversion goes
// through the exported functions the host application calls, so the tool and
// the host cannot disagree.  This file builds the command line (CLI11),
// puts its errors in the tool's words (with "did you mean" for a mistyped
// name), prints the help, and runs one command.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "run/explain.h"
#include "kal/kal.h"
#include "commands/lint.h"
#include "commands/lsp.h"
#include "os/tool_os.h"
#include "cli/suggest.h"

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

// The settings of a command whose -q means something else (diff --brief).
void add_key_options(CLI::App *command, CommonOptions &common) {
    command->add_option("--key-file", common.key_file, "key text file for this run (sets KAL_KEY_FILE)")
        ->type_name("PATH");
    command->add_option("--install-dir", common.install_dir,
                        "directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)")
        ->type_name("DIR");
}

// The options of the converting commands; `layouts` and `parts` list the
// accepted values, empty `parts` for a command without --part, and
// `part_help` says what each part is.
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

// A formatter whose usage line is given: for `call`, whose arguments are
// the raw words of a library call, not options and positionals of its own.
class UsageFormatter : public CLI::Formatter {
public:
    explicit UsageFormatter(std::string usage) : usage_(std::move(usage)) {}
    std::string make_usage(const CLI::App *, std::string) const override { return "Usage: " + usage_ + "\n"; }

private:
    std::string usage_;
};

// A formatter that shows a flag taking an optional value ("--color{always}"
// to CLI11) by its name alone; its type text says what it takes.
class FlagValueFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option *option, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        for (std::size_t open; (open = name.find('{')) != std::string::npos;) {
            const std::size_t close = name.find('}', open);
            if (close == std::string::npos) break;
            name.erase(open, close + 1 - open);
        }
        return name;
    }
};

// The names of the commands of `app`, in their order.
std::vector<std::string> command_names(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::App *command : app.get_subcommands({})) names.push_back(command->get_name());
    return names;
}

// The command of `app` called `name`, or null.
const CLI::App *find_command(const CLI::App &app, const std::string &name) {
    for (const CLI::App *command : app.get_subcommands({})) {
        if (command->get_name() == name) return command;
    }
    return nullptr;
}

// The option names `command` accepts ("--layout", "-q", ...).
std::vector<std::string> option_names(const CLI::App *command) {
    std::vector<std::string> names;
    for (const CLI::Option *option : command->get_options()) {
        for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string &name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

// The words before the command must be options of kal itself, and the
// command must exist: the usage error when they are not, else "".  CLI11
// would take a mistyped command for a stray argument, and the value of a
// mistyped option for the command.
std::string check_command_word(const CLI::App &app, int argc, char **argv) {
    const std::vector<std::string> options = option_names(&app);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--key-file" || arg == "--install-dir") {
            ++i;
        } else if (arg == "--") {
            break;
        } else if (arg.size() >= 2 && arg[0] == '-') {
            const std::string name = arg.substr(0, arg.find('='));
            if (std::find(options.begin(), options.end(), name) == options.end()) {
                // An option of the command that follows, given before it.
                for (int j = i + 1; j < argc; ++j) {
                    const CLI::App *command = find_command(app, argv[j]);
                    if (command == nullptr) continue;
                    const std::vector<std::string> own = option_names(command);
                    if (std::find(own.begin(), own.end(), name) != own.end()) {
                        return "Option " + name + " belongs after the command: kal " + command->get_name() + " " +
                               name + " ...";
                    }
                    break;
                }
                return "Unknown option '" + name + "'" + did_you_mean(name, options);
            }
        } else {
            if (find_command(app, arg) != nullptr) return "";
            return "Unknown command '" + arg + "'" + did_you_mean(arg, command_names(app));
        }
    }
    return "";
}

// Print `text` on standard output: the exit status of a run that printed
// only that (a failed write is a failure).
int print_out(const std::string &text) {
    std::fputs(text.c_str(), stdout);
    return flush_stdout() ? kExitOk : kExitFailed;
}

// `kal` without a command: a short usage on standard error.
int short_usage(const CLI::App &app) {
    report("No command given");
    std::string commands;
    for (const std::string &name : command_names(app)) commands += (commands.empty() ? "" : ", ") + name;
    std::fprintf(stderr,
                 "Usage: kal [--key-file PATH] [--install-dir DIR] [-q] COMMAND [OPTIONS] [ARGS]\n"
                 "Commands: %s\n"
                 "Run 'kal help' for the whole help, 'kal help COMMAND' for the options of one command.\n",
                 commands.c_str());
    return kExitUsage;
}

// The first word CLI11 could not place, as a usage error in the tool's
// words; "" when every word was placed.  An unknown option is reported
// before what it caused (a missing FILE, say): it is the real mistake.
std::string unplaced_word(const CLI::App &app) {
    const std::vector<CLI::App *> selected = app.get_subcommands();
    std::vector<std::pair<const CLI::App *, std::vector<std::string>>> leftovers = {{&app, app.remaining(false)}};
    // `call` keeps every word after the function name for the library.
    if (!selected.empty() && !selected[0]->get_prefix_command()) {
        leftovers.emplace_back(selected[0], selected[0]->remaining(false));
    }
    for (const auto &[command, words] : leftovers) {
        const std::string of = command == &app ? "" : " for " + command->get_name();
        for (const std::string &word : words) {
            if (word.size() < 2 || word[0] != '-') continue;
            const std::string name = word.substr(0, word.find('='));
            return "Unknown option '" + name + "'" + of + did_you_mean(name, option_names(command));
        }
    }
    for (const auto &[command, words] : leftovers) {
        if (!words.empty()) {
            return "Unexpected argument '" + words[0] + "'" + (command == &app ? "" : " for " + command->get_name());
        }
    }
    return "";
}

// A CLI11 parse error in the tool's words: every line starts with a capital
// letter, an option is called one, and a mistyped value gets a suggestion.
std::string parse_error_text(const CLI::ParseError &e) {
    const std::string text = e.what();
    std::smatch m;
    static const std::regex missing_value("^(-[^:]*): [0-9]+ required (.*) missing$");
    static const std::regex not_member("^(-[^:]*): (.*) not in \\{(.*)\\}$");
    if (std::regex_match(text, m, missing_value)) {
        return "Option " + m[1].str() + " needs a value" + (m[2].str().empty() ? "" : " (" + m[2].str() + ")");
    }
    if (std::regex_match(text, m, not_member)) {
        std::vector<std::string> values;
        const std::string list = m[3].str();
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            values.push_back(list.substr(at, comma - at));
            at = comma + 1;
        }
        std::string accepted;
        for (std::size_t i = 0; i < values.size(); ++i) {
            accepted += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + values[i];
        }
        std::string given = m[2].str();
        for (char &c : given) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // Only import takes the area part alone; an export has it in the whole file.
        const std::string hint = m[1].str() == "--part" && given == "area"
                                     ? " (export has no area part alone; --part all includes it)"
                                     : did_you_mean(m[2].str(), values);
        return "Option " + m[1].str() + " takes " + accepted + ", not '" + m[2].str() + "'" + hint;
    }
    if (!text.empty() && text[0] == '-') return "Option " + text;
    return text;
}

// What main() knows of the library call a command makes, for the
// explanations of the library's messages.
CallContext call_of_command(const std::string &command, const std::vector<std::string> &call_args) {
    CallContext call;
    if (command == "import") {
        call.function = "kal_imp";
        call.direction = Direction::import;
    } else if (command == "export") {
        call.function = "kal_export";
        call.direction = Direction::to_cards;
    } else if (command == "rescramble") {
        call.function = "kal_exp";
        call.direction = Direction::rescramble;
    } else if (command == "call") {
        // kal_imp|kal_exp|kal_export flag1 flag2 flag3 source target [extra_flag]
        if (call_args.size() < 6) return call;
        call.function = call_args[0];
        call.flags.assign(call_args.begin() + 1, call_args.begin() + 4);
        call.source = call_args[4];
        call.target = call_args[5];
        const auto is = [](std::string flag, const char *value) {
            for (char &c : flag) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            return flag == value;
        };
        // kal_export's extra flag "-tavrel" takes the place of flag2.
        if (call.function == "kal_export" && call_args.size() > 6 && is(call_args[6], "-tavrel")) {
            call.flags[1] = call_args[6];
        }
        if (call.function == "kal_imp") {
            call.direction = is(call.flags[2], "-de") ? Direction::import : Direction::unknown;
        } else {
            call.direction = is(call.flags[2], "-ed")   ? Direction::to_cards
                             : is(call.flags[2], "-ee") ? Direction::rescramble
                                                        : Direction::unknown;
        }
    } else {
        call.function = "kal_exp";  // dump, info and verify decode through the lor export
        call.direction = Direction::to_cards;
    }
    return call;
}

}  // namespace

// The run, from the command line to the exit status.
static int run_kal(int argc, char **argv) {
    kal_tool::os_start_run();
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
    add_common_options(&app, common);

    ConvertOptions import_options, export_options, rescramble_options;
    auto *import_cmd = app.add_subcommand("import", "card file (dav, lor, zun) -> new scrambled project file");
    add_convert_options(import_cmd, import_options, {"dav", "lor", "zun"}, {"project", "all", "area"},
                        "which cards: project (the project part, the default), all (the whole deck) or "
                        "area (the area part)",
                        "SOURCE [TARGET] (layout from SOURCE's extension; TARGET defaults to SOURCE with .enc; "
                        "SOURCE - is standard input; none: ge2.dav a.enc), or SOURCE... with --output-dir");
    auto *export_cmd = app.add_subcommand("export", "scrambled project file -> card file (zun, vek, lor, dav, tavrel)");
    add_convert_options(export_cmd, export_options, {"zun", "vek", "lor", "dav", "tavrel"}, {"project", "all"},
                        "which cards: project (the project part, the default) or all (the whole file, "
                        "area part included)",
                        "SOURCE [TARGET] (layout from TARGET's extension; TARGET defaults to SOURCE with the "
                        "layout's extension; - is standard input or output; none: a.enc a.vek), "
                        "or SOURCE... with --output-dir");
    auto *rescramble_cmd =
        app.add_subcommand("rescramble", "scrambled project file -> new one with fresh key material (zun or vek selection)");
    add_convert_options(rescramble_cmd, rescramble_options, {}, {}, "",
                        "SOURCE TARGET (- is standard input or output), SOURCE... with --in-place, "
                        "or SOURCE... with --output-dir");
    rescramble_cmd->get_option("--layout")->type_name("LAYOUT:{zun,vek}");
    rescramble_cmd->add_flag("--in-place", rescramble_options.in_place,
                             "rewrite each SOURCE itself (keeps only the layout's selection of the project part)");

    auto *call_cmd = app.add_subcommand("call", "make the host's call with its raw arguments");
    call_cmd->prefix_command();
    call_cmd->formatter(std::make_shared<UsageFormatter>("kal call [OPTIONS] FUNCTION [ARGS...]"));
    call_cmd->footer("Functions:\n"
                     "  kal_imp flag1 flag2 flag3 source target\n"
                     "  kal_exp flag1 flag2 flag3 source target\n"
                     "  kal_export flag1 flag2 flag3 source target extra_flag\n"
                     "  kal_imp_get_default_args, kal_export_get_default_args (no arguments): print the defaults\n"
                     "    as the host receives them, one NAME='VALUE' line each (extra_flag='' is the empty one)\n"
                     "The arguments go to the library exactly as given; none of the tool's checks apply.");

    DumpOptions dump_options;
    auto *dump_cmd = app.add_subcommand("dump", "print the decoded cards of a scrambled project file, one a line");
    dump_cmd->add_option("FILE", dump_options.file, "scrambled project file")->required()->type_name("");
    dump_cmd->add_option("--records", dump_options.records, "only records A to B (from 1; A-, -B or N also)")
        ->type_name("A-B");
    dump_cmd->add_flag("--number", dump_options.number, "prefix each card with its record number");
    dump_cmd->add_flag("--ruler", dump_options.ruler, "a column ruler above the cards (numbered every 10 columns)");
    dump_cmd->add_option("--layout", dump_options.layout,
                         "layout of a card file whose extension names none (dav, lor or zun)")
        ->check(CLI::IsMember({"dav", "lor", "zun"}, CLI::ignore_case))
        ->type_name("LAYOUT");
    dump_cmd->add_option("--part", dump_options.part,
                         "which cards of a card file the import keeps: project (default), all or area")
        ->check(CLI::IsMember({"project", "all", "area"}, CLI::ignore_case))
        ->type_name("PART");
    dump_cmd->footer("A card file (.dav, .lor, .zun, or --layout) is shown as 'kal import' would store it;\n"
                     "any other text file one card a line.\n"
                     "Example: kal dump --ruler --number --records 1-5 project.enc");

    DiffOptions diff_options;
    auto *diff_cmd = app.add_subcommand("diff", "compare the cards of two files (scrambled or card files)");
    diff_cmd->add_option("A", diff_options.a, "the old file (- is standard input)")->required()->type_name("");
    diff_cmd->add_option("B", diff_options.b, "the new file (- is standard input)")->required()->type_name("");
    diff_cmd->add_option("-U,--unified", diff_options.context, "cards of context around each change (default 3)")
        ->type_name("N");
    diff_cmd->add_flag("--color{always}", diff_options.color,
                       "colour the output: auto (on a terminal, unless NO_COLOR is set), always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->type_name("[=WHEN]");
    diff_cmd->formatter(std::make_shared<FlagValueFormatter>());
    diff_cmd->add_flag("--stat", diff_options.stat, "only count the cards changed, inserted and deleted");
    diff_cmd->add_flag("-q,--brief", diff_options.brief, "only say whether the cards differ");
    diff_cmd->add_option("--layout", diff_options.layout,
                         "layout of card files whose extension names none (dav, lor or zun)")
        ->check(CLI::IsMember({"dav", "lor", "zun"}, CLI::ignore_case))
        ->type_name("LAYOUT");
    diff_cmd->add_option("--part", diff_options.part,
                         "which cards of a card file the import keeps: project (default), all or area")
        ->check(CLI::IsMember({"project", "all", "area"}, CLI::ignore_case))
        ->type_name("PART");
    diff_cmd->footer("Each side is a scrambled project file (its cards), a card file (.dav, .lor, .zun, or --layout:\n"
                     "the cards 'kal import' would store) or any other text file (one card a line).\n"
                     "Key material plays no part.  Exit status: 0 the cards are equal, 1 they differ, 2 trouble.\n"
                     "Example: kal diff --color=always old.enc new.enc | less -R");

    std::string textconv_file;
    auto *textconv_cmd = app.add_subcommand("textconv", "the cards of a scrambled project file for git's diff driver");
    textconv_cmd->add_option("FILE", textconv_file, "the file (- is standard input)")->required()->type_name("");
    textconv_cmd->footer("Prints the cards one a line and nothing else; any other file is printed as it is.\n"
                         "Setup: '*.enc diff=kal' in .gitattributes and\n"
                         "  git config diff.kal.textconv \"kal textconv\"\n"
                         "Example: kal textconv project.enc | grep '^T '");

    MergeOptions merge_options;
    auto *merge_cmd =
        app.add_subcommand("merge-file", "three-way merge of scrambled project files, card by card (git's merge driver)");
    merge_cmd->add_option("CURRENT", merge_options.current, "the file merged into (git's %A)")->required()->type_name("");
    merge_cmd->add_option("BASE", merge_options.base, "the common ancestor (git's %O)")->required()->type_name("");
    merge_cmd->add_option("OTHER", merge_options.other, "the other side (git's %B)")->required()->type_name("");
    merge_cmd->add_option("PATH", merge_options.path,
                          "the file's name in the work tree (git's %P): names the conflict file and the messages")
        ->type_name("");
    merge_cmd->add_option("-L,--label", merge_options.labels,
                          "the names of CURRENT, BASE and OTHER in the conflict markers (up to three times)")
        ->type_name("NAME");
    merge_cmd->footer("Clean: CURRENT is rewritten with the merged cards, keeping its key material; exit status 0.\n"
                      "Conflicts: CURRENT is left as it was, the merged cards with <<<<<<< ======= >>>>>>> markers\n"
                      "go to PATH.conflict.txt (or CURRENT.conflict.txt) beside it; exit status 1. Trouble: 2.\n"
                      "Setup: '*.enc merge=kal' in .gitattributes and\n"
                      "  git config merge.kal.driver \"kal merge-file %A %O %B %P\"\n"
                      "Example: kal merge-file mine.enc base.enc theirs.enc");

    std::vector<std::string> info_files, verify_files;
    bool json = false;
    auto *info_cmd = app.add_subcommand("info", "describe scrambled project files");
    info_cmd->add_option("FILES", info_files, "scrambled project files")->required()->type_name("");
    info_cmd->add_flag("--json", json, "print the same as a JSON array");
    bool verify_json = false;
    auto *verify_cmd = app.add_subcommand("verify", "check the structure of scrambled project files");
    verify_cmd->add_option("FILES", verify_files, "scrambled project files")->required()->type_name("");
    verify_cmd->add_flag("--json", verify_json, "print a JSON array: the fields of info --json, \"ok\" and \"problems\"");
    verify_cmd->footer(
        "Checks: the size (the 40,320-byte head, no cut-off record at the end); every byte of the filler,\n"
        "the creation-time block and the key block printable (32..127); a valid permutation; no record\n"
        "byte below 32; every record decoded by the library to text without control characters.\n"
        "It cannot see everything: the format has no checksum, so a changed byte inside a record or the\n"
        "key block that stays in range decodes to a different card without any sign.\n"
        "Prints FILE: ok, N records | FILE: FAILED: FINDINGS | FILE: not checked (the temporary folder\n"
        "is unusable; exit status 3).");

    PackOptions unpack_options, pack_options, rekey_options, edit_options;
    auto *unpack_cmd = app.add_subcommand("unpack", "scrambled project file -> its cards, one a line, exactly");
    unpack_cmd->add_option("FILES", unpack_options.files,
                           "FILE [OUT] (OUT defaults to standard output; - is standard input or output), "
                           "or FILE... each to FILE.cards beside it or in --output-dir")
        ->required()
        ->type_name("");
    unpack_cmd->add_option("--output-dir", unpack_options.output_dir, "unpack every FILE into DIR as <name>.cards")
        ->type_name("DIR");
    unpack_cmd->add_flag("-f,--force", unpack_options.force, "replace an OUT that exists");
    unpack_cmd->footer("Each card is written as every export sees it (its trailing blanks cut), one a line, LF\n"
                       "line ends; no layout rule applies.  'kal pack --like' takes the lines back exactly.\n"
                       "Example: kal unpack deck.enc deck.cards\n"
                       "         kal unpack deck.enc | grep '^T '");

    auto *pack_cmd = app.add_subcommand("pack", "card lines -> scrambled project file, one record a line, exactly");
    pack_cmd->add_option("FILES", pack_options.files, "CARDS OUT (- is standard input or output)")
        ->required()
        ->type_name("");
    pack_cmd->add_option("--like", pack_options.like,
                         "keep FILE's key material, and the record bytes of every card unchanged at its position")
        ->type_name("FILE");
    pack_cmd->add_flag("-f,--force", pack_options.force, "replace an OUT that exists; lets pack write to a terminal");
    pack_cmd->add_option("--encoding", pack_options.encoding,
                         "the lines' encoding: latin-1 (the cards' own bytes, the default) or utf-8")
        ->check(CLI::IsMember({"latin-1", "utf-8"}, CLI::ignore_case))
        ->transform(CLI::IsMember({"latin-1", "utf-8"}, CLI::ignore_case))
        ->type_name("ENCODING");
    pack_cmd->footer("A line of more than 320 characters or with a byte below 32 (a tab, a control character) is\n"
                     "refused with its line and column, and nothing is written.  Without --like the file gets\n"
                     "fresh key material.  'kal unpack a.enc | kal pack - b.enc --like a.enc' gives b.enc\n"
                     "byte-identical to a.enc.\n"
                     "Example: kal unpack a.enc | sed 's/^T 1 /T 2 /' | kal pack - a2.enc --like a.enc");

    auto *edit_cmd = app.add_subcommand("edit", "change the cards of a scrambled project file in your editor");
    edit_cmd->add_option("FILE", edit_options.files, "scrambled project file")->required()->expected(1)->type_name("");
    edit_cmd->add_flag("-f,--force", edit_options.force,
                       "write without asking a result that removes every card, most of them, or a card of the opening");
    edit_cmd->footer("Opens the cards, one a line, in $VISUAL, else $EDITOR, else vi.  After the editor exits,\n"
                     "FILE is written back only if the text changed and every line fits a card (else you are\n"
                     "asked to edit again or abandon); its key material is kept, and every card the edit leaves\n"
                     "alone keeps its record's bytes.  A result without cards, without most of them, or with a\n"
                     "card of the opening (header, T 1 to T 5) out of place is written only when confirmed on\n"
                     "the terminal or with --force.  A failed or interrupted editor leaves FILE as it was and\n"
                     "keeps the edited text, printing the command that writes it.\n"
                     "Example: EDITOR=nano kal edit deck.enc");

    auto *rekey_cmd = app.add_subcommand("rekey", "scrambled project file -> the same cards under another key text");
    rekey_cmd->add_option("FILES", rekey_options.files, "SOURCE TARGET (- is standard input or output)")
        ->required()
        ->type_name("");
    rekey_cmd->add_option("--from-key", rekey_options.from_key, "key file SOURCE was written with")
        ->required()
        ->type_name("OLD");
    rekey_cmd->add_option("--to-key", rekey_options.to_key, "key file TARGET is written with")
        ->required()
        ->type_name("NEW");
    rekey_cmd->add_flag("-f,--force", rekey_options.force, "replace a TARGET that exists; lets rekey write to a terminal");
    rekey_cmd->footer("TARGET gets fresh key material; the key texts are never printed.\n"
                      "Example: kal rekey --from-key kal.key --to-key site.key deck.enc deck-site.enc");
    PackOptions keygen_options;
    auto *keygen_cmd = app.add_subcommand("keygen", "a new key text for a site, from the system's entropy");
    keygen_cmd->add_option("FILE", keygen_options.files, "the key file to make (mode 0600)")
        ->required()
        ->expected(1)
        ->type_name("");
    keygen_cmd->add_flag("-f,--force", keygen_options.force, "replace a FILE that exists");
    keygen_cmd->footer("Example: kal keygen site.key\n"
                       "         kal rekey --from-key kal.key --to-key site.key deck.enc deck-site.enc");
    LintOptions lint_options;
    auto *lint_cmd = app.add_subcommand("lint", "what 'kal import' would silently change in card files");
    lint_cmd->add_option("DECKS", lint_options.files, "card files (- is standard input)")->required()->type_name("");
    lint_cmd->add_option("--layout", lint_options.layout,
                         "card layout (default: the one the file name's extension names, else the library's)")
        ->check(CLI::IsMember({"dav", "lor", "zun"}, CLI::ignore_case))
        ->type_name("LAYOUT");
    lint_cmd->add_option("--part", lint_options.part,
                         "which cards the import takes: project (the default), all or area")
        ->check(CLI::IsMember({"project", "all", "area"}, CLI::ignore_case))
        ->type_name("PART");
    lint_cmd->add_flag("--json", lint_options.json, "print a JSON array, one object per file (--format json)");
    lint_cmd->add_option("--format", lint_options.format, "text (the default), json, or sarif for code-scanning tools")
        ->check(CLI::IsMember({"text", "json", "sarif"}, CLI::ignore_case))
        ->type_name("FORMAT");
    lint_cmd->add_option("--select", lint_options.select, "report only these kinds (codes or names, comma-separated)")
        ->type_name("CODES");
    lint_cmd->add_option("--ignore", lint_options.ignore, "never report these kinds (codes or names, comma-separated)")
        ->type_name("CODES");
    lint_cmd->add_option("--fail-on", lint_options.fail_on,
                         "exit 1 for a finding of this severity or a worse one: error, warning (the default), note, "
                         "or none")
        ->check(CLI::IsMember({"error", "warning", "note", "none"}, CLI::ignore_case))
        ->type_name("SEVERITY");
    lint_cmd->add_flag("--all", lint_options.all, "print every finding (text otherwise shows 10 alike, then a count)");
    lint_cmd->footer(lint_help_footer());

    bool lsp_stdio = false;
    auto *lsp_cmd = app.add_subcommand("lsp", "a language server for card decks, for editors (over standard input and output)");
    lsp_cmd->add_flag("--stdio", lsp_stdio, "talk over standard input and output (the only way; accepted as editors pass it)");
    lsp_cmd->footer(
        "Speaks the Language Server Protocol (JSON-RPC) on standard input and output: the findings of\n"
        "'kal lint' as diagnostics while a deck is typed, the imported card of a line on hover, and code\n"
        "actions for a tab or control character, characters dropped at a card's end and a line longer\n"
        "than a card. The layout comes from the extension, the reference folder from the deck's folder\n"
        "when it holds M_X.IND, else --install-dir or KAL_INSTALL_DIR; clients may set layout, part,\n"
        "installDir and encoding (utf-8 or latin1). It writes no file. docs/editors.md sets up editors.");

    std::string help_topic;
    auto *help_cmd = app.add_subcommand("help", "print the help of kal, or of one command");
    help_cmd->add_option("COMMAND", help_topic, "the command to describe")->type_name("");

    for (auto *command : {import_cmd, export_cmd, rescramble_cmd, call_cmd, dump_cmd, textconv_cmd, merge_cmd, info_cmd,
                          verify_cmd, unpack_cmd, pack_cmd, edit_cmd, rekey_cmd, keygen_cmd, lint_cmd, lsp_cmd}) {
        add_common_options(command, common);
    }
    // diff's -q is --brief, as diff's own; its settings are the other two.
    add_key_options(diff_cmd, common);

    if (argc < 2) return short_usage(app);
    const std::string wrong = check_command_word(app, argc, argv);
    if (!wrong.empty()) return usage_error(wrong);

    try {
        app.parse(argc, argv);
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
    if (common.quiet && (import_options.verbose || export_options.verbose || rescramble_options.verbose)) {
        return usage_error("Options -q (--quiet) and -v (--verbose) exclude each other");
    }

    if (*help_cmd) {
        if (help_topic.empty()) {
            return print_out(app.get_formatter()->make_help(&app, "kal", CLI::AppFormatMode::Normal));
        }
        const CLI::App *topic = find_command(app, help_topic);
        if (topic == nullptr) {
            return usage_error("Unknown command '" + help_topic + "'" + did_you_mean(help_topic, command_names(app)));
        }
        return print_out(topic->help("kal"));
    }

    int status = kExitUsage;
    try {
        start_session(common);
        call_context() = call_of_command(app.get_subcommands()[0]->get_name(), call_cmd->remaining());
        if (*import_cmd) status = cmd_import(import_options, common);
        if (*export_cmd) status = cmd_export(export_options, common);
        if (*rescramble_cmd) status = cmd_rescramble(rescramble_options, common);
        if (*call_cmd) {
            status = cmd_call(call_cmd->remaining());
            // The refusals the library keeps silent: say which rule it applied.
            if (status == kExitFailed && library_messages() == 0) {
                const std::string why = explain_silent_failure(call_context());
                if (!why.empty()) report(why);
            }
        }
        if (*dump_cmd) status = cmd_dump(dump_options);
        if (*diff_cmd) status = cmd_diff(diff_options);
        if (*textconv_cmd) status = cmd_textconv(textconv_file);
        if (*merge_cmd) status = cmd_merge_file(merge_options);
        if (*info_cmd) status = cmd_info(info_files, json);
        if (*verify_cmd) status = cmd_verify(verify_files, verify_json, common);
        if (*unpack_cmd) status = cmd_unpack(unpack_options, common);
        if (*pack_cmd) status = cmd_pack(pack_options, common);
        if (*edit_cmd) status = cmd_edit(edit_options, common);
        if (*keygen_cmd) status = cmd_keygen(keygen_options, common);
        if (*rekey_cmd) status = cmd_rekey(rekey_options, common);
        if (*lint_cmd) status = cmd_lint(lint_options, common);
        if (*lsp_cmd) status = cmd_lsp();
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
