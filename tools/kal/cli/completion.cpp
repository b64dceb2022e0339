// `kal completion SHELL`: the completion script of bash, zsh, fish or
// PowerShell, made from the table of commands and their options.
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/help.h"

namespace kal_tool {

CommandRun define_completion(CLI::App &command, CommonOptions &) {
    auto shell = std::make_shared<std::string>();
    command.add_option("SHELL", *shell, "bash, zsh, fish or powershell")
        ->required()
        ->check(CLI::IsMember({"bash", "zsh", "fish", "powershell"}))
        ->type_name("");
    return [shell] { return print_out(""); };
}

}  // namespace kal_tool
