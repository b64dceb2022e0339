// `kal completion SHELL`: the completion script of bash, zsh, fish or
// PowerShell, made from the table of commands: every command, every option
// it registers (its names, whether it takes a value, the values it accepts,
// a file or a folder), so that the scripts cannot drift from the tool.  The
// scripts in tools/kal/completions are this command's output (a test holds
// them to it); each is data made here and a fixed part that reads it.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/help.h"
#include "cli/parse.h"
#include "cores/lint_core.h"

namespace kal_tool {

namespace {

// How an option's value is completed.
enum class ValueKind {
    none,  // a flag
    text,  // a value of the user's (a number, a range, a name)
    // The PowerShell script gets no trace of file or dir: such an option is just listed as taking
    // a value, and the script offers nothing, which leaves the word to the shell's own path
    // completion.
    file,
    dir,
};

// One named option as the four script makers read it. A flag keeps the defaults: kind none, no
// values, no repeats. When values is filled, the makers offer that list, and kind then tells them
// that the option takes something at all.
struct OptionModel {
    // Holds at least one name, because options_of drops options without any; model_of and zsh_spec
    // call back() on it relying on that. With the long names last, back() is a long name whenever
    // the option has one.
    std::vector<std::string> names;  // "-j", "--jobs": the short ones first
    ValueKind kind = ValueKind::none;
    // Such an option consumes no following word, so it is kept out of the lists of options that
    // take the next word. Otherwise the word after a bare "--color" would be skipped as its value
    // and could not be found as the command.
    bool optional_value = false;  // only as --name=VALUE ("--color[=WHEN]")
    bool repeats = false;         // may be given more than once
    std::vector<std::string> values;  // the values it accepts, when they are a list
    std::string description;
};

// The options and summary of one command. The entry with the empty name comes first in the list
// that model returns, and zsh_script takes it by index 0; the code that lists commands skips it by
// testing for the empty name.
struct CommandModel {
    std::string name, summary;         // "" for the options before a command
    std::vector<OptionModel> options;
};

// A value's type name as the help shows it says what the value is: a new
// option whose value is a file or a folder names its type here.
ValueKind kind_of_type(const std::string &type) {
    // The match is exact and case-sensitive, so a type name outside these four and DIR falls
    // through to text, for which the scripts offer nothing unless the option also has a list of
    // values.
    for (const char *file : {"PATH", "FILE", "OLD", "NEW"}) {
        if (type == file) return ValueKind::file;
    }
    return type == "DIR" ? ValueKind::dir : ValueKind::text;
}

// The values of an option whose list is no check of its own: the lint's
// codes.
std::vector<std::string> listed_values(const std::string &command, const std::string &name) {
    std::vector<std::string> values;
    // Keyed on the literal command and option names, so renaming the lint command or either option
    // has to be repeated here or the codes silently vanish from the scripts. The caller passes the
    // last name of the option, hence the long spellings.
    if (command == "lint" && (name == "--select" || name == "--ignore")) {
        for (const kal_lint::KindInfo &kind : kal_lint::kinds()) values.emplace_back(kind.code);
    }
    return values;
}

// Reads everything from what the option was registered with. The type name from CLI11 carries the
// descriptions of its checks after a colon, so a string such as "WHEN:{a,b}" yields both the kind,
// from the part before the colon, and the accepted values, from the braces.
OptionModel model_of(const std::string &command, const CLI::Option *option) {
    OptionModel m;
    for (const std::string &name : option->get_snames()) m.names.push_back("-" + name);
    for (const std::string &name : option->get_lnames()) m.names.push_back("--" + name);
    m.description = option->get_description();
    const std::string type = option->get_type_name();
    // An empty type name marks a flag. Returning here leaves repeats false for flags too, so
    // zsh_spec gives a flag its exclusion list and not the "*" prefix.
    if (type.empty()) return m;
    const std::size_t colon = type.find(':');
    // Without a colon, find gives npos and substr then takes the whole string, so a type with no
    // check needs no case of its own.
    const std::string base = type.substr(0, colon);
    // A type name that begins with "[=" is the convention for a value that may be left out.
    // kind_of_type knows no such name, so these options come out as text, with the values from the
    // braces if there are any.
    m.optional_value = base.rfind("[=", 0) == 0;
    m.kind = kind_of_type(base);
    m.repeats = option->get_items_expected_max() > 1;
    // The first list: a check and a transform of the same values each add one.
    const std::size_t open = type.find('{'), close = type.find('}', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos && close > open) {
        const std::string list = type.substr(open + 1, close - open - 1);
        // Splits at commas; the last item ends at list.size(). For "a,b" the first pass stores "a"
        // and moves to 2, the second finds no comma, stores "b" and moves to 4, past the size of
        // 3, which ends the loop. Because the test is <=, an empty list gives one empty value.
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            m.values.push_back(list.substr(at, comma - at));
            at = comma + 1;
        }
    }
    // A list found in the type name wins; the table in listed_values is asked when there was none.
    if (m.values.empty()) m.values = listed_values(command, m.names.back());
    return m;
}

std::vector<OptionModel> options_of(const std::string &command, const CLI::App &app) {
    std::vector<OptionModel> options;
    for (const CLI::Option *option : app.get_options()) {
        // Positional arguments have no name to offer; the scripts handle them by command instead,
        // with file names by default and rules of their own for help and call. The second test
        // keeps the promise that names is not empty in an OptionModel.
        if (option->get_positional() || (option->get_snames().empty() && option->get_lnames().empty())) continue;
        options.push_back(model_of(command, option));
    }
    return options;
}

// The tool as the completions see it: the options of kal itself, then each
// command the help lists.
std::vector<CommandModel> model(const CLI::App &app) {
    std::vector<CommandModel> commands;
    // Has to stay the first entry: zsh_script reads commands[0] as the options given before any
    // command.
    commands.push_back({"", "", options_of("", app)});
    for (const std::string &name : command_names(app)) {
        // The name comes from command_names on the same app, and the result is dereferenced at
        // once, so the two helpers must agree on which commands exist.
        const CLI::App *command = find_command(app, name);
        commands.push_back({name, command->get_description(), options_of(name, *command)});
    }
    return commands;
}

// The separator goes in once the output holds something, so an empty word at the front leaves no
// separator behind it: "" and "a" give "a". The words are not quoted here; callers quote the
// joined text or each item first.
std::string joined(const std::vector<std::string> &words, const char *separator = " ") {
    std::string out;
    for (const std::string &word : words) out += (out.empty() ? "" : separator) + word;
    return out;
}

// Keeps the order of the model and leaves out the unnamed entry for kal itself, which would
// otherwise appear as an empty word among the commands.
std::vector<std::string> command_list(const std::vector<CommandModel> &commands) {
    std::vector<std::string> names;
    for (const CommandModel &c : commands) {
        if (!c.name.empty()) names.push_back(c.name);
    }
    return names;
}

// `text` in single quotes for a POSIX shell or fish ('\'' for a quote in
// sh, \' in fish) or PowerShell ('').
std::string sh_quoted(const std::string &text) {
    // A POSIX single-quoted string cannot hold a quote, so the string is closed, an escaped quote
    // added and the string opened again: it's becomes 'it'\''s'. Backslashes pass through
    // unchanged, which zsh_spec needs for its own escapes.
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
// In fish a backslash inside single quotes escapes a quote or another backslash, so both
// characters get one. Leaving the backslash alone would let one at the end of the text swallow the
// closing quote.
std::string fish_quoted(const std::string &text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}
// PowerShell writes a quote inside a single-quoted string as two, and takes a backslash there
// literally: it's becomes 'it''s'.
std::string ps_quoted(const std::string &text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The fixed parts of the scripts: they call the chosen option's kind and
// values by the data above them, and hold the one command whose arguments
// are no files, `call` (the host's raw call), as it is.

const char *const kBashHead = R"SH(# bash completion for kal: commands, options, option values and file names.
# Made by `kal completion bash` from the tool's table of commands.
# Installed as share/bash-completion/completions/kal, where bash-completion
# loads it on first use; it also works sourced into a plain bash.
)SH";

// Relies on _kal_commands, _kal_options, _kal_takes_value, _kal_value_kind and _kal_values, which
// bash_script writes; renaming one means changing both sides. For "kal call kal_imp -std" with the
// cursor on the next word, the walk sets command to call, function to kal_imp and after to 1, so
// -dav, -lor and -zun are offered. The test for a known function comes first in the walk so that
// raw arguments beginning with "-" are counted rather than skipped as options.
const char *const kBashLogic = R"SH(
_kal() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion -n = || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${words[cword]}
        prev=""
        [ "$cword" -gt 0 ] && prev=${words[cword - 1]}
    fi
    COMPREPLY=()

    # Readline splits "--layout=lor" at "=": one word, or three.
    local option=""
    if [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        cur=${cur#*=}
    elif [[ $cur == "=" && $prev == --* ]]; then
        option=$prev
        cur=""
    elif [[ $prev == "=" && $cword -ge 2 && ${words[cword - 2]} == --* ]]; then
        option=${words[cword - 2]}
    elif _kal_takes_value "$prev"; then
        option=$prev
    fi

    # The command is the first word that is neither an option nor the value
    # of one; after `call` come the function and its raw arguments.
    local command="" function="" after=0 i=1 word
    while [ "$i" -lt "$cword" ]; do
        word=${words[i]}
        if [ -n "$function" ]; then
            after=$((after + 1))
        elif _kal_takes_value "$word"; then
            [ "${words[i + 1]}" = "=" ] && i=$((i + 1))
            i=$((i + 1))
        elif [[ $word == -* || $word == "=" ]]; then
            :
        elif [ -z "$command" ]; then
            command=$word
        elif [ "$command" = call ]; then
            function=$word
        else
            after=$((after + 1))
        fi
        i=$((i + 1))
    done

    if [ -n "$option" ] && [ -z "$function" ]; then
        local values
        case $(_kal_value_kind "$command" "$option") in
            file)
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                return ;;
            dir)
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
                return ;;
        esac
        values=$(_kal_values "$command" "$option")
        [ -n "$values" ] && mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
        return
    fi
    if [[ $cur == -* && -z $function ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_kal_options "$command")" -- "$cur")
        return
    fi
    local values=""
    case $command in
        "") values=$_kal_commands ;;
        help) [ "$after" -eq 0 ] && values=$_kal_commands ;;
        call)
            # kal_imp|kal_exp|kal_export flag1 flag2 flag3 source target [extra_flag];
            # the two get_default_args functions take nothing.
            local imp=false
            [ "$function" = kal_imp ] && imp=true
            if [ -z "$function" ]; then
                values="kal_imp kal_exp kal_export kal_imp_get_default_args kal_export_get_default_args"
            elif [[ $function == *_get_default_args ]]; then
                return
            else
                case $after in
                    0) $imp && values="-std -w -p" || values="-std -w" ;;
                    1) $imp && values="-dav -lor -zun" || values="-zun -vek -lor -dav -tavrel" ;;
                    2) $imp && values="-de" || values="-ed -ee" ;;
                    3 | 4)
                        compopt -o filenames 2>/dev/null
                        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                        return ;;
                    5) [ "$function" = kal_export ] && values="-tavrel" ;;
                esac
            fi ;;
        *)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
}

