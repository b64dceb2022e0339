// Options that several commands register alike.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "run/conversion.h"

namespace kal_tool {

// The options of the converting commands; `layouts` and `parts` list the
// accepted values, empty `parts` for a command without --part, and
// `part_help` says what each part is.
void add_convert_options(CLI::App *command, ConvertOptions &options, const std::vector<std::string> &layouts,
                         const std::vector<std::string> &parts, const std::string &part_help,
                         const std::string &defaults);

// --layout of a card file and --part of its import, for the commands that
// read card files as the import would (dump, diff, lint); `layout_help` and
// `part_help` say what they mean to the command.
void add_card_file_options(CLI::App *command, std::string &layout, std::string &part, const std::string &layout_help,
                           const std::string &part_help);

}  // namespace kal_tool
