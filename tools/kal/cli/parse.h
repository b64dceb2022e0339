// The command line in the tool's words: the checks CLI11 does not make
// (the command word, the words it could not place) and its parse errors
// reworded, each with "did you mean" for a mistyped name.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace kal_tool {

// The names of the commands of `app` that the help lists, in their order.
std::vector<std::string> command_names(const CLI::App &app);

// The command of `app` called `name` (hidden ones included), or null.
const CLI::App *find_command(const CLI::App &app, const std::string &name);

// The option names `command` accepts ("--layout", "-q", ...).
std::vector<std::string> option_names(const CLI::App *command);

// The words before the command must be options of kal itself, and the
// command must exist: the usage error when they are not, else "".
std::string check_command_word(const CLI::App &app, int argc, char **argv);

// For a command whose last word names a file (CommandSpec::file_last): a
// "--" put before that word in `words` (argv as given) when the command is
// `name`, the word starts with "-", is no option of the command, no "--"
// went before it, and a file of that name exists.
void end_options_before_file(const CLI::App &app, const std::string &name, std::vector<char *> &words);

// The first word CLI11 could not place, as a usage error in the tool's
// words; "" when every word was placed.
std::string unplaced_word(const CLI::App &app);

// A CLI11 parse error in the tool's words.
std::string parse_error_text(const CLI::ParseError &e);

}  // namespace kal_tool