complete -F _kal kal
)SH";

// Writes the data as one variable and four small functions built on case, then the fixed logic
// that calls them. Plain case statements keep the lookup free of associative arrays. The lookups
// for values use the command and the option as one key, separated by a space.
std::string bash_script(const std::vector<CommandModel> &commands) {
    std::string out = kBashHead;
    out += "\n# The commands, in the order of the help.\n_kal_commands=" +
           sh_quoted(joined(command_list(commands))) + "\n";
    out += "\n# The options of a kal command (\"\" for kal itself).\n_kal_options() {\n    case $1 in\n";
    for (const CommandModel &c : commands) {
        std::vector<std::string> names;
        for (const OptionModel &o : c.options) names.insert(names.end(), o.names.begin(), o.names.end());
        // The entry for kal itself needs the pattern "" written out, since an empty name would
        // leave the case arm without a pattern. There is no default arm, so an unknown command
        // prints nothing and no options are offered.
        out += "        " + (c.name.empty() ? std::string("\"\"") : c.name) + ") echo " + sh_quoted(joined(names)) +
               " ;;\n";
    }
    out += "    esac\n}\n";
    // Options that take their value in the next word, of any command.
    std::vector<std::string> taking;
    // Merges the names over all commands because the walk in the script may meet an option before
    // it knows the command. A name that takes a value in one command therefore counts as taking
    // one wherever it appears.
    for (const CommandModel &c : commands) {
        for (const OptionModel &o : c.options) {
            if (o.kind == ValueKind::none || o.optional_value) continue;
            for (const std::string &name : o.names) {
                // Shared settings such as --key-file are registered on several commands; the
                // search keeps one copy of each name and the order in which the names were first
                // met, so the output is stable from run to run.
                bool seen = false;
                for (const std::string &t : taking) seen = seen || t == name;
                if (!seen) taking.push_back(name);
            }
        }
    }
    out += "\n# True when option $1 takes a value in the next word.\n_kal_takes_value() {\n    case $1 in\n        " +
           joined(taking, " | ") + ") return 0 ;;\n    esac\n    return 1\n}\n";
    // The key is quoted as a whole, so an option of kal itself has a key with a leading space, '
    // --name', which is what "$1 $2" expands to while the command is still empty.
    out += "\n# What the value of option $2 of command $1 is: file, dir or text.\n_kal_value_kind() {\n"
           "    case \"$1 $2\" in\n";
    for (const CommandModel &c : commands) {
        for (const OptionModel &o : c.options) {
            // Text needs no arm of its own: the default arm written after the loop answers for it,
            // and for names the script does not know.
            if (o.kind != ValueKind::file && o.kind != ValueKind::dir) continue;
            for (const std::string &name : o.names) {
                out += "        " + sh_quoted(c.name + " " + name) + ") echo " +
                       (o.kind == ValueKind::file ? "file" : "dir") + " ;;\n";
            }
        }
    }
    out += "        *) echo text ;;\n    esac\n}\n";
    out += "\n# The values option $2 of command $1 accepts.\n_kal_values() {\n    case \"$1 $2\" in\n";
    for (const CommandModel &c : commands) {
        for (const OptionModel &o : c.options) {
            // Options with an optional value are included here although they are missing from the
            // list above, because the script also finds an option through the "--name=" form.
            if (o.values.empty()) continue;
            for (const std::string &name : o.names) {
                out += "        " + sh_quoted(c.name + " " + name) + ") echo " + sh_quoted(joined(o.values)) + " ;;\n";
            }
        }
    }
    out += "    esac\n}\n";
    return out + kBashLogic;
}

