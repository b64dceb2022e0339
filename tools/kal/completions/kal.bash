# bash completion for kal: commands, options, option values and file names.
# Made by `kal completion bash` from the tool's table of commands.
# Installed as share/bash-completion/completions/kal, where bash-completion
# loads it on first use; it also works sourced into a plain bash.

# The commands, in the order of the help.
_kal_commands='import export rescramble call dump diff textconv merge-file git-setup info verify unpack pack edit rekey keygen lint lsp help'

# The options of a kal command ("" for kal itself).
_kal_options() {
    case $1 in
        "") echo '-h --help --version --key-file --install-dir -q --quiet' ;;
        import) echo '-h --help --layout --part --output-dir -j --jobs -f --force -v --verbose --key-file --install-dir -q --quiet' ;;
        export) echo '-h --help --layout --part --output-dir -j --jobs -f --force -v --verbose --key-file --install-dir -q --quiet' ;;
        rescramble) echo '-h --help --layout --output-dir -j --jobs -f --force -v --verbose --in-place --key-file --install-dir -q --quiet' ;;
        call) echo '-h --help --key-file --install-dir -q --quiet' ;;
        dump) echo '-h --help --records --number --ruler --layout --part --key-file --install-dir -q --quiet' ;;
        diff) echo '-h --help -U --unified --color --stat -q --brief --layout --part --key-file --install-dir' ;;
        textconv) echo '-h --help --key-file --install-dir -q --quiet' ;;
        merge-file) echo '-h --help -L --label --key-file --install-dir -q --quiet' ;;
        git-setup) echo '-h --help --check' ;;
        info) echo '-h --help --json --key-file --install-dir -q --quiet' ;;
        verify) echo '-h --help --json --key-file --install-dir -q --quiet' ;;
        unpack) echo '-h --help --output-dir -f --force --key-file --install-dir -q --quiet' ;;
        pack) echo '-h --help --like -f --force --encoding --key-file --install-dir -q --quiet' ;;
        edit) echo '-h --help -f --force --key-file --install-dir -q --quiet' ;;
        rekey) echo '-h --help --from-key --to-key -f --force --key-file --install-dir -q --quiet' ;;
        keygen) echo '-h --help -f --force --key-file --install-dir -q --quiet' ;;
        lint) echo '-h --help --layout --part --json --format --select --ignore --fail-on --all --key-file --install-dir -q --quiet' ;;
        lsp) echo '-h --help --stdio --key-file --install-dir -q --quiet' ;;
        help) echo '-h --help' ;;
    esac
}

# True when option $1 takes a value in the next word.
_kal_takes_value() {
    case $1 in
        --key-file | --install-dir | --layout | --part | --output-dir | -j | --jobs | --records | -U | --unified | -L | --label | --like | --encoding | --from-key | --to-key | --format | --select | --ignore | --fail-on) return 0 ;;
    esac
    return 1
}

# What the value of option $2 of command $1 is: file, dir or text.
_kal_value_kind() {
    case "$1 $2" in
        ' --key-file') echo file ;;
        ' --install-dir') echo dir ;;
        'import --output-dir') echo dir ;;
        'import --key-file') echo file ;;
        'import --install-dir') echo dir ;;
        'export --output-dir') echo dir ;;
        'export --key-file') echo file ;;
        'export --install-dir') echo dir ;;
        'rescramble --output-dir') echo dir ;;
        'rescramble --key-file') echo file ;;
        'rescramble --install-dir') echo dir ;;
        'call --key-file') echo file ;;
        'call --install-dir') echo dir ;;
        'dump --key-file') echo file ;;
        'dump --install-dir') echo dir ;;
        'diff --key-file') echo file ;;
        'diff --install-dir') echo dir ;;
        'textconv --key-file') echo file ;;
        'textconv --install-dir') echo dir ;;
        'merge-file --key-file') echo file ;;
        'merge-file --install-dir') echo dir ;;
        'info --key-file') echo file ;;
        'info --install-dir') echo dir ;;
        'verify --key-file') echo file ;;
        'verify --install-dir') echo dir ;;
        'unpack --output-dir') echo dir ;;
        'unpack --key-file') echo file ;;
        'unpack --install-dir') echo dir ;;
        'pack --like') echo file ;;
        'pack --key-file') echo file ;;
        'pack --install-dir') echo dir ;;
        'edit --key-file') echo file ;;
        'edit --install-dir') echo dir ;;
        'rekey --from-key') echo file ;;
        'rekey --to-key') echo file ;;
        'rekey --key-file') echo file ;;
        'rekey --install-dir') echo dir ;;
        'keygen --key-file') echo file ;;
        'keygen --install-dir') echo dir ;;
        'lint --key-file') echo file ;;
        'lint --install-dir') echo dir ;;
        'lsp --key-file') echo file ;;
        'lsp --install-dir') echo dir ;;
        *) echo text ;;
    esac
}

# The values option $2 of command $1 accepts.
_kal_values() {
    case "$1 $2" in
        'import --layout') echo 'dav lor zun' ;;
        'import --part') echo 'project all area' ;;
        'export --layout') echo 'zun vek lor dav tavrel' ;;
        'export --part') echo 'project all' ;;
        'rescramble --layout') echo 'zun vek' ;;
        'dump --layout') echo 'dav lor zun' ;;
        'dump --part') echo 'project all area' ;;
        'diff --color') echo 'auto always never' ;;
        'diff --layout') echo 'dav lor zun' ;;
        'diff --part') echo 'project all area' ;;
        'pack --encoding') echo 'latin-1 utf-8' ;;
        'lint --layout') echo 'dav lor zun' ;;
        'lint --part') echo 'project all area' ;;
        'lint --format') echo 'text json sarif' ;;
        'lint --select') echo 'L001 L002 L003 L004 L005 L006 L007 L008 L009 L010 L011 L012' ;;
        'lint --ignore') echo 'L001 L002 L003 L004 L005 L006 L007 L008 L009 L010 L011 L012' ;;
        'lint --fail-on') echo 'error warning note none' ;;
    esac
}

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
