// `kal textconv FILE`: git's diff driver for scrambled project files
// (diff=kal, docs/git.md): the cards one a line, any other file as it is, so
// that git never fails on it.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "kal/deck.h"
#include "kal/format.h"
#include "os/tool_os.h"
#include "run/card_source.h"
#include "run/files.h"
#include "run/key_check.h"
#include "run/targets.h"

namespace kal_tool {

namespace {

// A scrambled project file named as itself streams from the library's card
// reader to standard output, card by card, in the lines a card file of its
// cards holds (a card that decodes to a line end is two lines, as
// card_source.h takes them).  False, with nothing done, for anything else.
bool stream_scrambled(const std::string &file, int &status) {
    if (is_dash(file) || !os_file_info(file).regular || !has_key_block(read_head(file, KAL_FIRST_RECORD_AT))) {
        return false;
    }
    kal_error e{};
    kal_card_reader *reader = kal_reader_open(file.c_str(), nullptr, &e);
    if (reader == nullptr) {
        report_library_message(e.message);
        report("Cannot decode the cards of " + shown_name(file));
        status = kExitFailed;
        return true;
    }
    warn_wrong_key(file);
    const char *card = nullptr;
    std::size_t length = 0;
    int got;
    while ((got = kal_reader_next(reader, &card, &length, &e)) == 1) {
        const std::string_view text(card, length);
        for (std::size_t at = 0; at <= text.size();) {
            std::size_t end = text.find('\n', at);
            const bool last = end == std::string_view::npos;
            if (last) end = text.size();
            std::string_view line = text.substr(at, end - at);
            if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            line = trimmed_card(line);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            if (last) break;
            at = end + 1;
        }
    }
    const int why = errno;
    kal_reader_close(reader);
    errno = why;
    if (got < 0) {
        report_library_message(e.message);
        report("Cannot decode the cards of " + shown_name(file));
        status = kExitFailed;
        return true;
    }
    status = flush_stdout() ? kExitOk : kExitFailed;
    return true;
}

int cmd_textconv(const std::string &file) {
    int status = kExitOk;
    if (stream_scrambled(file, status)) return status;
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
