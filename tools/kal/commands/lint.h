// `kal lint`: what `kal import` would silently change in card files (the
// analysis is lint_core.h; this is the command around it).
#pragma once

#include <string>
#include <vector>

#include "run/session.h"

namespace kal_tool {

struct LintOptions {
    std::string layout;              // --layout, "" for the one import takes
    std::string part;                // --part, "" for the import's default
    bool json = false;               // --json (the same as --format json)
    std::string format;              // --format text|json|sarif, "" for text
    std::vector<std::string> select; // --select CODE,...: only these kinds ("" for all)
    std::vector<std::string> ignore; // --ignore CODE,...: never these kinds
    std::string fail_on;             // --fail-on error|warning|note|none, "" for warning
    bool all = false;                // --all: no folding of repeated findings
    std::vector<std::string> files;  // DECK..., "-" for standard input
};

int cmd_lint(const LintOptions &options, const CommonOptions &common);

// The end of `kal lint --help`: the output, the table of codes with their
// severities, the exit status.
std::string lint_help_footer();

}  // namespace kal_tool