// The literal starts right after the opening parenthesis because zsh's compinit looks for the
// #compdef tag on the first line of the file; a newline before it would keep the function from
// being registered.
const char *const kZshHead = R"SH(#compdef kal
# zsh completion for kal: commands, options, option values and file names.
# Made by `kal completion zsh` from the tool's table of commands.
# Installed as share/zsh/site-functions/_kal, which zsh's default fpath
# holds for the prefixes /usr and /usr/local.
)SH";

// The last arm of the case over commands, indented to fit there, so zsh_script must insert it
// before it writes esac. In this state $words starts at the command, so CURRENT - 1 is 1 on the
// function name and 2 on the first flag. With "kal call kal_imp -std" and the cursor on the next
// word, CURRENT is 4 and position 3 offers -dav, -lor and -zun.
const char *const kZshCall = R"SH(                call)
                    # kal_imp|kal_exp|kal_export flag1 flag2 flag3 source target [extra_flag];
                    # the two get_default_args functions take nothing.
                    local function=$words[2]
                    [[ $function == *_get_default_args ]] && return ret
                    case $((CURRENT - 1)) in
                        1) compadd -- kal_imp kal_exp kal_export kal_imp_get_default_args \
                               kal_export_get_default_args && ret=0 ;;
                        2) if [[ $function == kal_imp ]]; then compadd -- -std -w -p
                           else compadd -- -std -w; fi && ret=0 ;;
                        3) if [[ $function == kal_imp ]]; then compadd -- -dav -lor -zun
                           else compadd -- -zun -vek -lor -dav -tavrel; fi && ret=0 ;;
                        4) if [[ $function == kal_imp ]]; then compadd -- -de
                           else compadd -- -ed -ee; fi && ret=0 ;;
                        5|6) _files && ret=0 ;;
                        7) [[ $function == kal_export ]] && compadd -- -tavrel && ret=0 ;;
                    esac
                    ;;
)SH";

