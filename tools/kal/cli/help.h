// The help of the tool: its formatters, the short usage of `kal` alone, and
// printing a help text as a run's only output.
#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace kal_tool {

// A formatter whose usage line is given: for `call`, whose arguments are
// the raw words of a library call, not options and positionals of its own.
std::shared_ptr<CLI::Formatter> usage_formatter(const std::string &usage);

// A formatter that shows a flag taking an optional value ("--color{always}"
// to CLI11) by its name alone; its type text says what it takes.
std::shared_ptr<CLI::Formatter> flag_value_formatter();

// Print `text` on standard output: the exit status of a run that printed
// only that (a failed write is a failure).
int print_out(const std::string &text);

// `kal` without a command: a short usage on standard error.
int short_usage(const CLI::App &app);

}  // namespace kal_tool
