// `kal rekey`: a scrambled project file into the same cards under another
// key text, streamed through the library's card reader and writer; the
// target gets fresh key material and the key texts are never printed.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "kal/deck.h"
#include "kal/format.h"
#include "os/tool_os.h"
#include "cores/card_lines.h"
#include "run/explain.h"
#include "run/files.h"
#include "run/key_check.h"
#include "run/scrambled_stream.h"
#include "run/targets.h"

namespace kal_tool {

namespace {

struct RekeyOptions {
    std::vector<std::string> files;  // SOURCE TARGET
    std::string from_key, to_key;    // --from-key, --to-key: key files
    bool force = false;              // --force: replace an existing TARGET, write binary to a terminal
};

int cmd_rekey(const RekeyOptions &options, const CommonOptions &common) {
    if (options.from_key.empty() || options.to_key.empty()) {
        return usage_error("rekey: --from-key OLD and --to-key NEW are required");
    }
    if (options.files.size() != 2) return usage_error("rekey: SOURCE and TARGET are required (- is standard input or output)");
    const std::string &source = options.files[0];
    const std::string &target = options.files[1];
    if (check_target(source, target, options.force) != Result::done) return kExitFailed;
    const kal_options from = key_file_options(options.from_key);
    const kal_options to = key_file_options(options.to_key);
    kal_error e{};
    std::unique_ptr<Spool> spool;
    std::string path;
    if (!source_path(source, spool, path)) return kExitFailed;
    const Reader reader(kal_reader_open(path.c_str(), &from, &e));
    if (!reader) {
        report_scrambled_read_failure(e.message, path, e.code == KAL_ERR_OPEN);
        return kExitFailed;
    }
    // Rekeyed under the wrong old key text, the new file would hold the
    // garbage that key text decodes, scrambled anew: nothing is written.
    const KeyCheck check = check_key(path, &from);
    if (check.wrong_key) {
        const std::string why = wrong_key_text(is_dash(source) ? "standard input" : source, check, options.from_key);
        if (!options.force) {
            report("Nothing written: " + why + "; give --from-key the key file it was written with (--force rekeys "
                   "the records as they decode)");
            return kExitFailed;
        }
        report("Warning: " + why);
    }
    ScrambledTarget out;
    if (!open_scrambled_target(target, options.force, out)) return kExitFailed;
    const SignalGuard guard(is_dash(target) ? std::string() : target);
    Writer writer(kal_writer_create(out.path.c_str(), nullptr, &to, &e));
    if (!writer) {
        report(e.message);
        return kExitFailed;
    }
    const char *card = nullptr;
    std::size_t length = 0;
    int got;
    while ((got = kal_reader_next(reader.get(), &card, &length, &e)) == 1) {
        // All 320 characters: bytes 127..255 at a card's end go along too.
        if (kal_writer_card(writer.get(), card, KAL_CARD_SIZE, &e) != KAL_OK) {
            report(e.message);
            return kExitFailed;
        }
    }
    if (got < 0) {
        report(e.message);
        return kExitFailed;
    }
    std::size_t tail = 0;
    kal_reader_tail(reader.get(), &tail);
    if (!finish_scrambled(writer, out)) return kExitFailed;
    // Bytes after the last whole record are no card: under new key material
    // they would mean nothing.
    if (tail != 0 && !common.quiet) {
        report("The " + std::to_string(tail) + " bytes of a cut-off record at the end of " +
               shown(source, "standard input") + " were left out");
    }
    return kExitOk;
}

}  // namespace

CommandRun define_rekey(CLI::App &command, CommonOptions &common) {
    auto options = std::make_shared<RekeyOptions>();
    command.add_option("FILES", options->files, "SOURCE TARGET (- is standard input or output)")
        ->required()
        ->type_name("");
    command.add_option("--from-key", options->from_key, "key file SOURCE was written with")
        ->required()
        ->type_name("OLD");
    command.add_option("--to-key", options->to_key, "key file TARGET is written with")
        ->required()
        ->type_name("NEW");
    command.add_flag("-f,--force", options->force, "replace a TARGET that exists; lets rekey write to a terminal");
    command.footer("TARGET gets fresh key material; the key texts are never printed.\n"
                   "Example: kal rekey --from-key kal.key --to-key site.key deck.enc deck-site.enc");
    return [options, &common] { return cmd_rekey(*options, common); };
}

}  // namespace kal_tool
