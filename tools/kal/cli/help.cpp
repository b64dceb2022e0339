// The help of the tool (see help.h), and `kal help [COMMAND]`.
#include "cli/help.h"

#include <cstdio>
#include <utility>

#include "cli/command.h"
#include "cli/parse.h"
#include "cli/suggest.h"
#include "run/session.h"

namespace kal_tool {

namespace {

class UsageFormatter : public CLI::Formatter {
public:
    explicit UsageFormatter(std::string usage) : usage_(std::move(usage)) {}
    std::string make_usage(const CLI::App *, std::string) const override { return "Usage: " + usage_ + "\n"; }

private:
    std::string usage_;
};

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

}  // namespace

std::shared_ptr<CLI::Formatter> usage_formatter(const std::string &usage) {
    return std::make_shared<UsageFormatter>(usage);
}

std::shared_ptr<CLI::Formatter> flag_value_formatter() { return std::make_shared<FlagValueFormatter>(); }

int print_out(const std::string &text) {
    std::fputs(text.c_str(), stdout);
    return flush_stdout() ? kExitOk : kExitFailed;
}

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

CommandRun define_help(CLI::App &command, CommonOptions &) {
    auto topic = std::make_shared<std::string>();
    command.add_option("COMMAND", *topic, "the command to describe")->type_name("");
    return [topic, &command] {
        const CLI::App &app = *command.get_parent();
        if (topic->empty()) return print_out(app.get_formatter()->make_help(&app, "kal", CLI::AppFormatMode::Normal));
        const CLI::App *described = find_command(app, *topic);
        if (described == nullptr) {
            return usage_error("Unknown command '" + *topic + "'" + did_you_mean(*topic, command_names(app)));
        }
        return print_out(described->help("kal"));
    };
}

}  // namespace kal_tool