// One option as _arguments takes it: '(-f --force)'{-f,--force}'[...]'.
std::string zsh_spec(const OptionModel &o) {
    std::string description = o.description;
    std::string escaped;
    for (const char c : description) {
        // In an _arguments specification brackets enclose the description and colons separate the
        // fields, so these characters need a backslash to be read as text. The shell quoting is a
        // separate layer, added at the end by sh_quoted.
        if (c == '[' || c == ']' || c == ':' || c == '\\') escaped += '\\';
        escaped += c;
    }
    std::string action;
    if (o.kind != ValueKind::none) {
        // The long name without its two dashes serves as the message zsh shows for the value:
        // "--jobs" gives "jobs".
        std::string what = o.names.back().substr(2);
        std::string how;
        // A list of values goes before the kind, and "how" stays empty for plain text, in which
        // case zsh shows the message and offers nothing.
        if (!o.values.empty()) {
            how = "(" + joined(o.values) + ")";
        } else if (o.kind == ValueKind::file) {
            how = "_files";
        } else if (o.kind == ValueKind::dir) {
            how = "_files -/";
        }
        // One colon marks a value that is required, two a value that may be left out.
        action = (o.optional_value ? "::" : ":") + what + ":" + how;
    }
    // The suffix tells zsh where the value stands: "=-" means after the equals sign in the same
    // word, "+" in the same word or the next for a short option, and "=" after an equals sign or
    // in the next word for a long one. A name of two characters is a short one.
    const auto suffixed = [&](const std::string &name) {
        if (o.kind == ValueKind::none) return name;
        if (o.optional_value) return name + "=-";
        return name + (name.size() == 2 ? "+" : "=");
    };
    const std::string body = "[" + escaped + "]" + action;
    // "(- *)" rules out all other options and arguments once --help or --version is given. Other
    // options with several names exclude their own spellings, so that -f is not offered after
    // --force.
    const bool ends_all = o.names.back() == "--help" || o.names.back() == "--version";
    std::string exclusion = ends_all ? "(- *)" : o.names.size() > 1 ? "(" + joined(o.names) + ")" : "";
    // Replaces the exclusion rather than adding to it: an option that may be repeated must not
    // rule out its own names after the first use.
    if (o.repeats) exclusion = "*";
    if (o.names.size() == 1) return sh_quoted(exclusion + suffixed(o.names[0]) + body);
    std::vector<std::string> names;
    for (const std::string &name : o.names) names.push_back(suffixed(name));
    // The braces stay outside the quotes so that zsh expands them into one specification per name.
    // A value option -j, --jobs described as "N" becomes '(-j --jobs)'{-j+,--jobs=}'[N]:jobs:'.
    return sh_quoted(exclusion) + "{" + joined(names, ",") + "}" + sh_quoted(body);
}

