# bash completion for kal: commands, options, option values and file names.
# Installed as share/bash-completion/completions/kal, where bash-completion
# loads it on first use; it also works sourced into a plain bash.

# The options of a kal command (the common ones included).
_kal_options() {
    local common="--key-file --install-dir -q --quiet -h --help"
    case $1 in
        "") echo "$common --version" ;;
        import | export) echo "$common --layout --part --output-dir -j --jobs -f --force -v --verbose" ;;
        rescramble) echo "$common --layout --output-dir -j --jobs -f --force -v --verbose --in-place" ;;
        dump) echo "$common --records --number --ruler --layout --part" ;;
        diff) echo "--key-file --install-dir -h --help -U --unified --color --stat -q --brief --layout --part" ;;
        info | verify) echo "$common --json" ;;
        lint) echo "$common --layout --part --json --format --select --ignore --fail-on --all" ;;
        lsp) echo "$common --stdio" ;;
        textconv) echo "$common" ;;
        merge-file) echo "$common -L --label" ;;
        call) echo "$common" ;;
        unpack) echo "$common --output-dir -f --force" ;;
        pack) echo "$common --like -f --force --encoding" ;;
        edit) echo "$common -f --force" ;;
        keygen) echo "$common -f --force" ;;
        rekey) echo "$common --from-key --to-key -f --force" ;;
        help) echo "-h --help" ;;
    esac
}

# Complete the value of option $1 of command $2 from the word $3.
_kal_option_value() {
    local values=""
    case $1 in
        --layout)
            case $2 in
                import) values="dav lor zun" ;;
                export) values="zun vek lor dav tavrel" ;;
                rescramble) values="zun vek" ;;
                lint) values="dav lor zun" ;;
                dump | diff) values="dav lor zun" ;;
            esac ;;
        --part)
            case $2 in
                import) values="project all area" ;;
                export) values="project all" ;;
                lint) values="project all area" ;;
                dump | diff) values="project all area" ;;
            esac ;;
        --color) values="auto always never" ;;
        --format) values="text json sarif" ;;
        --encoding) values="latin-1 utf-8" ;;
        --fail-on) values="error warning note none" ;;
        --select | --ignore) values="L001 L002 L003 L004 L005 L006 L007 L008 L009 L010 L011 L012" ;;
        --key-file | --like | --from-key | --to-key)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$3")
            return ;;
        --install-dir | --output-dir)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$3")
            return ;;
        --records | -U | --unified | -L | --label | -j | --jobs) return ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$values" -- "$3")
}

# True when option $1 takes a value in the next word.
_kal_takes_value() {
    case $1 in
        --key-file | --install-dir | --layout | --part | --output-dir | --records | -U | --unified | -L | --label) return 0 ;;
        -j | --jobs | --like | --from-key | --to-key | --format | --select | --ignore | --fail-on | --encoding) return 0 ;;
    esac
    return 1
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
        _kal_option_value "$option" "$command" "$cur"
        return
    fi
    if [[ $cur == -* && -z $function ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_kal_options "$command")" -- "$cur")
        return
    fi
    local values=""
    case $command in
        "") values="import export rescramble call dump diff textconv merge-file info verify unpack pack edit rekey keygen lint lsp help" ;;
        help) [ "$after" -eq 0 ] && values="import export rescramble call dump diff textconv merge-file info verify unpack pack edit rekey keygen lint lsp help" ;;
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
