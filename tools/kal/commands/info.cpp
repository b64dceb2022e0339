// `kal info`: what a scrambled project file holds (its size, records, card
// kinds, creation time, key block and permutation), in text or as JSON.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "run/file_report.h"
#include "run/key_check.h"

namespace kal_tool {

namespace {

int cmd_info(const std::vector<std::string> &files, bool json) {
    int status = kExitOk;
    if (json) std::printf("[\n");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileInfo info = inspect(files[i]);
        if (info.decoded) warn_wrong_key(info.source.path, files[i]);
        if (!info.error.empty()) {
            report(info.error);
            status = kExitFailed;
        } else if (!info.decoded) {
            status = kExitFailed;
            // A refused decoding has had its library message, a failed
            // temporary file its own; a file not handed to the library gets
            // the reason here.
            if (!info.asked_library) report("Cannot decode the cards of '" + info.file + "': " + info.decode_error);
        }
        if (json) {
            std::printf("  {%s}%s\n", json_fields(info).c_str(), i + 1 == files.size() ? "" : ",");
        } else if (info.error.empty()) {
            print_info(info);
        }
    }
    if (json) std::printf("]\n");
    if (!flush_stdout()) return kExitFailed;
    return status;
}

}  // namespace

CommandRun define_info(CLI::App &command, CommonOptions &) {
    auto files = std::make_shared<std::vector<std::string>>();
    auto json = std::make_shared<bool>(false);
    command.add_option("FILES", *files, "scrambled project files")->required()->type_name("");
    command.add_flag("--json", *json, "print the same as a JSON array");
    return [files, json] { return cmd_info(*files, *json); };
}

}  // namespace kal_tool