// Builds one function with two stages: the outer _arguments handles the options of kal itself and
// sets the state, then the case on $state completes either the command name or the arguments of
// the chosen command.
std::string zsh_script(const std::vector<CommandModel> &commands) {
    std::string out = kZshHead;
    // ret starts at 1 and becomes 0 once some call has added matches, so the function's status
    // tells zsh whether anything was found.
    out += "\n_kal() {\n    local curcontext=\"$curcontext\" state line ret=1\n    typeset -A opt_args\n\n";
    out += "    _arguments -C \\\n";
    for (const OptionModel &o : commands[0].options) out += "        " + zsh_spec(o) + " \\\n";
    out += "        '1:command:->command' \\\n        '*::argument:->argument' && ret=0\n\n";
    out += "    case $state in\n        command)\n            local -a commands\n            commands=(\n";
    for (const CommandModel &c : commands) {
        if (c.name.empty()) continue;
        std::string summary;
        // _describe splits an entry at its first unescaped colon into name and description, so a
        // colon in the summary is escaped: "a: b" is written "a\: b".
        for (const char ch : c.summary) summary += ch == ':' ? std::string("\\:") : std::string(1, ch);
        out += "                " + sh_quoted(c.name + ":" + summary) + "\n";
    }
    out += "            )\n            _describe -t commands 'kal command' commands && ret=0\n            ;;\n";
    out += "        argument)\n            curcontext=\"${curcontext%:*:*}:kal-$words[1]:\"\n            case $words[1] in\n";
    for (const CommandModel &c : commands) {
        // The unnamed entry was already written into the outer _arguments. An arm for call made
        // here would stand before the fixed one in kZshCall and win, as the first matching arm of
        // a case does.
        if (c.name.empty() || c.name == "call") continue;
        out += "                " + c.name + ")\n                    _arguments";
        for (const OptionModel &o : c.options) out += " \\\n                        " + zsh_spec(o);
        // help takes a command name as its first argument; the other commands handled in this loop
        // get file names for their arguments.
        out += c.name == "help" ? " \\\n                        " + sh_quoted("1:command:(" + joined(command_list(commands)) + ")")
                                : std::string(" \\\n                        '*:file:_files'");
        out += " && ret=0\n                    ;;\n";
    }
    out += kZshCall;
    // The closing call matters on first use: zsh autoloads the file as the body of _kal, so that
    // run has to define the real function and then call it with the same arguments.
    out += "            esac\n            ;;\n    esac\n    return ret\n}\n\n_kal \"$@\"\n";
    return out;
}

// The helpers read $__kal_takes_value when a completion runs, so the generated part may set it
// after them. __kal_command fails when no command has been typed, which the condition "not
// __kal_command" uses. For "kal call kal_imp -std" before the cursor there are 4 words with call
// at 2, so the position is 4 - 2 - 1 = 1, the second flag.
const char *const kFishHead = R"SH(# fish completion for kal: commands, options, option values and file names.
# Made by `kal completion fish` from the tool's table of commands.
# Installed as share/fish/vendor_completions.d/kal.fish.

