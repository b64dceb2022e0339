// One command of the tool as main.cpp's table of commands holds it: its
// name, its line in the help, which of the settings every command shares it
// takes, and the function of its own file that registers its options and
// returns what runs it.  Adding a command is one file under commands/ and
// one row of the table.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

#include "run/session.h"

namespace kal_tool {

// What runs a command once its command line has been parsed: the exit
// status of the run.
using CommandRun = std::function<int()>;

// Which of the shared settings (--key-file, --install-dir, -q) a command takes.
enum class Settings {
    all,       // all three
    key_only,  // --key-file and --install-dir: the command's -q means something else
    none,      // none (help)
};

// Registers the options of one command on `command` (its subcommand of the
// tool), bound to storage the returned run owns; `common` is the settings
// every command shares, filled in by the same parse.
using CommandDefine = CommandRun (*)(CLI::App &command, CommonOptions &common);

struct CommandSpec {
    const char *name;
    const char *summary;  // its line in the help
    Settings settings;
    CommandDefine define;
    bool hidden = false;  // left out of the help, the command list and the suggestions
    // Its last word names a file even when it starts with "-" (git calls the
    // diff driver with the file's name alone, "-x.enc" for a file called so).
    bool file_last = false;
};

// The commands' own files.
CommandRun define_import(CLI::App &command, CommonOptions &common);
CommandRun define_export(CLI::App &command, CommonOptions &common);
CommandRun define_rescramble(CLI::App &command, CommonOptions &common);
CommandRun define_call(CLI::App &command, CommonOptions &common);
CommandRun define_dump(CLI::App &command, CommonOptions &common);
CommandRun define_diff(CLI::App &command, CommonOptions &common);
CommandRun define_textconv(CLI::App &command, CommonOptions &common);
CommandRun define_merge_file(CLI::App &command, CommonOptions &common);
CommandRun define_git_setup(CLI::App &command, CommonOptions &common);
CommandRun define_info(CLI::App &command, CommonOptions &common);
CommandRun define_verify(CLI::App &command, CommonOptions &common);
CommandRun define_unpack(CLI::App &command, CommonOptions &common);
CommandRun define_pack(CLI::App &command, CommonOptions &common);
CommandRun define_edit(CLI::App &command, CommonOptions &common);
CommandRun define_rekey(CLI::App &command, CommonOptions &common);
CommandRun define_keygen(CLI::App &command, CommonOptions &common);
CommandRun define_lint(CLI::App &command, CommonOptions &common);
CommandRun define_lsp(CLI::App &command, CommonOptions &common);
CommandRun define_help(CLI::App &command, CommonOptions &common);
CommandRun define_completion(CLI::App &command, CommonOptions &common);

}  // namespace kal_tool
