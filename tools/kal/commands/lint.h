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
    bool json = false;               // --json
    std::vector<std::string> files;  // DECK..., "-" for standard input
};

int cmd_lint(const LintOptions &options, const CommonOptions &common);

}  // namespace kal_tool