# The command of the command line being completed: the first word after kal
# that is neither an option nor the value of one.
function __kal_command
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    for word in $words
        if test $skip -eq 1
            set skip 0
        else if contains -- $word $__kal_takes_value
            set skip 1
        else if not string match -q -- '-*' $word
            echo $word
            return 0
        end
    end
    return 1
end

# True when the command is one of the arguments.
function __kal_command_is
    contains -- (__kal_command) $argv
end

# The number of words after `kal call FUNCTION` before the cursor, or -1
# while the function is still to come.
function __kal_call_position
    set -l words (commandline -opc)
    set -l at (contains -i -- call $words)
    or begin
        echo -1
        return
    end
    math (count $words) - $at - 1
end

# The function name of `kal call FUNCTION ...`.
function __kal_call_function
    set -l words (commandline -opc)
    set -l at (contains -i -- call $words)
    and set -q words[(math $at + 1)]
    and echo $words[(math $at + 1)]
end

function __kal_call_wants
    # __kal_call_wants POSITION [FUNCTION...]
    test (__kal_call_position) -eq $argv[1]
    or return 1
    set -q argv[2]
    or return 0
    contains -- (__kal_call_function) $argv[2..-1]
end
)SH";

// Position -1 also comes back when call is not on the line at all, so the rule for function names
// tests the command as well. The rules from 0 up name their functions, which keeps the two
// get_default_args functions without suggestions. -F brings back file names for source and target.
const char *const kFishCall = R"SH(
# call: kal_imp|kal_exp|kal_export flag1 flag2 flag3 source target [extra_flag];
# the two get_default_args functions take nothing.
complete -c kal -n "__kal_command_is call; and __kal_call_wants -1" -a "kal_imp kal_exp kal_export kal_imp_get_default_args kal_export_get_default_args"
complete -c kal -n "__kal_call_wants 0 kal_imp" -a "-std -w -p"
complete -c kal -n "__kal_call_wants 0 kal_exp kal_export" -a "-std -w"
complete -c kal -n "__kal_call_wants 1 kal_imp" -a "-dav -lor -zun"
complete -c kal -n "__kal_call_wants 1 kal_exp kal_export" -a "-zun -vek -lor -dav -tavrel"
complete -c kal -n "__kal_call_wants 2 kal_imp" -a "-de"
complete -c kal -n "__kal_call_wants 2 kal_exp kal_export" -a "-ed -ee"
complete -c kal -n "__kal_call_wants 3 kal_imp kal_exp kal_export; or __kal_call_wants 4 kal_imp kal_exp kal_export" -F
complete -c kal -n "__kal_call_wants 5 kal_export" -a "-tavrel"
)SH";

// Writes one complete line for an option, with all its names on it. The condition is fish code and
// goes in quoted, to be evaluated at each completion.
std::string fish_option(const std::string &condition, const OptionModel &o) {
    std::string line = "complete -c kal -n " + fish_quoted(condition);
    // fish takes names without their dashes: -f becomes "-s f" and --force becomes "-l force".
    for (const std::string &name : o.names) line += (name.size() == 2 ? " -s " + name.substr(1) : " -l " + name.substr(2));
    if (o.kind == ValueKind::file) {
        // -F is needed because the script turns file names off for kal as a whole; -r says that a
        // value must follow.
        line += " -r -F";
    } else if (o.kind == ValueKind::dir) {
        // -x stands for -r and -f together: a value is required and files are not offered, so the
        // directories have to come from fish's own function.
        line += " -x -a '(__fish_complete_directories)'";
    } else if (o.kind != ValueKind::none) {
        // An optional value gets -f without -r, so fish does not treat the following word as the
        // value.
        line += o.optional_value ? " -f" : " -x";
        if (!o.values.empty()) line += " -a " + fish_quoted(joined(o.values));
    }
    return line + " -d " + fish_quoted(o.description) + "\n";
}

