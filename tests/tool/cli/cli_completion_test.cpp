// The shell completions of kal (tools/kal/completions, made by `kal
// completion SHELL` from the table of commands): each script is the tool's
// own output, each offers every option every command's help lists, the
// bash one run through its completion function, and the zsh, fish and
// PowerShell ones parsed by their shells where those are installed.
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "support/kal_test.h"

namespace {

using kal_cli::kal;
using kal_cli::Outcome;
using kal_cli::RunOptions;
using kal_cli::spawn;
using kal_cli::Workspace;
using kal_test::split_lines;

// Ends in a slash, since each use appends a bare file name such as "kal.bash".
const std::string kCompletions = std::string(KAL_TEST_SOURCE_DIR) + "/tools/kal/completions/";
const char *kBashCompletion = "/usr/share/bash-completion/bash_completion";

// Asks sh whether it can find the program: `command -v` exits with 0 only when it does, and its
// output is thrown away. The name is pasted into the command text as it is, so pass a plain word.
bool installed(const char *program) {
    return spawn("/", "sh", {"-c", std::string("command -v ") + program + " >/dev/null"}).status == 0;
}

// What bash completion offers for the command line `kal words...` (the last
// word is the one being completed), with bash-completion loaded or not.
std::set<std::string> bash_complete(const std::string &dir, const std::vector<std::string> &words,
                                    bool with_bash_completion) {
    // Plays the part of bash at the press of Tab: it sets the COMP_ variables and calls _kal with
    // the command, the current word and the word before it. For {"import", "--la"} COMP_WORDS is
    // (kal import --la), COMP_CWORD is 2, and _kal gets kal, --la and import. The printf then
    // writes COMPREPLY one entry a line.
    const std::string script =
        "[ -n \"$KAL_BC\" ] && . \"$KAL_BC\"\n"
        ". \"$1\"; shift\n"
        "COMP_WORDS=(kal \"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
        "_kal kal \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // After -c and the script text, "bash" becomes $0 and the completion file $1; the script
    // sources $1 and shifts it away, so that "$@" is just the words. They travel as arguments and
    // not inside the script text, so an empty word or one with special characters arrives
    // unchanged.
    std::vector<std::string> args{"-c", script, "bash", kCompletions + "kal.bash"};
    args.insert(args.end(), words.begin(), words.end());
    RunOptions options;
    // KAL_BC switches on the first line of the script. It goes through the environment so that the
    // positional parameters are the same in both modes.
    if (with_bash_completion) options.env = {std::string("KAL_BC=") + kBashCompletion};
    const Outcome run = spawn(dir, "bash", args, options);
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> offered;
    for (const std::string &line : split_lines(run.out)) {
        // With an empty COMPREPLY, printf still writes one empty line. Dropping it makes "nothing
        // offered" an empty set, which the cases with {} expect.
        if (!line.empty()) offered.insert(line);
    }
    return offered;
}

// The command line as failure messages show it. An empty last word is printed as '', so "kal
// import --layout ''" can be told from a line where --layout itself is being completed.
std::string shown(const std::vector<std::string> &words) {
    std::string text = "kal";
    for (const std::string &w : words) text += " " + (w.empty() ? std::string("''") : w);
    return text;
}

// Each case is compared as a whole set: an offer too many fails as much as a missing one, while
// order and repeats do not count. A new command must therefore be added to both full lists, the
// one for the empty first word and the one for help. The file names expected here are those a
// Workspace holds.
TEST(CliCompletion, BashCompletesCommandsOptionsValuesAndFiles) {
    Workspace w;
    using Set = std::set<std::string>;
    struct Case {
        std::vector<std::string> words;
        Set offered;
    };
    // The last word of each case is the one being completed. A value after an equals sign comes in
    // two forms, "--layout=t" as one word and "--layout", "=", "t" as three, because bash splits
    // its completion words at "=" by default; both must offer the bare value.
    const Case cases[] = {
        {{""}, {"import", "export", "rescramble", "call", "dump", "diff", "textconv", "merge-file", "git-setup", "info", "verify", "unpack", "pack", "edit", "rekey", "keygen", "lint", "lsp", "help"}},
        {{"ex"}, {"export"}},
        {{"--key-file", "k", "ve"}, {"verify"}},
        {{"--ver"}, {"--version"}},
        {{"import", "--la"}, {"--layout"}},
        {{"rescramble", "--in"}, {"--install-dir", "--in-place"}},
        {{"import", "--layout", ""}, {"dav", "lor", "zun"}},
        {{"export", "--layout", ""}, {"zun", "vek", "lor", "dav", "tavrel"}},
        {{"rescramble", "--layout", ""}, {"zun", "vek"}},
        {{"export", "--layout=t"}, {"tavrel"}},
        {{"export", "--layout", "=", "t"}, {"tavrel"}},
        {{"import", "--part", ""}, {"project", "all", "area"}},
        {{"export", "--part", ""}, {"project", "all"}},
        {{"dump", "--n"}, {"--number"}},
        {{"info", "--j"}, {"--json"}},
        {{"lint", "--layout", ""}, {"dav", "lor", "zun"}},
        {{"lint", "--part", ""}, {"project", "all", "area"}},
        {{"lint", "de"}, {"deck.lor", "deck.zun"}},
        {{"help", ""}, {"import", "export", "rescramble", "call", "dump", "diff", "textconv", "merge-file", "git-setup", "info", "verify", "unpack", "pack", "edit", "rekey", "keygen", "lint", "lsp", "help"}},
        {{"diff", "--color="}, {"auto", "always", "never"}},
        {{"diff", "--st"}, {"--stat"}},
        {{"merge-file", "--la"}, {"--label"}},
        {{"merge-file", "-L", "ours", "ge"}, {"ge2.dav"}},
        {{"textconv", "ge"}, {"ge2.dav"}},
        {{"diff", "-U", "3", "ge"}, {"ge2.dav"}},
        {{"dump", "--layout", ""}, {"dav", "lor", "zun"}},
        {{"diff", "--part", ""}, {"project", "all", "area"}},
        {{"help", "export", ""}, {}},
        {{"call", ""}, {"kal_imp", "kal_exp", "kal_export", "kal_imp_get_default_args", "kal_export_get_default_args"}},
        {{"call", "kal_e"}, {"kal_exp", "kal_export", "kal_export_get_default_args"}},
        {{"call", "kal_imp_get_default_args", ""}, {}},
        {{"import", "--v"}, {"--verbose"}},
        {{"rescramble", "-v"}, {"-v"}},
        {{"verify", "--j"}, {"--json"}},
        {{"call", "kal_imp", ""}, {"-std", "-w", "-p"}},
        {{"call", "kal_exp", "-std", ""}, {"-zun", "-vek", "-lor", "-dav", "-tavrel"}},
        {{"call", "kal_exp", "-std", "-lor", ""}, {"-ed", "-ee"}},
        {{"call", "kal_imp", "-w", "-dav", "-de", "ge"}, {"ge2.dav"}},
        {{"call", "kal_export", "-std", "-lor", "-ed", "a.enc", "a.lor", ""}, {"-tavrel"}},
        {{"import", "de"}, {"deck.lor", "deck.zun"}},
        {{"pack", "--l"}, {"--like"}},
        {{"pack", "--like", "de"}, {"deck.lor", "deck.zun"}},
        {{"rekey", "--to"}, {"--to-key"}},
        {{"rekey", "--from-key", "de"}, {"deck.lor", "deck.zun"}},
        {{"unpack", "--o"}, {"--output-dir"}},
        {{"edit", "de"}, {"deck.lor", "deck.zun"}},
        {{"verify", "--key-file", "x", "M"}, {"M_X.IND"}},
        {{"--key-file", "ge"}, {"ge2.dav"}},
    };
    const bool with_bc = access(kBashCompletion, R_OK) == 0;
    // Plain bash goes first and needs nothing installed; the second round repeats every case with
    // bash-completion loaded, and is left out when its file cannot be read.
    for (const bool bc : {false, true}) {
        if (bc && !with_bc) continue;
        for (const Case &c : cases) {
            EXPECT_EQ(bash_complete(w.path(), c.words, bc), c.offered)
                << shown(c.words) << (bc ? " (bash-completion)" : "");
        }
    }
    // Comes after the loop so that the plain round has already been checked. A failure found there
    // still fails the test; the skip only reports that half of the work was not done.
    if (!with_bc) GTEST_SKIP() << "bash-completion is not installed; checked with plain bash only";
}

// Every option and layout the tool's help lists must be offered, so that an
// option added to the tool cannot be forgotten here.
TEST(CliCompletion, BashOffersWhatTheHelpLists) {
    Workspace w;
    // An option line of the help starts with exactly two blanks. Groups 1 and 2 take a short and
    // long pair such as "-k,--key-file", group 3 a long option that stands alone, so one match
    // never fills all three.
    const std::regex option_line("^  (-[a-z]),(--[a-z-]+)|^  (--[a-z-]+)");
    // Group 1 is the comma list between the braces, for example "zun,vek" out of "--layout
    // LAYOUT:{zun,vek}".
    const std::regex layouts("--layout LAYOUT:\\{([a-z,]+)\\}");
    for (const std::string command :
         {"", "import", "export", "rescramble", "call", "dump", "diff", "textconv", "merge-file", "git-setup", "info", "verify",
          "unpack", "pack", "edit", "rekey", "keygen", "lint", "lsp", "help"}) {
        std::vector<std::string> help_args;
        if (!command.empty()) help_args.push_back(command);
        help_args.push_back("--help");
        const Outcome help = kal(w.path(), help_args);
        ASSERT_EQ(help.status, 0) << command;
        std::vector<std::string> prefix;
        if (!command.empty()) prefix.push_back(command);
        // A lone dash is the word to complete, so that short and long options are both asked for
        // in one run.
        prefix.push_back("-");
        const auto offered = bash_complete(w.path(), prefix, false);
        for (const std::string &line : split_lines(help.out)) {
            std::smatch m;
            if (std::regex_search(line, m, option_line)) {
                for (int g = 1; g <= 3; ++g) {
                    // The groups of the alternative that did not match are unset and would
                    // otherwise be looked up as empty options.
                    if (!m[g].matched) continue;
                    EXPECT_EQ(offered.count(m[g].str()), 1u) << "kal " << command << ": " << m[g];
                }
            }
            if (std::regex_search(line, m, layouts)) {
                auto values = bash_complete(w.path(), {command, "--layout", ""}, false);
                std::string list = m[1].str();
                // Walks the comma list. For "zun,vek" it checks "zun" with at 0 and comma 3, then
                // "vek" with at 4 and comma 7, and stops as at becomes 8. The min matters: without
                // it the last find would give npos, comma + 1 would wrap to 0, and the loop would
                // start over without end.
                for (std::size_t at = 0; at <= list.size();) {
                    const std::size_t comma = std::min(list.find(',', at), list.size());
                    EXPECT_EQ(values.count(list.substr(at, comma - at)), 1u) << command << " " << list;
                    at = comma + 1;
                }
            }
        }
    }
}

// The scripts in the tree are what the tool makes of its table of commands,
// so that an option added to a command cannot be missing from one.
TEST(CliCompletion, ScriptsAreWhatTheToolMakes) {
    Workspace w;
    const std::pair<const char *, const char *> scripts[] = {
        {"bash", "kal.bash"}, {"zsh", "_kal"}, {"fish", "kal.fish"}, {"powershell", "kal.ps1"}};
    for (const auto &[shell, file] : scripts) {
        const Outcome made = kal(w.path(), {"completion", shell});
        ASSERT_EQ(made.status, 0) << shell << ": " << made.err;
        EXPECT_EQ(kal_cli::tool_text(made.out), kal_test::read_file(kCompletions + file))
            << file << " differs from 'kal completion " << shell << "': run it to make the file anew";
    }
    // An unknown shell is a usage error with exit status 2, and the message has to name what was
    // asked for.
    const Outcome wrong = kal(w.path(), {"completion", "csh"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("csh"), std::string::npos) << wrong.err;
    // Hidden: not among the commands the help and the scripts list.
    EXPECT_EQ(kal(w.path(), {"--help"}).out.find("completion"), std::string::npos);
    const std::string bash = kal_test::read_file(kCompletions + "kal.bash");
    // The newline in front makes this find the assignment at the start of a line and not a use of
    // the variable elsewhere in the script.
    const std::size_t commands = bash.find("\n_kal_commands=");
    ASSERT_NE(commands, std::string::npos);
    // The search for the line's end starts one further on, because commands points at the newline
    // before the assignment. Starting at commands itself would find that newline, leave an empty
    // string, and the check would pass whatever the list holds.
    EXPECT_EQ(bash.substr(commands, bash.find('\n', commands + 1) - commands).find("completion"), std::string::npos);
}

// The options each command's help lists, by command ("" for kal itself).
std::vector<std::pair<std::string, std::vector<std::string>>> help_options(const std::string &dir) {
    // Short options may be in upper case here as well. The groups are filled as a pair (1 and 2)
    // or as a long option alone (3).
    const std::regex option_line("^  (-[a-zA-Z]),(--[a-z-]+)|^  (--[a-z-]+)");
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const std::string command :
         {"", "import", "export", "rescramble", "call", "dump", "diff", "textconv", "merge-file", "info", "verify",
          "unpack", "pack", "edit", "rekey", "lint", "help"}) {
        std::vector<std::string> args;
        if (!command.empty()) args.push_back(command);
        args.push_back("--help");
        const Outcome help = kal(dir, args);
        // EXPECT and not ASSERT, in the checks of this function, because ASSERT returns without a
        // value and so does not compile in a function that returns one.
        EXPECT_EQ(help.status, 0) << command;
        std::vector<std::string> options;
        for (const std::string &line : split_lines(help.out)) {
            std::smatch m;
            if (!std::regex_search(line, m, option_line)) continue;
            for (int g = 1; g <= 3; ++g) {
                if (m[g].matched) options.push_back(m[g].str());
            }
        }
        // Guards the caller: with no options its inner loop would run zero times and pass. This
        // fails if the help's layout drifts away from the pattern above.
        EXPECT_FALSE(options.empty()) << command;
        out.emplace_back(command, options);
    }
    return out;
}

// zsh and PowerShell by their text (a section of the command, a list of its
// options), fish by its own completion where it is installed.
TEST(CliCompletion, EveryShellOffersEveryOptionOfEveryCommand) {
    Workspace w;
    const std::string zsh = kal_test::read_file(kCompletions + "_kal");
    const std::string ps = kal_test::read_file(kCompletions + "kal.ps1");
    const bool fish = installed("fish");
    for (const auto &[command, options] : help_options(w.path())) {
        // zsh: the _arguments of the command, or of kal itself before the commands.
        std::string section;
        if (command.empty()) {
            // The options of kal itself stand before the first choice by state, so everything up
            // to there is the section.
            section = zsh.substr(0, zsh.find("case $state in"));
        } else if (command != "call") {
            // The newline, the exact indent and the ")" that ends the line pick out the command's
            // own branch, not the same word in a list or a description. The section then runs to
            // the next ";;", which keeps an option of a later command from counting for this one.
            // A change of indent in the zsh script needs a change here.
            const std::size_t at = zsh.find("\n                " + command + ")\n");
            ASSERT_NE(at, std::string::npos) << "zsh: " << command;
            section = zsh.substr(at, zsh.find(";;", at) - at);
        }
        // PowerShell: the command's line of $options.
        const std::size_t line_at = ps.find("        '" + command + "' = @(");
        ASSERT_NE(line_at, std::string::npos) << "PowerShell: " << command;
        const std::string ps_line = ps.substr(line_at, ps.find('\n', line_at) - line_at);
        std::set<std::string> fish_offered;
        if (fish) {
            // `complete -C` prints what fish would offer for the given command line, here "kal
            // diff -" for diff and "kal -" for the empty command.
            const Outcome run = spawn(w.path(), "fish", {"--no-config", "-c",
                                                         "source " + kCompletions + "kal.fish; complete -C 'kal " +
                                                             (command.empty() ? "" : command + " ") + "-'"});
            EXPECT_EQ(run.status, 0) << run.err;
            // fish puts a tab and a description after each candidate; a line without a tab is kept
            // whole.
            for (const std::string &line : split_lines(run.out)) fish_offered.insert(line.substr(0, line.find('\t')));
        }
        for (const std::string &option : options) {
            const std::string shown = "kal " + command + " " + option;
            if (command != "call") {
                // The character after the option must be one that can end it in an _arguments
                // specification: a description, a mark for its value, or the comma or brace of a
                // group. Without that, "--in" would be found inside "--install-dir[".
                EXPECT_TRUE(section.find(option + "[") != std::string::npos ||
                            section.find(option + "=") != std::string::npos ||
                            section.find(option + "+") != std::string::npos || section.find(option + ",") != std::string::npos ||
                            section.find(option + "}") != std::string::npos)
                    << "zsh: " << shown;
            }
            // The quotes on both sides make this match whole options only.
            EXPECT_NE(ps_line.find("'" + option + "'"), std::string::npos) << "PowerShell: " << shown;
            if (fish) {
                // fish offers a short option only once the dash is typed alone.
                EXPECT_TRUE(option.size() == 2 || fish_offered.count(option) == 1) << "fish: " << shown;
            }
        }
    }
    if (!fish) GTEST_SKIP() << "fish is not installed; zsh and PowerShell checked by their text only";
}

// Syntax checks for the shells that are installed, with a count of how many were. For fish two
// completions are run as well, since a script that parses may still offer nothing.
TEST(CliCompletion, OtherShellsParseTheirScripts) {
    int checked = 0;
    if (installed("zsh")) {
        // With -n zsh reads the script and reports syntax errors without running its commands.
        const Outcome z = spawn("/", "zsh", {"-n", kCompletions + "_kal"});
        EXPECT_EQ(z.status, 0) << z.err;
        ++checked;
    }
    if (installed("fish")) {
        const Outcome f = spawn("/", "fish", {"--no-execute", kCompletions + "kal.fish"});
        EXPECT_EQ(f.status, 0) << f.err;
        // And it completes: the command, and a layout of export.
        const Outcome run = spawn("/", "fish", {"--no-config", "-c",
                                                "source " + kCompletions + "kal.fish; complete -C 'kal exp'; "
                                                "complete -C 'kal export --layout t'"});
        EXPECT_EQ(run.status, 0) << run.err;
        const auto lines = split_lines(run.out);
        // One line from each of the two completions, in the order they were asked. ASSERT, because
        // the lines are indexed next, and a second candidate for either would shift them.
        ASSERT_EQ(lines.size(), 2u) << run.out;
        EXPECT_EQ(lines[0].substr(0, lines[0].find('\t')), "export");
        EXPECT_EQ(lines[1].substr(0, lines[1].find('\t')), "tavrel");
        ++checked;
    }
    if (installed("pwsh")) {
        // ParseFile does not fail on a syntax error but collects it in $errors, so the command
        // prints the list and turns it into exit status 1. The errors land on standard output,
        // which is why the check below shows both streams.
        const std::string parse =
            "$errors = $null; [void][System.Management.Automation.Language.Parser]::ParseFile('" + kCompletions +
            "kal.ps1', [ref]$null, [ref]$errors); if ($errors) { $errors; exit 1 }";
        const Outcome p = spawn("/", "pwsh", {"-NoProfile", "-NonInteractive", "-Command", parse});
        EXPECT_EQ(p.status, 0) << p.out << p.err;
        ++checked;
    }
    if (checked < 3) GTEST_SKIP() << "checked " << checked << " of zsh, fish and pwsh (the others are not installed)";
}

}  // namespace
