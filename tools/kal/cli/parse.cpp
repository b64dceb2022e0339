// The command line in the tool's words (see parse.h).
#include "cli/parse.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <utility>

#include "cli/suggest.h"
#include "cores/text.h"
#include "os/tool_os.h"
#include "run/session.h"

namespace kal_tool {

std::vector<std::string> command_names(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::App *command : app.get_subcommands({})) {
        if (!command->get_group().empty()) names.push_back(command->get_name());
    }
    return names;
}

const CLI::App *find_command(const CLI::App &app, const std::string &name) {
    for (const CLI::App *command : app.get_subcommands({})) {
        if (command->get_name() == name) return command;
    }
    return nullptr;
}

std::vector<std::string> option_names(const CLI::App *command) {
    std::vector<std::string> names;
    for (const CLI::Option *option : command->get_options()) {
        for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string &name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

// CLI11 would take a mistyped command for a stray argument, and the value
// of a mistyped option for the command.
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

void end_options_before_file(const CLI::App &app, const std::string &name, std::vector<char *> &words) {
    // The command word: the first word that is no option of kal itself or
    // the value of one.
    std::size_t at = 1;
    for (; at < words.size(); ++at) {
        const std::string word = words[at];
        if (word == "--key-file" || word == "--install-dir") {
            ++at;
        } else if (word.empty() || word[0] != '-') {
            break;
        }
    }
    if (at + 1 >= words.size() || name != words[at]) return;
    const std::string last = words.back();
    if (last.size() < 2 || last[0] != '-') return;
    for (std::size_t i = at + 1; i + 1 < words.size(); ++i) {
        if (std::string(words[i]) == "--") return;
    }
    const CLI::App *command = find_command(app, name);
    const std::vector<std::string> options = option_names(command);
    if (std::find(options.begin(), options.end(), last.substr(0, last.find('='))) != options.end()) return;
    if (!os_file_info(last).exists) return;
    static char end_of_options[] = "--";
    words.insert(words.end() - 1, end_of_options);
}

// An unknown option is reported before what it caused (a missing FILE, say):
// it is the real mistake.  "--" ends the options of a command, as in every
// POSIX command: CLI11 leaves the mark among the words it did not place, and
// what follows it is an argument even when it starts with "-".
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
            if (word == "--") break;
            if (word.size() < 2 || word[0] != '-') continue;
            const std::string name = word.substr(0, word.find('='));
            return "Unknown option '" + name + "'" + of + did_you_mean(name, option_names(command));
        }
    }
    for (const auto &[command, words] : leftovers) {
        for (const std::string &word : words) {
            if (word == "--") continue;
            return "Unexpected argument '" + word + "'" + (command == &app ? "" : " for " + command->get_name());
        }
    }
    return "";
}

// Every line starts with a capital letter, an option is called one, and a
// mistyped value gets a suggestion.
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
        const std::string given = ascii_lower(m[2].str());
        // Only import takes the area part alone; an export has it in the whole file.
        const std::string hint = m[1].str() == "--part" && given == "area"
                                     ? " (export has no area part alone; --part all includes it)"
                                     : did_you_mean(m[2].str(), values);
        return "Option " + m[1].str() + " takes " + accepted + ", not '" + m[2].str() + "'" + hint;
    }
    if (!text.empty() && text[0] == '-') return "Option " + text;
    return text;
}

}  // namespace kal_tool