std::string fish_script(const std::vector<CommandModel> &commands) {
    std::string out = kFishHead;
    std::vector<std::string> taking;
    for (const CommandModel &c : commands) {
        for (const OptionModel &o : c.options) {
            if (o.kind == ValueKind::none || o.optional_value) continue;
            for (const std::string &name : o.names) {
                bool seen = false;
                for (const std::string &t : taking) seen = seen || t == name;
                if (!seen) taking.push_back(name);
            }
        }
    }
    out += "\n# The options that take a value in the next word.\nset -g __kal_takes_value " + joined(taking) + "\n";
    // Switches file names off for kal by default; without it they would be mixed in with the
    // command names. Commands that take files switch them on again with -F below.
    out += "\ncomplete -c kal -f\n";
    for (const CommandModel &c : commands) {
        if (!c.name.empty()) {
            out += "complete -c kal -n 'not __kal_command' -a " + c.name + " -d " + fish_quoted(c.summary) + "\n";
        }
    }
    out += "complete -c kal -n '__kal_command_is help' -a " + fish_quoted(joined(command_list(commands))) + "\n";
    for (const CommandModel &c : commands) {
        out += c.name.empty() ? "\n# The options of kal itself.\n" : "\n# " + c.name + ".\n";
        // After the function name, the words of call are raw arguments that may begin with "-", so
        // call's own options are offered while the position is still -1.
        const std::string condition = c.name.empty() ? "not __kal_command"
                                                     : "__kal_command_is " + c.name +
                                                           (c.name == "call" ? "; and test (__kal_call_position) -lt 0" : "");
        for (const OptionModel &o : c.options) out += fish_option(condition, o);
        // call has its files tied to positions 3 and 4 in kFishCall, and help takes a command
        // name, so neither gets the general rule for files.
        if (!c.name.empty() && c.name != "call" && c.name != "help") {
            out += "complete -c kal -n " + fish_quoted("__kal_command_is " + c.name) + " -F\n";
        }
    }
    return out + kFishCall;
}

// Ends inside the open script block. The data must follow because param has to come first in a
// block, and the closing brace is the last line of kPowerShellLogic; the three pieces parse only
// in this order.
const char *const kPowerShellHead = R"SH(# PowerShell completion for kal: commands, options and option values; file
# names come from PowerShell's own path completion.  Made by
# `kal completion powershell` from the tool's table of commands.  Installed
# as share/kal/completions/kal.ps1; load it from a profile:
#     . <prefix>/share/kal/completions/kal.ps1

Register-ArgumentCompleter -Native -CommandName 'kal', 'kal.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
)SH";

// Reads $commands, $options, $values and $takesValue as set by powershell_script. An element that
// ends at the cursor is still being typed and is left out of $words. The completion replaces the
// whole word, so for "--name=a" the prefix "--name=" is put back in front of each value offered.
// The $values parameter inside $offer belongs to that block's own scope and leaves the outer table
// alone.
const char *const kPowerShellLogic = R"SH(
    # The words before the one being completed, without "kal" itself.
    $words = @()
    foreach ($element in $commandAst.CommandElements) {
        if ($element.Extent.EndOffset -lt $cursorPosition) { $words += $element.Extent.Text }
    }
    if ($words.Count -gt 0) { $words = @($words | Select-Object -Skip 1) }

    # The command, the function of `call` and the words after them.
    $command = ''
    $function = ''
    $after = 0
    for ($i = 0; $i -lt $words.Count; $i++) {
        $word = $words[$i]
        if ($function -ne '') { $after++ }
        elseif ($takesValue -contains $word) { $i++ }
        elseif ($word.StartsWith('-')) { }
        elseif ($command -eq '') { $command = $word }
        elseif ($command -eq 'call') { $function = $word }
        else { $after++ }
    }

    $offer = {
        param([string[]] $values, [string] $prefix = '', [string] $typed = $wordToComplete)
        foreach ($value in $values) {
            if ($value -like "$typed*") {
                [System.Management.Automation.CompletionResult]::new("$prefix$value", $value, 'ParameterValue', $value)
            }
        }
    }

    # The value of an option: after it, or after "--option=".
    $option = ''
    $prefix = ''
    $typed = $wordToComplete
    if ($wordToComplete -like '--*=*') {
        $option = $wordToComplete.Substring(0, $wordToComplete.IndexOf('='))
        $prefix = "$option="
        $typed = $wordToComplete.Substring($prefix.Length)
    } elseif ($function -eq '' -and $words.Count -gt 0 -and $takesValue -contains $words[-1]) {
        $option = $words[-1]
    }
    if ($option -ne '') {
        $key = "$command $option"
        if ($values.ContainsKey($key)) { & $offer $values[$key] $prefix $typed }
        return  # paths and the rest: PowerShell's own completion
    }

    if ($function -eq '' -and $wordToComplete.StartsWith('-')) {
        if ($options.ContainsKey($command)) { & $offer $options[$command] }
        return
    }

    if ($command -eq '' -or ($command -eq 'help' -and $after -eq 0)) {
        foreach ($name in $commands.Keys) {
            if ($name -like "$wordToComplete*") {
                [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $commands[$name])
            }
        }
        return
    }

    if ($command -eq 'call') {
        # kal_imp|kal_exp|kal_export flag1 flag2 flag3 source target [extra_flag];
        # the two get_default_args functions take nothing.
        $imp = $function -eq 'kal_imp'
        if ($function -eq '') {
            & $offer @('kal_imp', 'kal_exp', 'kal_export', 'kal_imp_get_default_args', 'kal_export_get_default_args')
            return
        }
        if ($function -like '*_get_default_args') { return }
        switch ($after) {
            0 { if ($imp) { & $offer @('-std', '-w', '-p') } else { & $offer @('-std', '-w') } }
            1 { if ($imp) { & $offer @('-dav', '-lor', '-zun') } else { & $offer @('-zun', '-vek', '-lor', '-dav', '-tavrel') } }
            2 { if ($imp) { & $offer @('-de') } else { & $offer @('-ed', '-ee') } }
            5 { if ($function -eq 'kal_export') { & $offer @('-tavrel') } }
        }
    }
    # Anything else is a file name: PowerShell's path completion.
}
)SH";

