// `kal verify`: the structure of scrambled project files checked, each ok or
// FAILED with its findings (or not checked, when the tool's own temporary
// folder failed), in text or as JSON.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "run/file_report.h"

namespace kal_tool {

namespace {

int cmd_verify(const std::vector<std::string> &files, bool json, const CommonOptions &common) {
    std::size_t failed = 0, unchecked = 0;
    if (json) std::printf("[\n");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileInfo info = inspect(files[i]);
        const std::vector<std::string> findings = verify_findings(info);
        // Found faults fail a file whatever else happened; without any, a
        // file whose cards the tool could not get is not checked.
        const bool bad = !findings.empty(), not_checked = !bad && info.trouble;
        if (bad) ++failed;
        if (not_checked) ++unchecked;
        if (json) {
            std::printf("  {%s, \"ok\": %s, \"problems\": %s}%s\n", json_fields(info).c_str(),
                        bad ? "false" : not_checked ? "null" : "true", json_list(findings).c_str(),
                        i + 1 == files.size() ? "" : ",");
        } else if (bad) {
            std::printf("%s: FAILED: %s\n", info.file.c_str(), join(findings, "; ").c_str());
        } else if (not_checked) {
            std::printf("%s: not checked (the temporary folder is unusable)\n", info.file.c_str());
        } else {
            std::printf("%s: ok, %llu records\n", info.file.c_str(), static_cast<unsigned long long>(info.head.records));
        }
    }
    if (json) std::printf("]\n");
    if (!flush_stdout()) return kExitFailed;
    if (!common.quiet && files.size() > 1) {
        std::string summary = std::to_string(files.size() - failed - unchecked) + " of " +
                              std::to_string(files.size()) + " files passed";
        if (unchecked != 0) summary += ", " + std::to_string(unchecked) + " not checked";
        report(summary);
    }
    return failed == 0 && unchecked == 0 ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun define_verify(CLI::App &command, CommonOptions &common) {
    auto files = std::make_shared<std::vector<std::string>>();
    auto json = std::make_shared<bool>(false);
    command.add_option("FILES", *files, "scrambled project files")->required()->type_name("");
    command.add_flag("--json", *json, "print a JSON array: the fields of info --json, \"ok\" and \"problems\"");
    command.footer(
        "Checks: the size (the 40,320-byte head, no cut-off record at the end); every byte of the filler,\n"
        "the creation-time block and the key block printable (32..127); a valid permutation; no record\n"
        "byte below 32; every record decoded by the library to text without control characters.\n"
        "It cannot see everything: the format has no checksum, so a changed byte inside a record or the\n"
        "key block that stays in range decodes to a different card without any sign.\n"
        "Prints FILE: ok, N records | FILE: FAILED: FINDINGS | FILE: not checked (the temporary folder\n"
        "is unusable; exit status 3).");
    return [files, json, &common] { return cmd_verify(*files, *json, common); };
}

}  // namespace kal_tool
