// `kal git-setup [--check] [PATTERN...]`: git's diff and merge drivers for
// scrambled project files in the repository of the working directory
// (docs/git.md), as `git lfs install` sets up its own: the config, the
// drivers in .git/info/attributes and "binary" in the committed
// .gitattributes; --check says which part is missing.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cores/card_lines.h"
#include "os/tool_os.h"

namespace kal_tool {

namespace {

// Options of git-setup.
struct GitSetupOptions {
    bool check = false;                 // --check: say what is missing, change nothing
    std::vector<std::string> patterns;  // the files' patterns, "*.enc" when none
};

}  // namespace

namespace {

// The configuration of the drivers, as git-setup sets it.
struct GitSetting {
    const char *name, *value;
};
constexpr GitSetting kGitSettings[] = {
    {"diff.kal.textconv", "kal textconv"},
    {"merge.kal.name", "kal: project files card by card"},
    {"merge.kal.driver", "kal merge-file %A %O %B %P"},
};

// git's output without its line end; nothing when git failed.
std::optional<std::string> git_line(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    if (os_run_program(argv, &out) != 0) return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::vector<std::string> file_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return lines;
    LineReader reader(file);
    for (std::string line; reader.next(line);) lines.push_back(line);
    std::fclose(file);
    return lines;
}

bool write_lines(const std::string &path, const std::vector<std::string> &lines) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = true;
    for (const std::string &line : lines) ok = ok && std::fprintf(file, "%s\n", line.c_str()) >= 0;
    return std::fclose(file) == 0 && ok;
}

bool has_line(const std::vector<std::string> &lines, const std::string &line) {
    for (const std::string &l : lines)
        if (l == line) return true;
    return false;
}

}  // namespace

namespace {

// The committed .gitattributes says "binary" for the project files, so that
// a clone where the drivers are not set up (config and .git/info do not
// travel) never text-merges or text-diffs them; .git/info/attributes, which
// git reads before .gitattributes, gives them the kal drivers where they
// are set up.
int cmd_git_setup(const GitSetupOptions &options) {
    const std::optional<std::string> top = git_line({"rev-parse", "--show-toplevel"});
    const std::optional<std::string> info = git_line({"rev-parse", "--git-path", "info/attributes"});
    if (!top || !info || top->empty()) {
        report("git-setup: not in a git repository (run it in the repository's work tree; git must be on PATH)");
        return kExitUsage;
    }
    std::vector<std::string> patterns = options.patterns;
    if (patterns.empty()) patterns.push_back("*.enc");
    const std::string attributes = *top + "/.gitattributes";
    std::vector<std::string> committed = file_lines(attributes), local = file_lines(*info);

    std::vector<std::string> missing;
    for (const GitSetting &g : kGitSettings) {
        const std::optional<std::string> value = git_line({"config", "--get", g.name});
        if (!value || *value != g.value) missing.push_back("Not set: git config " + std::string(g.name) + " '" + g.value + "'");
    }
    for (const std::string &p : patterns) {
        if (!has_line(local, p + " diff=kal merge=kal")) missing.push_back("Not in " + *info + ": '" + p + " diff=kal merge=kal'");
        if (!has_line(committed, p + " binary")) missing.push_back("Not in .gitattributes: '" + p + " binary'");
        if (has_line(committed, p + " diff=kal merge=kal"))
            missing.push_back("In .gitattributes: '" + p + " diff=kal merge=kal', which makes git text-merge and "
                              "text-diff the files in a clone without the drivers");
    }
    if (options.check) {
        for (const std::string &m : missing) report(m);
        if (!missing.empty()) {
            report("The drivers for project files are not set up; run 'kal git-setup' in the repository");
            return kExitFailed;
        }
        report("The drivers for project files are set up in " + *top);
        return kExitOk;
    }

    for (const GitSetting &g : kGitSettings) {
        if (os_run_program({"git", "config", g.name, g.value}) != 0) {
            report("git-setup: 'git config " + std::string(g.name) + "' failed");
            return kExitFailed;
        }
    }
    bool local_changed = false, committed_changed = false;
    for (const std::string &p : patterns) {
        if (!has_line(local, p + " diff=kal merge=kal")) {
            local.push_back(p + " diff=kal merge=kal");
            local_changed = true;
        }
        for (std::string &l : committed) {
            if (l == p + " diff=kal merge=kal") {
                l = p + " binary";
                committed_changed = true;
            }
        }
        if (!has_line(committed, p + " binary")) {
            committed.push_back(p + " binary");
            committed_changed = true;
        }
    }
    if (local_changed) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(*info).parent_path(), ec);
        if (!write_lines(*info, local)) {
            report("git-setup: cannot write '" + *info + "'");
            return kExitFailed;
        }
    }
    if (committed_changed && !write_lines(attributes, committed)) {
        report("git-setup: cannot write '" + attributes + "'");
        return kExitFailed;
    }
    report("git diff, git log -p and git merge now read project files (" + [&] {
        std::string all;
        for (const std::string &p : patterns) all += (all.empty() ? "" : " ") + p;
        return all;
    }() + ") card by card in this clone" +
           (committed_changed ? "; commit .gitattributes (git add .gitattributes), which keeps clones without the "
                                "drivers from reading them as text"
                              : ""));
    return kExitOk;
}

}  // namespace

CommandRun define_git_setup(CLI::App &command, CommonOptions &) {
    auto options = std::make_shared<GitSetupOptions>();
    command.add_option("PATTERNS", options->patterns, "the files' patterns (default *.enc)")->type_name("");
    command.add_flag("--check", options->check, "say what is missing and change nothing");
    command.footer("Sets diff.kal.textconv and merge.kal.driver in the repository's config, gives the files\n"
                   "the drivers in .git/info/attributes, and '*.enc binary' in .gitattributes (commit it), so\n"
                   "that a clone without the drivers never reads them as text.  Run it once in each clone.\n"
                   "Example: kal git-setup && git add .gitattributes");
    return [options] { return cmd_git_setup(*options); };
}

}  // namespace kal_tool
