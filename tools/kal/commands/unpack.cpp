// `kal unpack`: a scrambled project file into its cards as lines, exactly
// (each card as every export sees it, no layout rule), streamed through the
// library's card reader so that a file of any size takes the same memory;
// several files each into FILE.cards or --output-dir.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cores/text.h"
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

namespace fs = std::filesystem;

struct UnpackOptions {
    std::vector<std::string> files;  // FILE [OUT] or FILE...
    std::string output_dir;          // --output-dir
    bool force = false;              // --force: replace existing targets
};

// The cards of `source` as lines into `target` ("-": standard output).
Result unpack_one(const std::string &source, const std::string &target, bool force) {
    const Result checked = check_target(source, target, force);
    if (checked != Result::done) return checked;
    kal_error e{};
    std::unique_ptr<Spool> spool;
    std::string path;
    if (!source_path(source, spool, path)) return Result::failed;
    warn_wrong_key(path, is_dash(source) ? "standard input" : source);
    const Reader reader(kal_reader_open(path.c_str(), nullptr, &e));
    if (!reader) {
        if (is_dash(source)) {
            report("Cannot read standard input as a scrambled project file");
        } else {
            report_scrambled_read_failure(e.message, path, e.code == KAL_ERR_OPEN);
        }
        return Result::failed;
    }
    std::unique_ptr<TargetFile> file;
    if (!is_dash(target)) {
        file = std::make_unique<TargetFile>(target);
        if (!file->ok()) {
            report(file->error());
            return Result::failed;
        }
    }
    const SignalGuard guard(is_dash(target) ? std::string() : target);
    const char *card = nullptr;
    std::size_t length = 0;
    int got;
    bool written = true;
    while ((got = kal_reader_next(reader.get(), &card, &length, &e)) == 1) {
        if (file) {
            written = file->write(card, length) && file->write("\n", 1);
            if (!written) break;
        } else {
            std::fwrite(card, 1, length, stdout);
            std::fputc('\n', stdout);
        }
    }
    if (got < 0) {
        report(e.message);
        return Result::failed;
    }
    if (file ? !written || !file->commit() : !flush_stdout()) {
        if (file) report(file->error());
        return Result::failed;
    }
    return Result::done;
}

int cmd_unpack(const UnpackOptions &options, const CommonOptions &common) {
    const std::vector<std::string> &files = options.files;
    if (files.empty()) return usage_error("unpack: FILE is required");
    const bool batch = !options.output_dir.empty() || files.size() > 2;
    if (!batch) {
        const std::string target = files.size() == 2 ? files[1] : "-";
        if (files.size() == 2 && os_file_info(target).regular && looks_scrambled(read_head(target, KAL_FIRST_RECORD_AT))) {
            return usage_error("unpack: '" + target + "' is a scrambled project file; cards would replace it. "
                               "Several files are unpacked with --output-dir DIR");
        }
        // A name of a scrambled project file for card lines is a slip (two
        // project files given): the lines would pass for one.
        if (files.size() == 2 && !options.force && !is_dash(target) && target.size() > 4 &&
            ascii_lower(target.substr(target.size() - 4)) == ".enc") {
            return usage_error("unpack: '" + target + "' names a scrambled project file, and unpack writes card "
                               "lines; name the cards file otherwise (deck.cards), or --force writes them there");
        }
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
        return unpack_one(files[0], target, options.force) == Result::done ? kExitOk : kExitFailed;
    }
    std::vector<std::pair<std::string, std::string>> jobs;
    for (const std::string &source : files) {
        if (is_dash(source)) {
            return usage_error("unpack: standard input (-) has no name for a target in a batch; unpack it alone");
        }
        const std::string target = options.output_dir.empty()
                                       ? target_beside(source, ".cards")
                                       : (fs::path(options.output_dir) / fs::path(source).stem()).string() + ".cards";
        jobs.emplace_back(source, target);
    }
    if (!options.output_dir.empty()) {
        std::error_code ec;
        fs::create_directories(options.output_dir, ec);
        if (!fs::is_directory(options.output_dir)) {
            report("Cannot use '" + options.output_dir + "' as the output directory");
            return kExitFailed;
        }
    }
    std::map<std::string, std::string> written;
    std::size_t failed = 0, refused = 0;
    for (const auto &[source, target] : jobs) {
        const auto [it, fresh] = written.emplace(target, source);
        if (!fresh) {
            report("Source '" + source + "': target '" + target + "' was already written from '" + it->second + "'");
            ++failed;
            continue;
        }
        const Result result = unpack_one(source, target, options.force);
        if (result == Result::failed) ++failed;
        if (result == Result::refused) ++refused;
    }
    if (!common.quiet) {
        std::string summary = std::to_string(jobs.size() - failed - refused) + " of " + std::to_string(jobs.size()) +
                              " files converted";
        if (failed != 0) summary += ", " + std::to_string(failed) + " failed";
        if (refused != 0) summary += ", " + std::to_string(refused) + " refused (exists; --force replaces)";
        report(summary);
    }
    return failed == 0 && refused == 0 ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun define_unpack(CLI::App &command, CommonOptions &common) {
    auto options = std::make_shared<UnpackOptions>();
    command.add_option("FILES", options->files,
                       "FILE [OUT] (OUT defaults to standard output; - is standard input or output), "
                       "or FILE... each to FILE.cards beside it or in --output-dir")
        ->required()
        ->type_name("");
    command.add_option("--output-dir", options->output_dir, "unpack every FILE into DIR as <name>.cards")
        ->type_name("DIR");
    command.add_flag("-f,--force", options->force, "replace an OUT that exists");
    command.footer("Each card is written as every export sees it (its trailing blanks cut), one a line, LF\n"
                   "line ends; no layout rule applies.  'kal pack --like' takes the lines back exactly.\n"
                   "Example: kal unpack deck.enc deck.cards\n"
                   "         kal unpack deck.enc | grep '^T '");
    return [options, &common] { return cmd_unpack(*options, common); };
}

}  // namespace kal_tool
