// `kal textconv FILE`: git's diff driver for scrambled project files
// (diff=kal, docs/git.md): the cards one a line, any other file as it is, so
// that git never fails on it.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "os/tool_os.h"
#include "run/card_source.h"
#include "run/key_check.h"

namespace kal_tool {

namespace {

int cmd_textconv(const std::string &file) {
    CardSourceOptions load;
    load.lines_only = true;
    load.any_text = true;
    CardSource source;
    CardSourceError error;
    if (!load_cards(file, load, source, error)) {
        report_card_source_error(error);
        return kExitFailed;
    }
    if (source.kind == CardSourceKind::scrambled) {
        warn_wrong_key(file);
        for (const std::string_view card : source.cards) {
            std::fwrite(card.data(), 1, card.size(), stdout);
            std::fputc('\n', stdout);
        }
    } else {
        std::fwrite(source.text.data(), 1, source.text.size(), stdout);
    }
    return flush_stdout() ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun define_textconv(CLI::App &command, CommonOptions &) {
    auto file = std::make_shared<std::string>();
    command.add_option("FILE", *file, "the file (- is standard input)")->required()->type_name("");
    command.footer("Prints the cards one a line and nothing else; any other file is printed as it is.\n"
                   "Setup: '*.enc diff=kal' in .gitattributes and\n"
                   "  git config diff.kal.textconv \"kal textconv\"\n"
                   "Example: kal textconv project.enc | grep '^T '");
    return [file] { return cmd_textconv(*file); };
}

}  // namespace kal_tool
