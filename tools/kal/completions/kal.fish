# fish completion for kal: commands, options, option values and file names.
# Installed as share/fish/vendor_completions.d/kal.fish.

# The command of the command line being completed: the first word after kal
# that is neither an option nor the value of --key-file or --install-dir.
function __kal_command
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    for word in $words
        if test $skip -eq 1
            set skip 0
        else if contains -- $word --key-file --install-dir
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

set -l commands import export rescramble call dump diff textconv merge-file info verify unpack pack edit rekey keygen lint lsp help

complete -c kal -f
complete -c kal -n "not __kal_command" -a import -d 'card file -> new scrambled project file'
complete -c kal -n "not __kal_command" -a export -d 'scrambled project file -> card file'
complete -c kal -n "not __kal_command" -a rescramble -d 'scrambled project file -> one with fresh key material'
complete -c kal -n "not __kal_command" -a call -d "make the host's call with its raw arguments"
complete -c kal -n "not __kal_command" -a dump -d 'print the decoded cards of a scrambled project file'
complete -c kal -n "not __kal_command" -a diff -d 'compare the cards of two files'
complete -c kal -n "not __kal_command" -a textconv -d "the cards of a scrambled project file for git's diff driver"
complete -c kal -n "not __kal_command" -a merge-file -d "three-way merge of scrambled project files (git's merge driver)"
complete -c kal -n "not __kal_command" -a info -d 'describe scrambled project files'
complete -c kal -n "not __kal_command" -a verify -d 'check the structure of scrambled project files'
complete -c kal -n "not __kal_command" -a unpack -d 'scrambled project file -> its cards, one a line'
complete -c kal -n "not __kal_command" -a pack -d 'card lines -> scrambled project file, one record a line'
complete -c kal -n "not __kal_command" -a edit -d 'change the cards of a scrambled project file in your editor'
complete -c kal -n "not __kal_command" -a rekey -d 'scrambled project file -> the same cards under another key text'
complete -c kal -n "not __kal_command" -a keygen -d "a new key text for a site, from the system's entropy"
complete -c kal -n "not __kal_command" -a lint -d "what 'kal import' would silently change in card files"
complete -c kal -n "not __kal_command" -a lsp -d 'a language server for card decks, for editors'
complete -c kal -n "__kal_command_is lsp" -l stdio -d 'talk over standard input and output'
complete -c kal -n "not __kal_command" -a help -d 'print the help of kal, or of one command'
complete -c kal -n "__kal_command_is help" -a "$commands"

# The options every command takes, and those of kal alone.
complete -c kal -n "not __kal_command_is help; and test (__kal_call_position) -lt 0" -l key-file -r -F -d 'key text file for this run'
complete -c kal -n "not __kal_command_is help; and test (__kal_call_position) -lt 0" -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding M_X.IND'
complete -c kal -n "not __kal_command_is help diff; and test (__kal_call_position) -lt 0" -s q -l quiet -d 'no progress or summary lines'
complete -c kal -n "test (__kal_call_position) -lt 0" -s h -l help -d 'print the help and exit'
complete -c kal -n "not __kal_command" -l version -d 'print the version and exit'

# import, export, rescramble.
complete -c kal -n "__kal_command_is import export rescramble" -l output-dir -x -a '(__fish_complete_directories)' -d 'convert every SOURCE into DIR'
complete -c kal -n "__kal_command_is import export rescramble" -s j -l jobs -x -d 'convert up to N files at once'
complete -c kal -n "__kal_command_is import export rescramble" -s f -l force -d 'replace an existing target'
complete -c kal -n "__kal_command_is import" -l layout -x -a "dav lor zun" -d 'card layout'
complete -c kal -n "__kal_command_is export" -l layout -x -a "zun vek lor dav tavrel" -d 'card layout'
complete -c kal -n "__kal_command_is rescramble" -l layout -x -a "zun vek" -d 'selection the new file keeps'
complete -c kal -n "__kal_command_is import" -l part -x -a "project all area" -d 'which cards'
complete -c kal -n "__kal_command_is export" -l part -x -a "project all" -d 'which cards'
complete -c kal -n "__kal_command_is rescramble" -l in-place -d 'rewrite SOURCE itself'
complete -c kal -n "__kal_command_is import export rescramble" -s v -l verbose -d 'say what each conversion did'

# dump, info.
complete -c kal -n "__kal_command_is dump" -l records -x -d 'only records A to B (A-B)'
complete -c kal -n "__kal_command_is dump" -l number -d 'prefix each card with its record number'
complete -c kal -n "__kal_command_is dump" -l ruler -d 'a column ruler above the cards'
complete -c kal -n "__kal_command_is info verify" -l json -d 'print a JSON array'

# unpack, pack, edit, rekey.
complete -c kal -n "__kal_command_is unpack" -l output-dir -x -a '(__fish_complete_directories)' -d 'unpack every FILE into DIR'
complete -c kal -n "__kal_command_is unpack pack rekey keygen" -s f -l force -d 'replace an existing target'
complete -c kal -n "__kal_command_is edit" -s f -l force -d 'write a risky result without asking'
complete -c kal -n "__kal_command_is pack" -l encoding -x -a "latin-1 utf-8" -d "the lines' encoding"
complete -c kal -n "__kal_command_is pack" -l like -r -F -d 'keep the key material and unchanged records of FILE'
complete -c kal -n "__kal_command_is rekey" -l from-key -r -F -d 'key file SOURCE was written with'
complete -c kal -n "__kal_command_is rekey" -l to-key -r -F -d 'key file TARGET is written with'

# File names for the arguments.
# lint.
complete -c kal -n "__kal_command_is lint" -l layout -x -a "dav lor zun" -d 'card layout'
complete -c kal -n "__kal_command_is lint" -l part -x -a "project all area" -d 'which cards the import takes'
complete -c kal -n "__kal_command_is lint" -l json -d 'print a JSON array'
complete -c kal -n "__kal_command_is lint" -l format -x -a "text json sarif" -d 'output'
complete -c kal -n "__kal_command_is lint" -l select -x -a "L001 L002 L003 L004 L005 L006 L007 L008 L009 L010 L011 L012" -d 'report only these kinds'
complete -c kal -n "__kal_command_is lint" -l ignore -x -a "L001 L002 L003 L004 L005 L006 L007 L008 L009 L010 L011 L012" -d 'never report these kinds'
complete -c kal -n "__kal_command_is lint" -l fail-on -x -a "error warning note none" -d 'exit 1 at this severity or worse'
complete -c kal -n "__kal_command_is lint" -l all -d 'print every finding'

# diff, and the card files of dump and diff.
complete -c kal -n "__kal_command_is dump diff" -l layout -x -a "dav lor zun" -d 'layout of a card file'
complete -c kal -n "__kal_command_is dump diff" -l part -x -a "project all area" -d 'which cards of a card file'
complete -c kal -n "__kal_command_is diff" -s U -l unified -x -d 'cards of context'
complete -c kal -n "__kal_command_is diff" -l color -f -a "auto always never" -d 'colour the output (--color=WHEN)'
complete -c kal -n "__kal_command_is diff" -l stat -d 'only count the cards changed, inserted and deleted'
complete -c kal -n "__kal_command_is diff" -s q -l brief -d 'only say whether the cards differ'
complete -c kal -n "__kal_command_is merge-file" -s L -l label -x -d 'name of CURRENT, BASE, OTHER in the markers'

# File names for the arguments.
complete -c kal -n "__kal_command_is import export rescramble dump diff textconv merge-file info verify unpack pack edit rekey keygen lint" -F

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