// Gives an array literal such as @('a', 'b'). The @() form keeps a single item an array and turns
// an empty list into @(), so the script can loop over either without a special case.
std::string ps_list(const std::vector<std::string> &items) {
    std::vector<std::string> quoted;
    for (const std::string &item : items) quoted.push_back(ps_quoted(item));
    return "@(" + joined(quoted, ", ") + ")";
}

std::string powershell_script(const std::vector<CommandModel> &commands) {
    std::string out = kPowerShellHead;
    // [ordered] matters here because the script walks the keys to offer the commands, and a plain
    // hashtable would not keep the order of the help. The other tables are looked up by key.
    out += "\n    $commands = [ordered]@{\n";
    for (const CommandModel &c : commands) {
        if (!c.name.empty()) out += "        " + ps_quoted(c.name) + " = " + ps_quoted(c.summary) + "\n";
    }
    out += "    }\n    $options = @{\n";
    std::vector<std::string> taking;
    for (const CommandModel &c : commands) {
        std::vector<std::string> names;
        // One pass serves two purposes: all names go into the command's options before the
        // continue, and those that take the next word are gathered in taking, which is written
        // after the tables.
        for (const OptionModel &o : c.options) {
            names.insert(names.end(), o.names.begin(), o.names.end());
            if (o.kind == ValueKind::none || o.optional_value) continue;
            for (const std::string &name : o.names) {
                bool seen = false;
                for (const std::string &t : taking) seen = seen || t == name;
                if (!seen) taking.push_back(name);
            }
        }
        // The options of kal itself are stored under the key '', which matches $command while no
        // command has been typed.
        out += "        " + ps_quoted(c.name) + " = " + ps_list(names) + "\n";
    }
    out += "    }\n    $values = @{\n";
    for (const CommandModel &c : commands) {
        for (const OptionModel &o : c.options) {
            if (o.values.empty()) continue;
            for (const std::string &name : o.names) {
                out += "        " + ps_quoted(c.name + " " + name) + " = " + ps_list(o.values) + "\n";
            }
        }
    }
    out += "    }\n    $takesValue = " + ps_list(taking) + "\n";
    return out + kPowerShellLogic;
}

}  // namespace

// Registers the SHELL argument and returns the run. The parse writes into the string after this
// function has returned, so it lives behind a shared_ptr that the returned lambda holds; a local
// string would be gone by then. The lambda refers to command itself, so the app must outlive the
// run.
CommandRun define_completion(CLI::App &command, CommonOptions &) {
    auto shell = std::make_shared<std::string>();
    command.add_option("SHELL", *shell, "the shell: bash, zsh, fish or powershell")
        ->required()
        ->check(CLI::IsMember({"bash", "zsh", "fish", "powershell"}))
        ->type_name("");
    command.footer("The script on standard output, as tools/kal/completions holds it; see 'Shell completions'\n"
                   "in docs/cli.md for where each shell loads it from.");
    return [shell, &command] {
        // Built when the command runs, not when it is defined, so that commands registered after
        // this one are in the scripts as well. The parent of this subcommand is the tool.
        const std::vector<CommandModel> commands = model(*command.get_parent());
        if (*shell == "bash") return print_out(bash_script(commands));
        if (*shell == "zsh") return print_out(zsh_script(commands));
        if (*shell == "fish") return print_out(fish_script(commands));
        // IsMember lets four names through the parse, so after the three tests above the shell is
        // powershell.
        return print_out(powershell_script(commands));
    };
}

}  // namespace kal_tool
